// Several string keys grouped as one integer key. Each key's rows are coded by their distinct
// values ranked in byte order (pandas' order of strings), a null ranked after them; the ranks
// of a row are then one mixed-radix number. Packed keys order as their key tuples, nulls last
// per key, so a group-by on the packed key gives pandas' groups in pandas' order, and its
// result keys unpack to the strings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

struct PackedStringKeys {
  // int32 when the radices' product fits, else int64; with `dropna`, null where some key is
  // null, otherwise never null.
  std::shared_ptr<arrow::ChunkedArray> packed;
  // Per key: its distinct values ascending (of the key's type), and the radix, their count + 1.
  std::vector<std::shared_ptr<arrow::Array>> dictionaries;
  std::vector<int64_t> radices;
};

// The packed key of two or more utf8 or large_utf8 key columns of one length; none when the
// radices' product exceeds int64. Other key types are a TypeError.
arrow::Result<std::optional<PackedStringKeys>> PackStringKeys(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, bool dropna, bool use_threads);

// The key columns that the packed values of `packed` (a group-by result key) stand for; a null
// packed value gives nulls in every key.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnpackStringKeys(
    const arrow::ChunkedArray& packed, const PackedStringKeys& keys);

}  // namespace zuna::internal
