// The process-wide tuning options of the table backend, set from "-Bzuna,key=value,..." and
// read by the parts of the backend that build their own option records. A negative number or
// an unset optional means "not set" to its readers.
#ifndef VELOCANE_BACKENDS_ZUNA_BACKEND_OPTIONS_H_
#define VELOCANE_BACKENDS_ZUNA_BACKEND_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <arrow/type_fwd.h>

#include "zuna/src/zuna/groupby/groupby.h"

namespace zunabe {

struct BackendOptions {
  enum class ThreadPolicy : int32_t {
    None = 0,
    Auto = 1,
    BindCore = 2,
    BindCpu = 3,
    NumCore = 4,
    NumCoreBindCore = 5,
    NumCoreBindCpu = 6,
  };

  BackendOptions();

  // "block_size": block size of the CSV reader.
  int32_t block_size = -1;
  // "groupby.algo": a group-by algorithm of the kernel library (NoCardEst 0, Zuna 4, Arrow 5,
  // SplitAndZuna 6, SplitAndArrow 7, Auto 8).
  int32_t groupby_algo = -1;
  int32_t dictionary_rebuild_ratio = 100;
  // "join.algo": a join algorithm of the kernel library (auto 0, arrow 1, zuna 2).
  std::optional<int32_t> join_algo;
  // "join.min_chunks_factor".
  float join_min_chunks_factor = -1.0f;
  // "prof.hz"; read by nothing.
  double prof_hz = 0.0;
  // "thread_policy": configures the CPU pool at the first host creation of the process.
  ThreadPolicy thread_policy = ThreadPolicy::None;
  // The type of a column that holds only nulls, for the CSV readers.
  std::shared_ptr<arrow::DataType> null_column_type;
};

// The process-wide record, created with the defaults on first use.
BackendOptions& GetBackendOptions();

// Applies `options` (key to text) all together: true, and nothing applied, when a key is
// unknown or a text is refused.
bool SetBackendOptions(const std::unordered_map<std::string, std::string>& options);

// The library options of every backend group-by: the flags given, the algorithm from the
// backend option "groupby.algo" when it is set.
zuna::GroupByAggregateOptions MakeGroupByAggregateOptions(bool dropna, bool sort);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_BACKEND_OPTIONS_H_
