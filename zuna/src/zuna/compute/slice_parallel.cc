/*
 * Runs an element-wise function by cutting its columns into row ranges, one per pool thread,
 * calling Arrow on each range and joining the answers in row order. A first pass turns each
 * argument into a Slicer and refuses shapes it cannot cut, with the NotImplemented status that
 * makes the call gate use Arrow. Slices ignore the chunk borders of the input, so the result may
 * be chunked differently. "if_else" goes through executeIfElse, which can skip Arrow when a
 * slice's condition is uniform.
 */
#include "zuna/src/zuna/compute/slice_parallel.h"

#include <functional>

#include <arrow/chunked_array.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna::internal {
namespace {

using arrow::compute::ExecContext;
using arrow::compute::FunctionOptions;

// An argument's view of rows [offset, offset + length).
using Slicer = std::function<arrow::Datum(int64_t offset, int64_t length)>;

arrow::Status RefuseSlicing(const char* reason) {
  return arrow::Status::NotImplemented("executeScalarFunctionSliceParallel: ", reason);
}

bool IsStringOrBinary(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY:
      return true;
    default:
      return false;
  }
}

// A null scalar against a string or binary column: one call of Arrow over single-chunk
// inputs.
bool IsIfElseOfNullAndStrings(const std::string& name, const std::vector<arrow::Datum>& args) {
  return name == "if_else" && args.size() == 3 && args[1].is_scalar() &&
         !args[1].scalar()->is_valid && args[2].is_chunked_array() &&
         IsStringOrBinary(*args[2].type());
}

// Scalars and plain arrays pass through. The joined array is wrapped as a column again so that
// Arrow's answer is a chunked one too.
arrow::Result<arrow::Datum> AsOneChunk(const arrow::Datum& arg) {
  if (!arg.is_chunked_array()) return arg;
  const auto& column = arg.chunked_array();
  ARROW_ASSIGN_OR_RAISE(auto joined, zuna::Concatenate(column->chunks(), /*use_threads=*/true));
  ARROW_ASSIGN_OR_RAISE(auto chunked, arrow::ChunkedArray::Make({std::move(joined)}));
  return arrow::Datum(std::move(chunked));
}

