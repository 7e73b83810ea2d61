/*
 * Decides whether the valid values of a column are all equal. The first valid value becomes the
 * reference, and the column's type then picks the path: a typed scan with one task per chunk, or
 * the "equal" and "sum" functions for types outside the dispatched set. Both paths skip null
 * slots. A column without a valid value is answered with false before either path starts.
 */
#include "zuna/src/zuna/compute/constant.h"

#include <cstdint>
#include <vector>

#include <arrow/array/array_base.h>
#include <arrow/scalar.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"

namespace zuna::internal {
namespace {

// The first valid value of the column as a scalar, or null when it has none.
arrow::Result<std::shared_ptr<arrow::Scalar>> FirstValidScalar(const arrow::ChunkedArray& array) {
  for (const auto& chunk : array.chunks()) {
    // Also passes over an empty chunk, where both counts are 0.
    if (chunk->null_count() == chunk->length()) continue;
    for (int64_t j = 0; j < chunk->length(); ++j) {
      if (chunk->IsValid(j)) return chunk->GetScalar(j);
    }
  }
  return nullptr;
}

// Every valid slot of `chunk` equals `value`.
template <typename T>
bool ChunkEquals(const arrow::ArrayData& chunk, T value) {
  // GetValues already adds the chunk's offset, so values[j] is slot j even in a slice. The
  // validity bitmap gets no such shift, which is why the loop below adds chunk.offset itself.
  const T* values = chunk.GetValues<T>(1);
  if (chunk.GetNullCount() == 0) {
    for (int64_t j = 0; j < chunk.length; ++j) {
      // A NaN slot fails here even when `value` is NaN too, since NaN == NaN is false.
      if (!(values[j] == value)) return false;
    }
    return true;
  }
  const uint8_t* validity = chunk.buffers[0]->data();
  for (int64_t j = 0; j < chunk.length; ++j) {
    if (arrow::bit_util::GetBit(validity, chunk.offset + j) && !(values[j] == value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Without a valid value to contradict `value` the answer is true, unlike is_constant_vector, which
// returns false for such a column.
template <typename T>
arrow::Result<bool> is_typed_constant_vector(const std::shared_ptr<arrow::ChunkedArray>& array,
                                             T value, arrow::compute::ExecContext* ctx) {
  const int num_chunks = array->num_chunks();
  // One int32_t per chunk gives each task its own element to write; the packed bits of a
  // std::vector<bool> would make neighbouring tasks race.
  std::vector<int32_t> flags(num_chunks, 1);
  auto scan = [&](int i) -> arrow::Status {
    flags[i] = ChunkEquals<T>(*array->chunk(i)->data(), value) ? 1 : 0;
    return arrow::Status::OK();
  };
  const bool use_threads = ctx == nullptr || ctx->use_threads();
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, num_chunks, scan));
  for (int32_t flag : flags) {
    if (flag == 0) return false;
  }
  return true;
}

template arrow::Result<bool> is_typed_constant_vector<int32_t>(
    const std::shared_ptr<arrow::ChunkedArray>&, int32_t, arrow::compute::ExecContext*);
template arrow::Result<bool> is_typed_constant_vector<int64_t>(
    const std::shared_ptr<arrow::ChunkedArray>&, int64_t, arrow::compute::ExecContext*);
template arrow::Result<bool> is_typed_constant_vector<float>(
    const std::shared_ptr<arrow::ChunkedArray>&, float, arrow::compute::ExecContext*);
template arrow::Result<bool> is_typed_constant_vector<double>(
    const std::shared_ptr<arrow::ChunkedArray>&, double, arrow::compute::ExecContext*);

arrow::Result<bool> is_constant_vector(const std::shared_ptr<arrow::ChunkedArray>& array,
                                       arrow::compute::ExecContext* ctx) {
  if (array == nullptr) return arrow::Status::Invalid("is_constant_vector: no column given");
  if (array->length() == 0) return false;
  ARROW_ASSIGN_OR_RAISE(auto first, FirstValidScalar(*array));
  if (first == nullptr) return false;

  // "equal" is null under null rows, which "sum" skips: the valid rows must all be true.
  const auto with_arrow = [&]() -> arrow::Result<bool> {
    // For [5, null, 5] the mask is [true, null, true] and sums to 2, which equals 3 rows less 1
    // null. For [5, null, 6] the sum is 1, so the answer is false.
    ARROW_ASSIGN_OR_RAISE(auto mask, zuna::CallFunction("equal", {array, first}, ctx));
    ARROW_ASSIGN_OR_RAISE(auto count, zuna::CallFunction("sum", {mask}, ctx));
    if (!count.is_scalar() || !count.scalar()->is_valid) return false;
    // The sum of a boolean mask is an unsigned scalar; the cast to int64 is what makes the
    // Int64Scalar downcast below valid.
    ARROW_ASSIGN_OR_RAISE(auto as_int, count.scalar()->CastTo(arrow::int64()));
    return static_cast<const arrow::Int64Scalar&>(*as_int).value ==
           array->length() - array->null_count();
  };
  return VisitType<SignedNumericTypes32Or64>(
      *array->type(),
      [&](auto tag) {
        using Scalar = typename arrow::TypeTraits<typename decltype(tag)::ArrowType>::ScalarType;
        // The downcast holds because `first` was taken from a chunk of this column and so has the
        // type being dispatched on.
        return is_typed_constant_vector<typename decltype(tag)::CType>(
            array, static_cast<const Scalar&>(*first).value, ctx);
      },
      with_arrow);
}

}  // namespace zuna::internal
