// first, last, min and max: one reduction for the aggregate and the merge step, numbers
// and strings.
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

#include <arrow/array/data.h>
#include <arrow/util/bit_util.h>

#include <type_traits>

namespace zuna::internal::group_kernels {

namespace {

// first, last, min, max: one reduction for the aggregate and the merge step.

enum class Pick { kFirst, kLast, kMin, kMax };

// Whether `value` takes the place of the group's `held` one; of equal values the earlier
// stays.
template <Pick kPick, typename T>
bool Replaces(const T& held, const T& value) {
  if constexpr (kPick == Pick::kFirst) {
    return false;
  } else if constexpr (kPick == Pick::kLast) {
    return true;
  } else if constexpr (kPick == Pick::kMin) {
    return value < held;
  } else {
    return held < value;
  }
}

// Both steps of a numeric first, last, min or max; the aggregate step skips NaN
// (`skip_nan`). A NaN never takes the place of a held value in first, min or max, so those
// tell NaN only at a group's first value, and one loop serves both steps; last tells it at
// every value and has a loop for each (kSkipNaN).
template <Pick kPick, typename T, bool kSkipNaN>
StateResult ReducePickOf(const StepInput& in, bool skip_nan) {
  const int64_t n = in.num_groups;
  NumericGroupBuilder<T> builder(n, false);
  ARROW_RETURN_NOT_OK(builder.Init());
  T* held = builder.values();
  uint8_t* valid = builder.validity();
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((VisitValues<T, kSkipNaN>(mapping, in.dropna, n, [&](int64_t g, T value) {
      if (!bit_util::GetBit(valid, g)) {
        if (skip_nan && IsNaN(value)) return;
        held[g] = value;
        bit_util::SetBit(valid, g);
      } else if (Replaces<kPick>(held[g], value)) {
        held[g] = value;
      }
    })));
  }
  return builder.Finish();
}

template <Pick kPick, typename T, bool kSkipNaN>
StateResult ReducePick(const StepInput& in) {
  constexpr bool kEveryValue = kPick == Pick::kLast && std::is_floating_point_v<T>;
  return ReducePickOf<kPick, T, kEveryValue && kSkipNaN>(in, kSkipNaN);
}

// One kept string per group: a view into a mapping's data buffer, alive while the caller
// holds the mappings.
struct StringView {
  const char* data;
  int64_t size;
};

// A utf8 array of the viewed strings, null where `valid` is clear.
StateResult BuildStrings(const StringView* views, const std::shared_ptr<arrow::Buffer>& valid,
                         int64_t n) {
  const uint8_t* bits = valid->data();
  int64_t total = 0;
  for (int64_t g = 0; g < n; ++g) {
    if (bit_util::GetBit(bits, g)) total += views[g].size;
  }
  if (total > std::numeric_limits<int32_t>::max()) {
    return arrow::Status::CapacityError("group-by kernel: string result of ", total,
                                        " bytes exceeds the utf8 limit");
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> offsets_buffer,
                        arrow::AllocateBuffer((n + 1) * sizeof(int32_t), EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data_buffer,
                        arrow::AllocateBuffer(total, EngineMemoryPool()));
  int32_t* offsets = MutableValues<int32_t>(offsets_buffer);
  uint8_t* out = data_buffer->mutable_data();
  int32_t pos = 0;
  offsets[0] = 0;
  for (int64_t g = 0; g < n; ++g) {
    if (bit_util::GetBit(bits, g) && views[g].size > 0) {
      std::memcpy(out + pos, views[g].data, static_cast<size_t>(views[g].size));
      pos += static_cast<int32_t>(views[g].size);
    }
    offsets[g + 1] = pos;
  }
  return arrow::ArrayData::Make(arrow::utf8(), n, {valid, offsets_buffer, data_buffer},
                                arrow::kUnknownNullCount);
}

// Both steps of a utf8 first, last, min or max.
template <Pick kPick>
StateResult ReducePickString(const StepInput& in) {
  const int64_t n = in.num_groups;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> views_buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(StringView)), EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid,
                        arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
  auto* views = MutableValues<StringView>(views_buffer);
  uint8_t* bits = valid->mutable_data();
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK(VisitStrings(mapping, in.dropna, n, [&](int64_t g, std::string_view s) {
      if (!bit_util::GetBit(bits, g)) {
        bit_util::SetBit(bits, g);
      } else if (!Replaces<kPick>(std::string_view(views[g].data, views[g].size), s)) {
        return;
      }
      views[g] = {s.data(), static_cast<int64_t>(s.size())};
    }));
  }
  return BuildStrings(views, valid, n);
}


// A numeric pick: the aggregate step skips NaN, the merge step keeps it. Integers hold no NaN:
// one reduction serves both steps.
template <Pick kPick, typename T>
void AddPickOf(KernelRegistry& registry, const std::string& name) {
  registry.Add(name, arrow::CTypeTraits<T>::type_singleton(),
               ReducePick<kPick, T, std::is_floating_point_v<T>>, ReducePick<kPick, T, false>, nullptr);
}

template <Pick kPick>
void AddPick(KernelRegistry& registry, const std::string& name) {
  AddPickOf<kPick, int32_t>(registry, name);
  AddPickOf<kPick, int64_t>(registry, name);
  AddPickOf<kPick, float>(registry, name);
  AddPickOf<kPick, double>(registry, name);
  registry.Add(name, arrow::utf8(), ReducePickString<kPick>, ReducePickString<kPick>, nullptr);
}

}  // namespace

void AddPickKernels(KernelRegistry& r) {
  AddPick<Pick::kFirst>(r, "hash_first");
  AddPick<Pick::kLast>(r, "hash_last");
  AddPick<Pick::kMax>(r, "hash_max");
  AddPick<Pick::kMin>(r, "hash_min");
}

}  // namespace zuna::internal::group_kernels
