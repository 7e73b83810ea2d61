// The stable row order of packed sort keys (key_bits.h) by a parallel radix sort of
// (key word, row number) pairs; no other column is touched.
//
// Slices of rows, one per pool thread, encode word 0 and count its top 16 bits. The counts
// cut the key domain into partitions of about equal row counts, several per thread; every
// slice then moves its pairs into the partitions (slices in row order, so equal keys keep
// it). Each partition is a pool task: a least-significant-digit radix sort over the bits
// its keys span, then, for packed keys of more than one word, runs of equal words sorted
// by the next word in turn.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/array.h>
#include <arrow/result.h>

#include "zuna/src/zuna/sort/key_bits.h"

namespace zuna::internal {

// The row order of `rows` rows by `bits`: uint32 positions below 2^32 rows, else uint64.
arrow::Result<std::shared_ptr<arrow::Array>> SortRowsByKeyBits(const KeyBits& bits, int64_t rows, bool use_threads);

}  // namespace zuna::internal
