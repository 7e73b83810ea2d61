// pandas datetime fields that Arrow has no function for, and the slice-parallel driver
// that runs them (and the fused between) piece by piece over the CPU pool.
//
// "microsecond" is the microsecond within the second (0 to 999999; Arrow's "microsecond"
// counts within the millisecond); "days_in_month" the length of the timestamp's month.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array/util.h>
#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna {

// Runs `func` over `input` cut into one row slice per pool thread (one slice without
// `use_threads`), each slice's pieces in order, and joins the output pieces in slice
// order: the output's chunks follow the slices, not the input's chunks.
//
// F needs: `arrow::Result<std::shared_ptr<arrow::Array>> operator()(const
// std::shared_ptr<arrow::Array>& piece) const`, the output for exactly those rows, called
// concurrently on one shared F; `arrow::Result<std::shared_ptr<arrow::DataType>>
// OutputType(const arrow::DataType& input) const`, the type of an output without rows; and
// a `name` member for the trace line. An input without rows gives one empty chunk of the
// output type.
template <typename F>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> executeFuncInSliceParallel(
    F func, std::shared_ptr<arrow::ChunkedArray> input, bool use_threads) {
  if (input == nullptr) return arrow::Status::Invalid("executeFuncInSliceParallel: no input");
  const int num_slices = use_threads ? std::max(1, arrow::GetCpuThreadPoolCapacity()) : 1;
  const int64_t length = input->length();
  const int64_t slice_size = (length + num_slices - 1) / num_slices;
  if (use_threads) {
    ZUNA_LOG(4) << "zuna::CallFunction: Parallelize func=" << func.name
                << " num_chunks=" << input->num_chunks() << " array_length=" << length
                << " num_parallel=" << num_slices << " chunkSize=" << slice_size << "\n";
  }

  std::vector<arrow::ArrayVector> outputs(num_slices);
  auto run_slice = [&](int s) -> arrow::Status {
    const int64_t start = slice_size * s;
    const int64_t end = std::min(length, start + slice_size);
    if (start >= end) return arrow::Status::OK();
    const auto pieces = SliceChunkedArray(input, start, end - start);
    auto& out = outputs[s];
    out.resize(pieces->num_chunks());
    for (int i = 0; i < pieces->num_chunks(); ++i) {
      ARROW_ASSIGN_OR_RAISE(out[i], func(pieces->chunk(i)));
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(use_threads, num_slices, run_slice));

  arrow::ArrayVector chunks;
  for (auto& slice : outputs) {
    for (auto& piece : slice) chunks.push_back(std::move(piece));
  }
  if (chunks.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto type, func.OutputType(*input->type()));
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(type, EngineMemoryPool()));
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(empty)}, type);
  }
  return arrow::ChunkedArray::Make(std::move(chunks));
}

// "microsecond" or "days_in_month" of a chunked datetime column, as int64 or int32
// (`result_type`). Another name is Invalid "TypeError: Unknown function: <name>"; another
// result type Invalid "TypeError: Unsupported result type for <name>".
arrow::Result<arrow::Datum> CallZunaFunction(const std::string name, arrow::Datum datum,
                                             std::shared_ptr<arrow::DataType> result_type,
                                             bool use_threads);

namespace internal {

// One piece's microseconds within the second, from Arrow's "millisecond" and
// "microsecond"; null rows stay null.
struct calculate_microsecond {
  std::shared_ptr<arrow::DataType> result_type;
  std::string name;

  arrow::Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& piece) const;
  arrow::Result<std::shared_ptr<arrow::DataType>> OutputType(const arrow::DataType&) const;
};

// One piece's days in the month, from Arrow's "month" and "is_leap_year"; null rows stay
// null.
struct calculate_days_in_month {
  std::shared_ptr<arrow::DataType> result_type;
  std::string name;

  arrow::Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& piece) const;
  arrow::Result<std::shared_ptr<arrow::DataType>> OutputType(const arrow::DataType&) const;
};

// The validity of `piece` as a bitmap from bit 0, or null when it has no nulls.
arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValidity(const arrow::Array& piece);

}  // namespace internal
}  // namespace zuna
