// Short builders of scalars, names and metadata for the table-model tests.
#ifndef VELOCANE_LIB_TESTS_TEST_NAMES_H_
#define VELOCANE_LIB_TESTS_TEST_NAMES_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"

namespace velocane::testing {

inline std::shared_ptr<Scalar> Str(const std::string& s) { return std::make_shared<StringScalar>(s); }
inline std::shared_ptr<Scalar> I64(int64_t v) { return std::make_shared<I64Scalar>(v); }
inline std::shared_ptr<Scalar> F64(double v) { return std::make_shared<F64Scalar>(v); }

// 'a'
inline std::shared_ptr<ColumnName> N(const std::string& s) { return ColumnName::Single(s); }
// ['a', 'b']
inline std::shared_ptr<ColumnName> M(std::initializer_list<std::string> levels) {
  // Each string becomes a level of its own, whereas `T` puts all its strings into one level as a
  // tuple.
  return ColumnName::MultiFromStrings(std::vector<std::string>(levels));
}
// ('a', 'b')
inline std::shared_ptr<ColumnName> T(std::initializer_list<std::string> elements) {
  std::vector<std::shared_ptr<Scalar>> scalars;
  // The elements are wrapped as string scalars in the order given, so T({"a", "b"}) is the single
  // name ('a', 'b').
  for (const auto& e : elements) scalars.push_back(Str(e));
  return ColumnName::SingleFromScalars(scalars);
}

inline std::vector<std::shared_ptr<ColumnName>> Names(
    std::initializer_list<std::shared_ptr<ColumnName>> names) {
  // Lets a test write a braced list where a vector is needed. The pointers are copied, so the
  // vector shares the name objects with the caller.
  return names;
}

inline Metadata::Columns Cols(const std::vector<std::shared_ptr<ColumnName>>& names) {
  Metadata::Columns columns;
  // Each call makes new column objects, but they are built from the caller's name pointers. A null
  // name is passed on unchanged.
  for (const auto& name : names) columns.push_back(std::make_shared<ColumnMetadata>(name));
  return columns;
}

// A table of the given data and index columns; one unnamed index level and an unnamed
// single-level column index unless given.
inline std::shared_ptr<Metadata> Meta(const std::vector<std::shared_ptr<ColumnName>>& data,
                                      std::vector<std::shared_ptr<ColumnName>> index = {},
                                      std::shared_ptr<ColumnName> column_index_names = nullptr) {
  // An empty list stands for the default, so this builder cannot make a table without index
  // levels. The parameter is taken by value because the default is added to it.
  if (index.empty()) index.push_back(ColumnName::None());
  if (!column_index_names) column_index_names = ColumnName::None();
  // The last argument is worked out after the default was filled in: no index given means one
  // level and false, two given levels mean true.
  return std::make_shared<Metadata>(Cols(data), Cols(index), column_index_names, index.size() > 1);
}

inline std::vector<std::string> Texts(const std::vector<std::shared_ptr<ColumnName>>& names) {
  std::vector<std::string> texts;
  // A null name gets a visible text, so a comparison shows it as a mismatch and does not
  // dereference it.
  for (const auto& name : names) texts.push_back(name ? name->ToString() : "<null>");
  return texts;
}

inline std::vector<std::string> Texts(const Metadata::Columns& columns) {
  return Texts(MakeColumnNameVector(columns));
}

}  // namespace velocane::testing

#endif  // VELOCANE_LIB_TESTS_TEST_NAMES_H_
