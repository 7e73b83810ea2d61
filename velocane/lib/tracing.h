// The process's tracing sink and the texts with which table operations name their trace
// scopes.
//
// The sink registers itself with the runtime's tracing hooks at load. It keeps one stack of
// open scopes per thread, collects every closed scope and instant event on a lock-free list,
// and, when tracing is switched off, writes the collected entries as one Chrome trace-event
// JSON document that `ToJSON` returns:
//
//   {
//     "traceEvents": [
//       {"ph": "X", "name": "velocane_ext.execute", "pid": 0, "tid": "1402...", "ts": 12.345, "dur": 6.789},
//       {}
//     ],
//     "displayTimeUnit": "ns"
//   }
//
// "ts" and "dur" are microseconds with three decimals, measured from the creation of the sink.
#ifndef VELOCANE_LIB_TRACING_H_
#define VELOCANE_LIB_TRACING_H_

#include <string>
#include <string_view>
#include <vector>

namespace velocane {
namespace tracing {

// The JSON document written when recording last stopped (one per stop since the last start),
// or the empty text before recording has stopped once and while it runs.
std::string ToJSON();

namespace internal {

// `text` as the content of a JSON string: quotation mark, backslash and control characters
// escaped.
std::string EscapeJSON(std::string_view text);

}  // namespace internal
}  // namespace tracing
}  // namespace velocane

namespace zunabe {
namespace tracing {
namespace internal {

// One parameter of a kernel's trace scope.
struct KeyValue {
  std::string key;
  std::string value;

  // "<key>=<value>".
  std::string str() const;
};

// "kernel:<name>", then "?" and the parameters joined by "&":
// kernel:GroupByAggregate?shape=1000,4&num_keys=1.
std::string KernelParams(const std::string& name, const std::vector<KeyValue>& params);

}  // namespace internal
}  // namespace tracing
}  // namespace zunabe

#endif  // VELOCANE_LIB_TRACING_H_
