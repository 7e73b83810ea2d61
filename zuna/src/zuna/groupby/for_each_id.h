// A visit of group ids stored as int32 or int64, the two id types of the engine's groupers.
#pragma once

#include <cstdint>

#include <arrow/array/data.h>
#include <arrow/type.h>

namespace zuna::internal {

// Calls fn(i, id) for each of the entries of int32 or int64 `ids` (nulls not looked at).
template <typename Fn>
void ForEachId(const arrow::ArrayData& ids, Fn&& fn) {
  if (ids.type->id() == arrow::Type::INT32) {
    const int32_t* id = ids.GetValues<int32_t>(1);
    for (int64_t i = 0; i < ids.length; ++i) fn(i, static_cast<int64_t>(id[i]));
  } else {
    const int64_t* id = ids.GetValues<int64_t>(1);
    for (int64_t i = 0; i < ids.length; ++i) fn(i, id[i]);
  }
}

}  // namespace zuna::internal
