// Small helpers of the column tests: columns from JSON, chunk layouts, a pinned pool
// capacity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/cast.h>
#include <arrow/json/from_string.h>
#include <arrow/util/thread_pool.h>

namespace zuna::testing {

inline std::shared_ptr<arrow::Array> ArrayFromJSON(const std::shared_ptr<arrow::DataType>& type,
                                                   const std::string& json) {
  auto array = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(array.ok()) << array.status().ToString();
  return array.ok() ? *array : nullptr;
}

inline std::shared_ptr<arrow::ChunkedArray> ChunkedFromJSON(
    const std::shared_ptr<arrow::DataType>& type, const std::vector<std::string>& chunks) {
  arrow::ArrayVector arrays;
  for (const auto& json : chunks) arrays.push_back(ArrayFromJSON(type, json));
  return std::make_shared<arrow::ChunkedArray>(std::move(arrays), type);
}

inline std::vector<int64_t> ChunkLengths(const arrow::ChunkedArray& column) {
  std::vector<int64_t> lengths;
  for (const auto& chunk : column.chunks()) lengths.push_back(chunk->length());
  return lengths;
}

// The same values, whatever the chunking.
inline void ExpectSameValues(const arrow::ChunkedArray& got, const arrow::ChunkedArray& want) {
  EXPECT_TRUE(got.type()->Equals(*want.type())) << got.type()->ToString();
  EXPECT_TRUE(got.Equals(want)) << got.ToString() << "\nvs\n" << want.ToString();
}

// The column cast to `type` by Arrow's cast.
inline std::shared_ptr<arrow::ChunkedArray> Cast(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                 const std::shared_ptr<arrow::DataType>& type) {
  auto cast = arrow::compute::Cast(column, type);
  EXPECT_TRUE(cast.ok()) << cast.status().ToString();
  return cast->chunked_array();
}

// The column dictionary-encoded by Arrow.
inline std::shared_ptr<arrow::ChunkedArray> Encoded(const std::shared_ptr<arrow::ChunkedArray>& column) {
  auto encoded = arrow::compute::DictionaryEncode(column);
  EXPECT_TRUE(encoded.ok()) << encoded.status().ToString();
  return encoded->chunked_array();
}

// Pins the CPU pool's capacity for a scope and restores it afterwards.
class ScopedPoolCapacity {
 public:
  explicit ScopedPoolCapacity(int capacity) : saved_(arrow::GetCpuThreadPoolCapacity()) {
    EXPECT_TRUE(arrow::SetCpuThreadPoolCapacity(capacity).ok());
  }
  ~ScopedPoolCapacity() { EXPECT_TRUE(arrow::SetCpuThreadPoolCapacity(saved_).ok()); }
  ScopedPoolCapacity(const ScopedPoolCapacity&) = delete;
  ScopedPoolCapacity& operator=(const ScopedPoolCapacity&) = delete;

 private:
  int saved_;
};

// The capacities at which slice geometry is checked.
inline const std::vector<int> kCapacities = {1, 2, 4, 8};

}  // namespace zuna::testing

// `lhs` = the value of the arrow::Result `expr`, or a failed assertion with its status.
#ifndef ASSERT_OK_AND_ASSIGN
#define ZUNA_TEST_CONCAT_INNER(a, b) a##b
#define ZUNA_TEST_CONCAT(a, b) ZUNA_TEST_CONCAT_INNER(a, b)
#define ASSERT_OK_AND_ASSIGN(lhs, expr)                                                  \
  auto ZUNA_TEST_CONCAT(result_, __LINE__) = (expr);                                   \
  ASSERT_TRUE(ZUNA_TEST_CONCAT(result_, __LINE__).ok())                                \
      << ZUNA_TEST_CONCAT(result_, __LINE__).status().ToString();                      \
  lhs = *std::move(ZUNA_TEST_CONCAT(result_, __LINE__))
#endif
