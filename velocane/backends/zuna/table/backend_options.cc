/*
 * Turns option texts into a process-wide settings record and serves that record to the rest of the
 * backend. A table pairs each key with a setter that parses the text and writes the record it is
 * handed; SetBackendOptions runs the setters on a copy and stores the copy only after the last one
 * succeeds. Setters report 0 for success and 1 for refusal, and SetBackendOptions likewise returns
 * false for success. The group-by helper reads the record at each call, so a changed algorithm
 * affects only option sets built afterwards.
 */
#include "velocane/backends/zuna/table/backend_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include <arrow/type.h>

#include "lumo/lib/log.h"

namespace zunabe {
namespace {

constexpr const char* kSource = "velocane/backends/zuna/backend_options";

#define OPTIONS_LOG(level) LUMO_LOG_AT(kSource, level)

using NameTable = std::unordered_map<std::string, int32_t>;

// The numbers are cast unchanged to the library's Algo enum in MakeGroupByAggregateOptions, so
// they must stay equal to that enum's values. Lookup is exact and case-sensitive: "Auto" is found,
// "auto" is not.
const NameTable& GroupByAlgoNames() {
  static const NameTable names = {{"NoCardEst", 0}, {"Zuna", 4},          {"Arrow", 5},
                                  {"SplitAndZuna", 6}, {"SplitAndArrow", 7}, {"Auto", 8}};
  return names;
}

// These names are lower case, unlike the group-by ones, so "Auto" is refused here.
const NameTable& JoinAlgoNames() {
  static const NameTable names = {{"auto", 0}, {"arrow", 1}, {"zuna", 2}};
  return names;
}

const NameTable& ThreadPolicyNames() {
  using P = BackendOptions::ThreadPolicy;
  static const NameTable names = {
      {"None", static_cast<int32_t>(P::None)},
      {"Auto", static_cast<int32_t>(P::Auto)},
      {"BindCore", static_cast<int32_t>(P::BindCore)},
      {"BindCpu", static_cast<int32_t>(P::BindCpu)},
      {"NumCore", static_cast<int32_t>(P::NumCore)},
      {"NumCoreBindCore", static_cast<int32_t>(P::NumCoreBindCore)},
      {"NumCoreBindCpu", static_cast<int32_t>(P::NumCoreBindCpu)},
  };
  return names;
}

// 0.5 reads 5.000000e-01.
std::string ExponentText(double value) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%e", value);
  return buf;
}

// A leading decimal integer of `text` (white space and a sign allowed, trailing text ignored)
// that fits int32.
std::optional<int32_t> ParseInt32(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would otherwise refuse a
  // good number.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return std::nullopt;
  // Parsing in the wider type makes this check possible: "3000000000" fits long long but exceeds
  // 2147483647 and is refused, while "12abc" has already become 12 and passes.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// A leading single-precision number of `text` (trailing text ignored); refused when absent,
// out of single precision or not finite.
std::optional<float> ParseFloat(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(begin, &end);
  // strtof reads "inf" and "nan" without a range error, hence the separate finiteness test; "1e50"
  // overflows float and is caught by ERANGE.
  if (end == begin || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

// One row per key. The setter must write only to the record passed in, never to the global one, or
// a refused batch would leave partial changes behind.
struct BackendOption {
  std::string name;
  std::vector<std::string> help;
  std::function<int32_t(BackendOptions&, const std::string&)> setter;
};

std::vector<BackendOption> MakeOptionTable() {
  std::vector<BackendOption> table;
  table.push_back({"block_size", {"block size of read_csv"},
                   [](BackendOptions& options, const std::string& text) -> int32_t {
                     const auto value = ParseInt32(text);
                     if (!value) return 1;
                     options.block_size = *value;
                     // Logged while staging, so the line can appear even though a later entry
                     // makes the whole batch fail.
                     OPTIONS_LOG(4) << "block_size=" << options.block_size << "\n";
                     return 0;
                   }});
  table.push_back({"groupby.algo", {"algorithm of groupby"},
                   [](BackendOptions& options, const std::string& text) -> int32_t {
                     const auto it = GroupByAlgoNames().find(text);
                     if (it == GroupByAlgoNames().end()) {
                       OPTIONS_LOG(4) << "operator()" << " Invalid groupby.algo: " << text << "\n";
                       return 1;
                     }
                     options.groupby_algo = it->second;
                     OPTIONS_LOG(4) << "groupby.algo=" << options.groupby_algo << "\n";
                     return 0;
                   }});
  table.push_back({"join.algo", {"join algorithm: auto or zuna or arrow"},
                   [](BackendOptions& options, const std::string& text) -> int32_t {
                     const auto it = JoinAlgoNames().find(text);
                     if (it == JoinAlgoNames().end()) return 1;
                     options.join_algo = it->second;
                     OPTIONS_LOG(4) << "join.algo=" << text << "\n";
                     return 0;
                   }});
  table.push_back({"join.min_chunks_factor", {"nthreas * min_chunks_factor"},
                   [](BackendOptions& options, const std::string& text) -> int32_t {
                     const auto value = ParseFloat(text);
                     if (!value) return 1;
                     options.join_min_chunks_factor = *value;
                     OPTIONS_LOG(4) << "join.min_chunks_factor=" << ExponentText(*value) << "\n";
                     return 0;
                   }});
  table.push_back({"prof.hz", {"clock frequency"},
                   [](BackendOptions& options, const std::string& text) -> int32_t {
                     const auto value = ParseFloat(text);
                     if (!value) return 1;
                     // The text passes through single precision first, so "0.1" is stored as
                     // roughly 0.100000001 rather than the nearest double.
                     options.prof_hz = static_cast<double>(*value);
                     OPTIONS_LOG(4) << "profile.hz=" << ExponentText(options.prof_hz) << "\n";
                     return 0;
                   }});
  table.push_back({"thread_policy", {"number of threads and thread binding"},
                   [](BackendOptions& options, const std::string& text) -> int32_t {
                     const auto it = ThreadPolicyNames().find(text);
                     if (it == ThreadPolicyNames().end()) {
                       OPTIONS_LOG(4) << "operator()" << " illegal thread_policy=" << text << "\n";
                       return 1;
                     }
                     options.thread_policy = static_cast<BackendOptions::ThreadPolicy>(it->second);
                     OPTIONS_LOG(4) << "operator()" << " thread_policy=" << text << "\n";
                     return 0;
                   }});
  return table;
}

BackendOptions& getBackendOptions() {
  // Built on the first call and kept until the process ends, so references to it stay valid.
  static BackendOptions options;
  return options;
}

}  // namespace

// No option key reaches the null column type, so SetBackendOptions carries it over unchanged.
BackendOptions::BackendOptions() : null_column_type(arrow::float64()) {}

BackendOptions& GetBackendOptions() { return getBackendOptions(); }

bool SetBackendOptions(const std::unordered_map<std::string, std::string>& options) {
  GroupByAlgoNames();
  ThreadPolicyNames();
  const std::vector<BackendOption> table = MakeOptionTable();
  // Every entry is tried on a copy, in key order; the record changes only when all are good.
  const std::map<std::string, std::string> ordered(options.begin(), options.end());
  // Starting from the current record keeps earlier settings for keys this call does not name. With
  // block_size=4096 and join.algo=fast, the first is staged, the second is refused, and the global
  // block size stays as it was.
  BackendOptions staged = getBackendOptions();
  for (const auto& [key, text] : ordered) {
    const BackendOption* row = nullptr;
    for (const auto& candidate : table) {
      if (candidate.name == key) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) {
      OPTIONS_LOG(4) << "SetBackendOptions" << " unknown option: " << key << "\n";
      return true;
    }
    if (row->setter(staged, text) != 0) return true;
  }
  // Assigns into the existing object, so references obtained earlier from GetBackendOptions see
  // the new values.
  getBackendOptions() = std::move(staged);
  return false;
}

zuna::GroupByAggregateOptions MakeGroupByAggregateOptions(bool dropna, bool sort) {
  zuna::GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  const int32_t algo = GetBackendOptions().groupby_algo;
  // Zero is a real algorithm (NoCardEst), so the test is >= 0; the default -1 leaves the library's
  // own choice in place.
  if (algo >= 0) options.algo = static_cast<zuna::GroupByAggregateOptions::Algo>(algo);
  return options;
}

}  // namespace zunabe
