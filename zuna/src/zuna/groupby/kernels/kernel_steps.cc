/*
 * Shared checks and adapters for the group-by kernels. AsAggregateStep and AsMergeStep wrap a
 * kernel's step so that the group count is validated before it runs. The Check functions compare
 * types, offsets and buffer sizes, so that steps can then read raw pointers without testing bounds
 * for each row. WidenedMappings converts narrow values to 64-bit ones, letting one wide kernel
 * serve several input types.
 */
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

#include <arrow/compute/api_aggregate.h>
#include <arrow/util/bitmap_ops.h>

namespace zuna::internal::group_kernels {

arrow::Result<int64_t> CheckedGroupCount(uint64_t num_groups) {
  // Compared as unsigned before the cast, so that a count too large for int64_t cannot turn
  // negative and pass.
  if (num_groups > static_cast<uint64_t>(kMaxGroups)) {
    return arrow::Status::Invalid("group-by kernel: number of groups out of range: ",
                                  num_groups);
  }
  return static_cast<int64_t>(num_groups);
}

arrow::Result<int64_t> AggregateGroupCount(const Mappings& mappings) {
  if (mappings.empty()) {
    return arrow::Status::Invalid("group-by kernel: an aggregate step needs a value chunk");
  }
  // Tested before the cast to unsigned, which would turn -1 into 18446744073709551615. Only the
  // first mapping's count is read, so all mappings of one step must agree on it.
  if (mappings.front().grouper.num_groups < 0) {
    return arrow::Status::Invalid("group-by kernel: number of groups out of range: ",
                                  mappings.front().grouper.num_groups);
  }
  return CheckedGroupCount(static_cast<uint64_t>(mappings.front().grouper.num_groups));
}

// False also for a missing slot or a null buffer, so callers need no separate test before asking
// for a size.
bool BufferHolds(const arrow::ArrayData& data, size_t index, int64_t bytes) {
  return data.buffers.size() > index && data.buffers[index] != nullptr &&
         data.buffers[index]->size() >= bytes;
}

// Accepts ids that cover more rows than the values, but not fewer. Only type and extent are
// checked here, not whether each id is below the group count.
arrow::Status CheckIds(const TargetGrouper& grouper, int64_t rows) {
  if (grouper.ids == nullptr) {
    return arrow::Status::Invalid("group-by kernel: a mapping has no group ids");
  }
  const arrow::ArrayData& ids = *grouper.ids;
  const auto id = ids.type->id();
  if (id != arrow::Type::INT32 && id != arrow::Type::INT64) {
    return arrow::Status::Invalid("group-by kernel: group ids must be int32 or int64, got ",
                                  ids.type->ToString());
  }
  const int64_t width = id == arrow::Type::INT64 ? 8 : 4;
  if (ids.length < rows || ids.offset < 0 ||
      (rows > 0 && !BufferHolds(ids, 1, (ids.offset + rows) * width))) {
    return arrow::Status::Invalid("group-by kernel: the group ids cover fewer rows (",
                                  ids.length, ") than their values (", rows, ")");
  }
  return arrow::Status::OK();
}

// A value_width of 0 skips the value buffer test, for callers whose layout is not one fixed-width
// buffer: CheckUtf8 and CheckState pass 0 and then test their own buffers.
arrow::Status CheckValues(const std::shared_ptr<arrow::ArrayData>& values,
                          arrow::Type::type type_id, int64_t value_width) {
  if (values == nullptr) {
    return arrow::Status::Invalid("group-by kernel: a mapping has no values");
  }
  const arrow::ArrayData& data = *values;
  if (data.type->id() != type_id) {
    return arrow::Status::Invalid("group-by kernel: values of type ", data.type->ToString(),
                                  " given to the ", arrow::internal::ToString(type_id),
                                  " kernel");
  }
  if (data.offset < 0 || data.length < 0) {
    return arrow::Status::Invalid("group-by kernel: bad value slice");
  }
  // An empty slice passes whatever its buffers are, so a step must not touch them when the length
  // is 0.
  if (data.length == 0) return arrow::Status::OK();
  // Measured from the start of the buffers. Offset 3 and length 6 give 9, so the validity bitmap
  // needs 2 bytes.
  const int64_t end = data.offset + data.length;
  if (!data.buffers.empty() && data.buffers[0] != nullptr &&
      data.buffers[0]->size() < bit_util::BytesForBits(end)) {
    return arrow::Status::Invalid("group-by kernel: validity bitmap shorter than its values");
  }
  if (value_width > 0 && !BufferHolds(data, 1, end * value_width)) {
    return arrow::Status::Invalid("group-by kernel: value buffer shorter than its values");
  }
  return arrow::Status::OK();
}

arrow::Status CheckUtf8(const std::shared_ptr<arrow::ArrayData>& values) {
  ARROW_RETURN_NOT_OK(CheckValues(values, arrow::Type::STRING, 0));
  const arrow::ArrayData& data = *values;
  if (data.length == 0) return arrow::Status::OK();
  // Strings have one more offset than rows, 4 bytes each: 3 strings at offset 2 need (2 + 3 + 1) *
  // 4 = 24 bytes.
  if (!BufferHolds(data, 1, (data.offset + data.length + 1) * 4)) {
    return arrow::Status::Invalid("group-by kernel: string offsets shorter than their values");
  }
  const int32_t* offsets = data.GetValues<int32_t>(1);
  // A missing character buffer counts as 0 bytes, so only empty strings pass without one.
  const int64_t bytes =
      data.buffers.size() > 2 && data.buffers[2] != nullptr ? data.buffers[2]->size() : 0;
  // Checking the two ends is enough for the bounds once the loop shows that offsets never
  // decrease: everything between then lies within the character buffer too.
  bool ordered = offsets[0] >= 0 && offsets[data.length] <= bytes;
  for (int64_t i = 0; i < data.length; ++i) ordered &= offsets[i] <= offsets[i + 1];
  if (!ordered) return arrow::Status::Invalid("group-by kernel: bad string offsets");
  return arrow::Status::OK();
}

RowValidity ValidityOf(const arrow::ArrayData& data) {
  // May count the bitmap's bits if the null count is not yet known. A count of 0 lets readers
  // ignore a bitmap that is present.
  const int64_t nulls = data.GetNullCount();
  if (nulls <= 0) return {RowValidity::kAllValid};
  // Nulls without a bitmap occur in arrays of Arrow's null type, where every row is null.
  if (data.buffers.empty() || data.buffers[0] == nullptr) {
    return {nulls == data.length ? RowValidity::kAllNull : RowValidity::kAllValid};
  }
  // The bitmap is not shifted, so a reader must add the offset to its row number.
  return {RowValidity::kBitmap, data.buffers[0]->data(), data.offset};
}

namespace {

template <typename Narrow, typename Wide>
void WidenValues(const arrow::ArrayData& data, Wide* out) {
  // GetValues already applies the slice's offset, so out is filled from index 0.
  const Narrow* in = data.GetValues<Narrow>(1);
  for (int64_t i = 0; i < data.length; ++i) out[i] = static_cast<Wide>(in[i]);
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> WidenedValues(const arrow::ArrayData& data, arrow::Type::type narrow,
                                                               arrow::Type::type wide) {
  std::shared_ptr<arrow::Buffer> validity;
  if (!data.buffers.empty() && data.buffers[0] != nullptr && data.length > 0) {
    // The widened array starts at offset 0, and its bitmap must as well. It is shared when the
    // input has no offset; otherwise the bits are copied down, so that with offset 3, bit 3
    // becomes bit 0.
    if (data.offset == 0) {
      validity = data.buffers[0];
    } else {
      ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(EngineMemoryPool(), data.buffers[0]->data(),
                                                                  data.offset, data.length));
    }
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(data.length * int64_t{8}, EngineMemoryPool()));
  if (data.length > 0) {
    // Just three conversions are served: float to double, int8 to int64 and int32 to int64. Any
    // other pair would be read with the wrong width.
    if (wide == arrow::Type::DOUBLE) {
      WidenValues<float>(data, MutableValues<double>(values));
    } else if (narrow == arrow::Type::INT8) {
      WidenValues<int8_t>(data, MutableValues<int64_t>(values));
    } else {
      WidenValues<int32_t>(data, MutableValues<int64_t>(values));
    }
  }
  const auto type = wide == arrow::Type::DOUBLE ? arrow::float64() : arrow::int64();
  // The stored null count is carried over even if still unknown, as the rows are the same.
  return arrow::ArrayData::Make(type, data.length, {std::move(validity), std::move(values)},
                                data.length == 0 ? 0 : data.null_count.load());
}

}  // namespace

arrow::Result<Mappings> WidenedMappings(const Mappings& mappings, arrow::Type::type narrow, arrow::Type::type wide) {
  const int64_t width = narrow == arrow::Type::INT8 ? 1 : 4;
  Mappings widened;
  widened.reserve(mappings.size());
  for (const auto& mapping : mappings) {
    // Must come before the conversion, which reads the value buffer unchecked.
    ARROW_RETURN_NOT_OK(CheckValues(mapping.values, narrow, width));
    ARROW_ASSIGN_OR_RAISE(auto values, WidenedValues(*mapping.values, narrow, wide));
    // The grouper is kept as it is: widening neither moves nor removes rows, so the ids still line
    // up.
    widened.push_back({std::move(values), mapping.grouper});
  }
  return widened;
}

SumMethod SumMethodOf(int32_t sum_mode) {
  switch (sum_mode) {
    case GroupByAggregateOptions::CompensatedSum:
      return SumMethod::kCompensated;
    case GroupByAggregateOptions::LongDoubleSum:
      return SumMethod::kLongDouble;
    case GroupByAggregateOptions::RowOrderSum:
      return SumMethod::kRowOrder;
    // Any mode not listed falls back to the plain sum instead of failing.
    default:
      return SumMethod::kPlain;
  }
}

arrow::Status CheckState(const std::shared_ptr<arrow::ArrayData>& state, arrow::Type::type type_id,
                         size_t buffers) {
  ARROW_RETURN_NOT_OK(CheckValues(state, type_id, 0));
  // The buffers argument counts the validity slot, so the loop starts at 1. Every state buffer
  // must hold 8-byte entries: with buffers = 3 and 10 groups, buffers 1 and 2 need 80 bytes each.
  for (size_t i = 1; i < buffers; ++i) {
    if (state->length > 0 && !BufferHolds(*state, i, (state->offset + state->length) * 8)) {
      return arrow::Status::Invalid("group-by kernel: not a state of this kernel");
    }
  }
  return arrow::Status::OK();
}

AggregateStep AsAggregateStep(Step step) {
  return [step](const Mappings& mappings,
                const std::shared_ptr<arrow::compute::FunctionOptions>& function_options,
                const GroupByAggregateOptions& options) -> StateResult {
    // An aggregate step is not told the group count, so it comes from the mappings, which must not
    // be empty.
    ARROW_ASSIGN_OR_RAISE(const int64_t n, AggregateGroupCount(mappings));
    return step({mappings, n, options.dropna, function_options, options});
  };
}

MergeStep AsMergeStep(Step step) {
  return [step](const Mappings& mappings, size_t num_groups,
                const GroupByAggregateOptions& options) -> StateResult {
    ARROW_ASSIGN_OR_RAISE(const int64_t n, CheckedGroupCount(num_groups));
    static const std::shared_ptr<arrow::compute::FunctionOptions> kNoFunctionOptions;
    // A merge gets its group count from the caller, so an empty list of mappings is allowed here.
    // It passes dropna as false whatever the options say, and null function options, which a
    // merging step must not dereference.
    return step({mappings, n, false, kNoFunctionOptions, options});
  };
}

}  // namespace zuna::internal::group_kernels
