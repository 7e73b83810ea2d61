// Fixtures of the backend's tests: columns from JSON text and labels from strings.
#ifndef VELOCANE_BACKENDS_ZUNA_TESTS_TEST_UTIL_H_
#define VELOCANE_BACKENDS_ZUNA_TESTS_TEST_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/lib/column_name.h"

namespace zunabe::testing {

// Each string is the JSON list of one chunk, so {"[1]", "[2, 3]"} gives two chunks and three
// values. The check comes before the dereference so that Arrow's message is printed, since
// dereferencing a failed Result ends the process.
inline std::shared_ptr<arrow::ChunkedArray> Chunked(const std::shared_ptr<arrow::DataType>& type,
                                                    const std::vector<std::string>& chunks) {
  auto array = arrow::json::ChunkedArrayFromJSONString(type, chunks);
  EXPECT_TRUE(array.ok()) << array.status().ToString();
  return *array;
}

inline std::shared_ptr<arrow::Array> Array(const std::shared_ptr<arrow::DataType>& type,
                                           const std::string& json) {
  auto array = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(array.ok()) << array.status().ToString();
  return *array;
}

// 'a'
inline std::shared_ptr<velocane::ColumnName> Name(const std::string& text) {
  return velocane::ColumnName::Single(text);
}

// ['a', 'x']
inline std::shared_ptr<velocane::ColumnName> Multi(const std::vector<std::string>& levels) {
  return velocane::ColumnName::MultiFromStrings(levels);
}

// ('a', 'x') as one single-level label.
inline std::shared_ptr<velocane::ColumnName> Tuple(const std::vector<std::string>& members) {
  // Members become string scalars first, since a tuple label is built from scalars, not from plain
  // strings.
  std::vector<std::shared_ptr<velocane::Scalar>> scalars;
  for (const auto& m : members) scalars.push_back(std::make_shared<velocane::StringScalar>(m));
  return velocane::ColumnName::SingleFromScalars(scalars);
}

// The chunk layout is kept as given, so a test can choose where chunks begin and end.
inline std::shared_ptr<Column> Col(const std::shared_ptr<velocane::ColumnName>& name,
                                   const std::shared_ptr<arrow::DataType>& type,
                                   const std::vector<std::string>& chunks) {
  return ChunkedArrayColumn::Make(name, Chunked(type, chunks));
}

inline std::shared_ptr<Column> Int64Col(const std::string& name, const std::string& json) {
  return Col(Name(name), arrow::int64(), {json});
}

// Joins the chunks in order, so the result does not depend on the chunk layout. Validity is not
// looked at: use it on arrays without nulls, as the value under a null slot means nothing.
inline std::vector<int64_t> Int64Values(const std::shared_ptr<arrow::ChunkedArray>& array) {
  std::vector<int64_t> values;
  for (const auto& chunk : array->chunks()) {
    // An unchecked cast, so the array must be of type int64.
    const auto& typed = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < typed.length(); ++i) values.push_back(typed.Value(i));
  }
  return values;
}

}  // namespace zunabe::testing

// Declares lhs in the caller's scope, so it must be a plain identifier: it is also pasted into the
// name of the temporary. The macro expands to several statements and cannot be the body of an if
// without braces. A failure returns from the enclosing function, which must therefore return void.
#define ASSERT_OK_AND_ASSIGN_ZB(lhs, expr)                          \
  auto lhs##_result = (expr);                                       \
  ASSERT_TRUE(lhs##_result.ok()) << lhs##_result.status().ToString(); \
  auto lhs = *std::move(lhs##_result)

#endif  // VELOCANE_BACKENDS_ZUNA_TESTS_TEST_UTIL_H_