// "if_else" over one slice. A condition that is true everywhere takes the left side, one
// that is false everywhere (and holds no null, which Arrow would keep) the right side;
// anything else runs Arrow. Sides of different types always run Arrow, whose result type
// then differs from both.
arrow::Result<arrow::Datum> executeIfElse(const std::vector<arrow::Datum>& args,
                                          const FunctionOptions* options, ExecContext* ctx) {
  if (args.size() != 3) {
    return arrow::Status::Invalid("executeIfElse: Unexpected 3 arguments, received ",
                                  args.size(), "\n");
  }
  const auto& cond = args[0];
  const auto& left = args[1];
  const auto& right = args[2];
  auto run_arrow = [&] { return arrow::compute::CallFunction("if_else", args, options, ctx); };
  if (!left.type()->Equals(*right.type())) return run_arrow();

  // Only valid true entries are counted, so a count equal to the length also shows that there is
  // no null. [false, null] counts 0 but has a null and goes to Arrow. A scalar or non-boolean
  // condition gives -1, which matches neither case.
  const int64_t true_count = GetMaskVectorTrueCount(cond);
  const arrow::Datum* chosen = nullptr;
  if (true_count == cond.length()) {
    chosen = &left;
  } else if (true_count == 0 && cond.null_count() == 0) {
    chosen = &right;
  } else {
    return run_arrow();
  }
  // A column side is already cut to this slice and is returned as a view, with no copy.
  if (!chosen->is_scalar()) return *chosen;
  if (cond.is_chunked_array()) {
    ARROW_ASSIGN_OR_RAISE(auto column, zuna::MakeChunkedArrayFromScalar(
                                           *chosen->scalar(), cond.chunked_array(),
                                           /*parallel=*/false));
    return arrow::Datum(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(auto array, arrow::MakeArrayFromScalar(*chosen->scalar(), cond.length(),
                                                               EngineMemoryPool()));
  return arrow::Datum(std::move(array));
}

}  // namespace

arrow::Result<arrow::Datum> executeScalarFunctionSliceParallel(
    const std::string& name, const std::vector<arrow::Datum>& args,
    const FunctionOptions* options, ExecContext* ctx) {
  std::vector<Slicer> slicers;
  slicers.reserve(args.size());
  // The first column fixes the row count that the other columns must match.
  std::shared_ptr<arrow::ChunkedArray> reference;
  for (const auto& arg : args) {
    if (arg.is_scalar()) {
      // The scalar is captured by value and returned whole for each range, since Arrow spreads it
      // over the rows itself.
      slicers.emplace_back([arg](int64_t, int64_t) { return arg; });
    } else if (arg.is_chunked_array()) {
      const auto& column = arg.chunked_array();
      if (reference == nullptr) {
        reference = column;
      } else if (column->length() != reference->length()) {
        return RefuseSlicing("lengths of arguments are different");
      }
      slicers.emplace_back([column](int64_t offset, int64_t length) {
        return arrow::Datum(column->Slice(offset, length));
      });
    } else {
      return RefuseSlicing("argument is not scalar or chunked_array");
    }
  }
  if (reference == nullptr) return RefuseSlicing("all arguments are scalar");
  if (reference->num_chunks() == 0) return RefuseSlicing("number of chunks is 0");
  if (reference->length() == 0) return RefuseSlicing("length is 0");

  const int64_t length = reference->length();
  // At least one slice, so the division below has no zero divisor.
  const int num_slices = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  // Rounds up so that the slices cover all rows: 10 rows over 4 slices give a size of 3 and slices
  // of 3, 3, 3 and 1.
  const int64_t slice_size = length / num_slices + (length % num_slices != 0);
  ZUNA_LOG(4) << "zuna::CallFunction: Parallelize func=" << name
              << " num_chunks=" << reference->num_chunks() << " array_length=" << length
              << " num_parallel=" << num_slices << " chunkSize=" << slice_size << "\n";

  if (IsIfElseOfNullAndStrings(name, args)) {
    ARROW_ASSIGN_OR_RAISE(auto cond, AsOneChunk(args[0]));
    ARROW_ASSIGN_OR_RAISE(auto right, AsOneChunk(args[2]));
    return arrow::compute::CallFunction(name, {cond, args[1], right}, options, ctx);
  }

  // Slot i belongs to slice i alone, which avoids locking and keeps the row order whatever order
  // the tasks finish in.
  std::vector<arrow::Datum> results(num_slices);
  auto run_slice = [&](int i) -> arrow::Status {
    const int64_t offset = i * slice_size;
    const int64_t size = std::min(slice_size, length - offset);
    // Rounding up can use up the rows early: 5 rows over 4 slices have size 2, so the last offset
    // is 6 and its size -1. That slot of results stays an empty Datum.
    if (size <= 0) return arrow::Status::OK();
    std::vector<arrow::Datum> sliced;
    sliced.reserve(slicers.size());
    for (const auto& slicer : slicers) sliced.push_back(slicer(offset, size));
    // Nothing inside a slice fans out again.
    ExecContext task_ctx(EngineMemoryPool(), /*executor=*/nullptr,
                         ctx->func_registry());
    task_ctx.set_use_threads(false);
    task_ctx.set_preallocate_contiguous(true);
    if (name == "if_else") {
      ARROW_ASSIGN_OR_RAISE(results[i], executeIfElse(sliced, options, &task_ctx));
    } else {
      ARROW_ASSIGN_OR_RAISE(results[i],
                            arrow::compute::CallFunction(name, sliced, options, &task_ctx));
    }
    return arrow::Status::OK();
  };
  // If Arrow has no kernel for the types, the NotImplemented from a slice becomes this call's
  // status, and the gate then runs the whole call on Arrow.
  ARROW_RETURN_NOT_OK(ParallelFor(num_slices, run_slice));

  arrow::ArrayVector chunks;
  std::shared_ptr<arrow::DataType> type;
  for (const auto& result : results) {
    if (result.is_chunked_array()) {
      const auto& pieces = result.chunked_array()->chunks();
      chunks.insert(chunks.end(), pieces.begin(), pieces.end());
    } else if (result.is_array()) {
      chunks.push_back(result.make_array());
    } else if (result.kind() != arrow::Datum::NONE) {
      return arrow::Status::Invalid("Unexpected result: ", result.ToString());
    } else {
      // The slot of a slice that had no rows.
      continue;
    }
    if (type == nullptr) type = result.type();
  }
  // The first slice has at least one row, as empty columns were refused, so type is set by now.
  // Make rejects pieces whose types differ.
  ARROW_ASSIGN_OR_RAISE(auto joined, arrow::ChunkedArray::Make(std::move(chunks), type));
  return arrow::Datum(std::move(joined));
}

}  // namespace zuna::internal
