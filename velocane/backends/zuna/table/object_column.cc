#include "velocane/backends/zuna/table/object_column.h"

#include <limits>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

// The column as one array: a union is built from whole arrays.
arrow::Result<std::shared_ptr<arrow::Array>> OneArray(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 0) return arrow::MakeEmptyArray(column.type());
  if (column.num_chunks() == 1) return column.chunk(0);
  return arrow::Concatenate(column.chunks());
}

}  // namespace

bool IsMixedValues(const arrow::DataType& type) { return type.id() == arrow::Type::SPARSE_UNION; }

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedValues(
    const std::shared_ptr<arrow::ChunkedArray>& values, const arrow::Datum& take_other,
    const arrow::Datum& others) {
  const int64_t n = values->length();
  std::shared_ptr<arrow::ChunkedArray> other_values;
  if (others.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(other_values, zuna::MakeChunkedArrayFromScalar(*others.scalar(), n));
  } else {
    other_values = others.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(auto mask, zuna::CallFunction("coalesce", {take_other, arrow::Datum(false)}));
  ARROW_ASSIGN_OR_RAISE(auto own, OneArray(*values));
  ARROW_ASSIGN_OR_RAISE(auto put, OneArray(*other_values));
  ARROW_ASSIGN_OR_RAISE(auto codes, zuna::CallFunction("if_else", {mask, arrow::Datum(int8_t{1}),
                                                                   arrow::Datum(int8_t{0})}));
  std::shared_ptr<arrow::Array> code_array;
  if (codes.is_array()) {
    code_array = codes.make_array();
  } else if (codes.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(code_array, arrow::MakeArrayFromScalar(*codes.scalar(), n));
  } else {
    ARROW_ASSIGN_OR_RAISE(code_array, OneArray(*codes.chunked_array()));
  }
  ARROW_ASSIGN_OR_RAISE(auto mixed, arrow::SparseUnionArray::Make(*code_array, {own, put}));
  return std::make_shared<arrow::ChunkedArray>(std::move(mixed));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedRows(
    const std::vector<std::shared_ptr<arrow::Array>>& members, const std::vector<int8_t>& codes) {
  const auto n = static_cast<int64_t>(codes.size());
  for (const auto& member : members) {
    if (member->length() != n) return arrow::Status::Invalid("MixedRows: members of another length");
  }
  for (int8_t code : codes) {
    if (code < 0 || static_cast<size_t>(code) >= members.size()) {
      return arrow::Status::Invalid("MixedRows: a code without member");
    }
  }
  arrow::Int8Builder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(codes));
  ARROW_ASSIGN_OR_RAISE(auto code_array, builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto mixed, arrow::SparseUnionArray::Make(*code_array, members));
  return std::make_shared<arrow::ChunkedArray>(std::move(mixed));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingAsNaN(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& as_nan) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {values}));
  const arrow::Datum nan(std::numeric_limits<double>::quiet_NaN());
  if (as_nan == nullptr) return MixedValues(values, missing, nan);
  if (as_nan->length() != values->length()) return arrow::Status::Invalid("MissingAsNaN: marks of another length");
  // Members: the values, NaN, None.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum marked, zuna::CallFunction("coalesce", {as_nan, arrow::Datum(false)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum none_or_own, zuna::CallFunction("if_else", {missing, arrow::Datum(int8_t{2}),
                                                                                 arrow::Datum(int8_t{0})}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum codes, zuna::CallFunction("if_else", {marked, arrow::Datum(int8_t{1}), none_or_own}));
  const int64_t n = values->length();
  ARROW_ASSIGN_OR_RAISE(auto own, OneArray(*values));
  ARROW_ASSIGN_OR_RAISE(auto nans, arrow::MakeArrayFromScalar(*nan.scalar(), n));
  ARROW_ASSIGN_OR_RAISE(auto nones, arrow::MakeArrayOfNull(arrow::null(), n));
  ARROW_ASSIGN_OR_RAISE(auto code_array, OneArray(*codes.chunked_array()));
  ARROW_ASSIGN_OR_RAISE(auto mixed, arrow::SparseUnionArray::Make(*code_array, {own, nans, nones}));
  return std::make_shared<arrow::ChunkedArray>(std::move(mixed));
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AsOneMixedType(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> inputs;
  arrow::DataTypeVector types;
  std::vector<int8_t> member_of;
  for (const auto& column : columns) {
    if (IsMixedValues(*column->type())) {
      return arrow::Status::NotImplemented("can not concatenate an object column of mixed values");
    }
    std::shared_ptr<arrow::ChunkedArray> input = column;
    if (arrow::is_integer(column->type()->id()) && column->null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, arrow::compute::Cast(column, arrow::float64()));
      input = cast.chunked_array();
    }
    size_t member = 0;
    while (member < types.size() && !types[member]->Equals(*input->type())) ++member;
    if (member == types.size()) {
      if (types.size() == std::numeric_limits<int8_t>::max()) {
        return arrow::Status::NotImplemented("too many value types for one object column");
      }
      types.push_back(input->type());
    }
    member_of.push_back(static_cast<int8_t>(member));
    inputs.push_back(std::move(input));
  }
  std::vector<std::string> names;
  std::vector<int8_t> codes;
  for (size_t member = 0; member < types.size(); ++member) {
    names.push_back(std::to_string(member));
    codes.push_back(static_cast<int8_t>(member));
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> mixed;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int64_t n = inputs[i]->length();
    arrow::ArrayVector children;
    for (size_t member = 0; member < types.size(); ++member) {
      if (static_cast<int8_t>(member) == member_of[i]) {
        ARROW_ASSIGN_OR_RAISE(auto own, OneArray(*inputs[i]));
        children.push_back(std::move(own));
      } else {
        ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayOfNull(types[member], n));
        children.push_back(std::move(none));
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto code_array,
                          arrow::MakeArrayFromScalar(arrow::Int8Scalar(member_of[i]), n));
    ARROW_ASSIGN_OR_RAISE(auto array,
                          arrow::SparseUnionArray::Make(*code_array, children, names, codes));
    mixed.push_back(std::make_shared<arrow::ChunkedArray>(std::move(array)));
  }
  return mixed;
}

}  // namespace zunabe
