// Sort keys as order-preserving unsigned bits: every key column becomes a field of one
// packed key per row, so that comparing packed keys as unsigned numbers compares the rows
// as a stable multi-key sort does.
//
// A field holds its column's values as distances from the least (ascending) or greatest
// (descending) valid value: signed integers with the sign bit flipped, floats with the
// sign flipped and the other bits inverted for negatives (-0.0 read as 0.0), booleans and
// dictionary indices (categories in their order) as they are; a float key whose values
// are all whole numbers as the int64 of each. Null rows, and NaN of a
// float, take one extra code at the end the null placement asks, whatever the order. The
// first key's field sits highest. The packed key is cut into 64-bit words, word 0 the most
// significant, right-aligned so that word 0 holds only the highest `top_bits` bits.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

struct KeyField {
  std::shared_ptr<arrow::ArrayData> data;  // the key column as one array
  bool descending = false;
  bool nulls_first = false;
  // A key whose values need all 64 bits keeps its null rows in a field of its own: this
  // one-bit field, set for the rows that go last, comes right before the values' field.
  bool null_flag = false;
  bool nullable = false;   // the column may hold nulls (or NaN)
  bool whole = false;      // a float key of whole numbers only, read as int64
  uint64_t low = 0;        // the least and greatest ordered value of the valid rows
  uint64_t high = 0;
  uint64_t null_code = 0;  // the code of a null row
  uint64_t valid_base = 0; // added to every valid row's distance (1 when nulls come first)
  int bits = 0;            // the field's width
  int lsb = 0;             // its lowest bit within the packed key
};

struct KeyBits {
  std::vector<KeyField> fields;
  int total_bits = 0;
  int words = 0;     // 64-bit words per row (0 when every key is one constant)
  int top_bits = 0;  // significant bits of word 0
};

// The packed-key layout of `keys` (one length), key i descending where `descending[i]`.
// NotImplemented for a key of a type without order-preserving bits (strings, decimals,
// half floats, ...).
arrow::Result<KeyBits> PlanKeyBits(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                                   const std::vector<bool>& descending, bool nulls_first, bool use_threads);

// Word `word` of the packed keys of rows [begin, end), into out[0 .. end - begin).
void EncodeKeyWord(const KeyBits& bits, int word, int64_t begin, int64_t end, uint64_t* out);

// Word `word` of the packed keys of rows[0 .. n), into out[0 .. n).
void EncodeKeyWordAt(const KeyBits& bits, int word, const uint32_t* rows, int64_t n, uint64_t* out);
void EncodeKeyWordAt(const KeyBits& bits, int word, const uint64_t* rows, int64_t n, uint64_t* out);

}  // namespace zuna::internal
