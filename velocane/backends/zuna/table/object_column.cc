/*
 * Builds, takes from and converts columns whose rows hold values of several types. Each column is
 * an Arrow sparse union: one child array per member, every child as long as the column, and an
 * int8 code per row that picks the child holding its value. A union has no validity bitmap of its
 * own, so a row is missing where its chosen child is null, and the code looks for nulls there. The
 * builders prepare codes and children apart and join them with SparseUnionArray::Make. Inputs stay
 * unchanged, and a function may hand back the given column where nothing has to be done.
 */
#include "velocane/backends/zuna/table/object_column.h"

#include <algorithm>
#include <cmath>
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
  // A column without chunks has no array to return, so an empty one of its type is made. A single
  // chunk is shared without a copy; only several chunks are copied into one.
  if (column.num_chunks() == 0) return arrow::MakeEmptyArray(column.type());
  if (column.num_chunks() == 1) return column.chunk(0);
  return arrow::Concatenate(column.chunks());
}

}  // namespace

// Every integer width gives the same name, and so does every float width, so a name alone does not
// identify a member: AsOneMixedType compares name and type together. A type without a case is
// named by Arrow's own text for it.
std::string MemberNameOf(const arrow::DataType& type) {
  if (arrow::is_integer(type.id())) return kIntMember;
  if (arrow::is_floating(type.id())) return "float";
  switch (type.id()) {
    case arrow::Type::BOOL: return "bool";
    case arrow::Type::STRING: case arrow::Type::LARGE_STRING: return "str";
    case arrow::Type::BINARY: case arrow::Type::LARGE_BINARY: return "bytes";
    case arrow::Type::TIMESTAMP: return "Timestamp";
    case arrow::Type::DURATION: return "Timedelta";
    case arrow::Type::NA: return "None";
    default: return type.ToString();
  }
}

// The casts to SparseUnionArray in the functions below rest on this check. A dense union does not
// pass: its children need not be as long as the column, so a child could not be read at the row's
// own index.
bool IsMixedValues(const arrow::DataType& type) { return type.id() == arrow::Type::SPARSE_UNION; }

bool HoldsPythonObjects(const arrow::DataType& type) {
  return IsMixedValues(type) || type.id() == arrow::Type::BINARY || type.id() == arrow::Type::LARGE_BINARY;
}

// Asks each row's chosen child for a null at that row and gives all chunks as one int8 array. With
// children int [1, null] and float [null, NaN] and codes [0, 1], both rows give -1: nulls of a
// child that is not chosen do not count, and a NaN is a value of its child, not a null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingMembers(const arrow::ChunkedArray& column) {
  if (!IsMixedValues(*column.type())) return arrow::Status::Invalid("MissingMembers: not a mixed column");
  arrow::Int8Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(column.length()));
  for (const auto& chunk : column.chunks()) {
    const auto& mixed = static_cast<const arrow::SparseUnionArray&>(*chunk);
    std::vector<std::shared_ptr<arrow::Array>> members;
    // field(m) gives the child cut to the chunk's own offset and length, so `row` fits the codes
    // and the children alike, also in a sliced chunk.
    for (int m = 0; m < mixed.union_type()->num_fields(); ++m) members.push_back(mixed.field(m));
    for (int64_t row = 0; row < mixed.length(); ++row) {
      // child_id turns the row's type code into the position of its child; the two differ where
      // the type's codes do not simply count up from 0.
      const int8_t member = mixed.child_id(row);
      builder.UnsafeAppend(members[static_cast<size_t>(member)]->IsNull(row) ? member : int8_t{-1});
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto kinds, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(kinds));
}

// Decides by the member types before it reads a row: a text member that no row uses still gives
// the null pointer, so a caller has to test the pointer as well as the status. Otherwise each
// child of numbers is cast to float64 as a whole, and the codes pick one value per row into a
// single chunk.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedNumbersAsFloat64(const arrow::ChunkedArray& mixed) {
  if (!IsMixedValues(*mixed.type())) return arrow::Status::Invalid("MixedNumbersAsFloat64: not a mixed column");
  const auto& type = static_cast<const arrow::UnionType&>(*mixed.type());
  for (const auto& member : type.fields()) {
    const auto id = member->type()->id();
    const bool number = arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::NA;
    // None and pandas' NA are both members of Arrow's null type, so only the name tells them
    // apart.
    if (!number || member->name() == kNAMember) return std::shared_ptr<arrow::ChunkedArray>();
  }
  arrow::DoubleBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(mixed.length()));
  for (const auto& chunk : mixed.chunks()) {
    const auto& rows = static_cast<const arrow::SparseUnionArray&>(*chunk);
    std::vector<std::shared_ptr<arrow::Array>> members;
    for (int m = 0; m < type.num_fields(); ++m) {
      const std::shared_ptr<arrow::Array> member = rows.field(m);
      // A null child stays uncast. The row loop finds a null in each of its rows, so it never
      // reads this child as a DoubleArray.
      if (member->type()->id() == arrow::Type::NA) {
        members.push_back(member);
        continue;
      }
      // The unsafe cast lets integers past 2^53 round to a double, where a checked cast would
      // return an error.
      const auto to_double = arrow::compute::CastOptions::Unsafe(arrow::float64());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CallFunction("cast", {member}, &to_double));
      members.push_back(cast.make_array());
    }
    for (int64_t row = 0; row < rows.length(); ++row) {
      const auto& member = *members[static_cast<size_t>(rows.child_id(row))];
      if (member.IsNull(row)) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(static_cast<const arrow::DoubleArray&>(member).Value(row));
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto floats, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(floats));
}

// The two inputs become children 0 and 1 whole, and only the codes record the choice. With values
// [1, 2, 3], mask [true, null, false] and the scalar NaN, the codes are [1, 0, 0] and the rows
// read NaN, 2, 3.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedValues(
    const std::shared_ptr<arrow::ChunkedArray>& values, const arrow::Datum& take_other,
    const arrow::Datum& others, const std::vector<std::string>& names) {
  const int64_t n = values->length();
  std::shared_ptr<arrow::ChunkedArray> other_values;
  if (others.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(other_values, zuna::MakeChunkedArrayFromScalar(*others.scalar(), n));
  } else {
    other_values = others.chunked_array();
  }
  // A missing mask entry has to become false first: it would otherwise give a missing code, and
  // the type codes of a union may not be null.
  ARROW_ASSIGN_OR_RAISE(auto mask, zuna::CallFunction("coalesce", {take_other, arrow::Datum(false)}));
  ARROW_ASSIGN_OR_RAISE(auto own, OneArray(*values));
  ARROW_ASSIGN_OR_RAISE(auto put, OneArray(*other_values));
  ARROW_ASSIGN_OR_RAISE(auto codes, zuna::CallFunction("if_else", {mask, arrow::Datum(int8_t{1}),
                                                                   arrow::Datum(int8_t{0})}));
  // The shape of the codes follows the mask: an array, a single scalar that is spread over all n
  // rows, or chunks that are joined.
  std::shared_ptr<arrow::Array> code_array;
  if (codes.is_array()) {
    code_array = codes.make_array();
  } else if (codes.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(code_array, arrow::MakeArrayFromScalar(*codes.scalar(), n));
  } else {
    ARROW_ASSIGN_OR_RAISE(code_array, OneArray(*codes.chunked_array()));
  }
  ARROW_ASSIGN_OR_RAISE(auto mixed, arrow::SparseUnionArray::Make(*code_array, {own, put}, names));
  return std::make_shared<arrow::ChunkedArray>(std::move(mixed));
}

// Both checks come before the union is built, because a code outside the members would make later
// reads index past the children. A code is the member's position in the list, and the members are
// shared, not copied.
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

// Without marks this is MixedValues with two members; with marks the union of three is built here.
// A mark wins over everything else, so a marked row reads NaN even where `values` holds a value.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingAsNaN(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& as_nan) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {values}));
  const arrow::Datum nan(std::numeric_limits<double>::quiet_NaN());
  if (as_nan == nullptr) return MixedValues(values, missing, nan);
  if (as_nan->length() != values->length()) return arrow::Status::Invalid("MissingAsNaN: marks of another length");
  // Members: the values, NaN, None.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum marked, zuna::CallFunction("coalesce", {as_nan, arrow::Datum(false)}));
  // The codes are settled from the weakest rule to the strongest. For values [5, null, null] and
  // marks [false, true, null], this step gives [0, 2, 2] and the next, with the null mark read as
  // false, [0, 1, 2]: the rows 5, NaN and None.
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

namespace {

// The missing value of `marker` as a member of a mixed column: its scalar and the member's name
// (the import's); false for kOfType.
bool MissingMemberOf(MissingMarker marker, std::shared_ptr<arrow::Scalar>* missing, std::string* name) {
  // None and NA share the null type and differ by name alone, while NaN is a valid float64 value
  // and no null. For kOfType the two outputs stay untouched, so a caller has to look at the result
  // before it uses them.
  switch (marker) {
    case MissingMarker::kNone: *missing = arrow::MakeNullScalar(arrow::null()); *name = "None"; return true;
    case MissingMarker::kNA: *missing = arrow::MakeNullScalar(arrow::null()); *name = kNAMember; return true;
    case MissingMarker::kNaN:
      *missing = std::make_shared<arrow::DoubleScalar>(std::numeric_limits<double>::quiet_NaN());
      *name = "float";
      return true;
    case MissingMarker::kNaT: *missing = arrow::MakeNullScalar(arrow::timestamp(arrow::TimeUnit::NANO)); *name = "Timestamp"; return true;
    case MissingMarker::kOfType: break;
  }
  return false;
}

// A plain column whose missing values `marker` marks, as a mixed column whose missing values
// are a member of their own; the column itself where the marker is its type's own or it holds
// no missing value.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WithMissingMember(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                      MissingMarker marker) {
  std::shared_ptr<arrow::Scalar> missing;
  std::string name;
  // A column that is mixed already passes through, so a marker has no effect on it;
  // MarkMissingOfMember is the way to mark one of its members.
  if (values->null_count() == 0 || IsMixedValues(*values->type()) || !MissingMemberOf(marker, &missing, &name)) {
    return values;
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum is_missing, zuna::CallFunction("is_null", {values}));
  // The nulls of the values' own child stay in place but are no longer chosen, as those rows now
  // point to the second child. An integer column wrapped like this keeps its integer type in
  // AsOneMixedType, which turns only plain integer columns into float64.
  return MixedValues(values, is_missing, arrow::Datum(std::move(missing)), {MemberNameOf(*values->type()), name});
}

}  // namespace

// Takes row 0 for each missing position, then points those rows to a further child that is NaN
// throughout. For rows [a, b] and positions [1, null], the take gives [b, a] and the new codes
// turn the second row into NaN. From a column with rows, the extra member appears only where a
// position is missing, so two results may differ in type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TakeMixedRows(const std::shared_ptr<arrow::ChunkedArray>& mixed,
                                                                  const std::shared_ptr<arrow::ChunkedArray>& positions) {
  if (!IsMixedValues(*mixed->type())) return arrow::Status::Invalid("TakeMixedRows: not a mixed column");
  ARROW_ASSIGN_OR_RAISE(arrow::Datum filled, zuna::CallFunction("coalesce", {positions, arrow::Datum(int64_t{0})}));
  // Position 0, filled in for the missing ones, is out of range in an empty column, so this return
  // has to come before the take.
  if (mixed->length() == 0) {
    // (no row to take: every position is missing)
    ARROW_ASSIGN_OR_RAISE(auto nans, arrow::MakeArrayFromScalar(arrow::DoubleScalar(std::nan("")), positions->length()));
    ARROW_ASSIGN_OR_RAISE(auto mixed_nans, AsOneMixedType({std::make_shared<arrow::ChunkedArray>(std::move(nans))}));
    return mixed_nans.front();
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, arrow::compute::Take(arrow::Datum(mixed), filled));
  if (positions->null_count() == 0) return taken.chunked_array();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {positions}));
  // Rows and marks are each joined into one array so that one index walks both, however they were
  // chunked.
  ARROW_ASSIGN_OR_RAISE(auto rows, OneArray(*taken.chunked_array()));
  ARROW_ASSIGN_OR_RAISE(auto missing_rows, OneArray(*missing.chunked_array()));
  const auto& union_rows = static_cast<const arrow::SparseUnionArray&>(*rows);
  const auto& type = static_cast<const arrow::UnionType&>(*rows->type());
  std::vector<std::string> names;
  std::vector<int8_t> codes;
  arrow::ArrayVector children;
  // The type codes are carried over and not renumbered, because the row codes copied below still
  // refer to them.
  for (int m = 0; m < type.num_fields(); ++m) {
    names.push_back(type.field(m)->name());
    codes.push_back(type.type_codes()[static_cast<size_t>(m)]);
    children.push_back(union_rows.field(m));
  }
  // Finds the smallest code not yet in use: 2 where the codes are 0 and 1, but 1 where they are 0
  // and 2.
  int8_t code = 0;
  while (std::find(codes.begin(), codes.end(), code) != codes.end()) ++code;
  names.push_back("float");
  codes.push_back(code);
  ARROW_ASSIGN_OR_RAISE(auto nans, arrow::MakeArrayFromScalar(arrow::DoubleScalar(std::nan("")), rows->length()));
  children.push_back(std::move(nans));
  const auto& marks = static_cast<const arrow::BooleanArray&>(*missing_rows);
  arrow::Int8Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(rows->length()));
  for (int64_t row = 0; row < rows->length(); ++row) {
    builder.UnsafeAppend(marks.Value(row) ? code : union_rows.type_code(row));
  }
  ARROW_ASSIGN_OR_RAISE(auto code_array, builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::SparseUnionArray::Make(*code_array, children, names, codes));
  return std::make_shared<arrow::ChunkedArray>(std::move(out));
}

// Adds a child that holds the marker's missing value in every row and moves the null rows of
// `member` to it by changing their codes; the existing children are reused as they are. A NaN of a
// float member is not null, so it does not move.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MarkMissingOfMember(
    const std::shared_ptr<arrow::ChunkedArray>& mixed, int member, MissingMarker marker) {
  std::shared_ptr<arrow::Scalar> missing;
  std::string name;
  if (!IsMixedValues(*mixed->type()) || !MissingMemberOf(marker, &missing, &name)) return mixed;
  const auto& type = static_cast<const arrow::UnionType&>(*mixed->type());
  if (member < 0 || member >= type.num_fields()) return arrow::Status::Invalid("MarkMissingOfMember: no member ", member);
  const auto code = static_cast<int8_t>(type.num_fields());
  std::vector<std::string> names;
  std::vector<int8_t> codes;
  for (int m = 0; m < type.num_fields(); ++m) {
    names.push_back(type.field(m)->name());
    codes.push_back(static_cast<int8_t>(m));
  }
  names.push_back(name);
  codes.push_back(code);
  if (type.type_codes()[static_cast<size_t>(member)] != static_cast<int8_t>(member)) {
    return arrow::Status::Invalid("MarkMissingOfMember: type codes that are not positions");
  }
  arrow::ArrayVector chunks;
  int64_t moved = 0;
  for (const auto& chunk : mixed->chunks()) {
    const auto& rows = static_cast<const arrow::SparseUnionArray&>(*chunk);
    arrow::Int8Builder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(rows.length()));
    const std::shared_ptr<arrow::Array> own = rows.field(member);
    for (int64_t row = 0; row < rows.length(); ++row) {
      const int8_t id = rows.type_code(row);
      // The code has to name the member as well: rows of other members are commonly null in this
      // child, where nothing of theirs is stored.
      const bool moves = id == member && own->IsNull(row);
      moved += moves;
      builder.UnsafeAppend(moves ? code : id);
    }
    ARROW_ASSIGN_OR_RAISE(auto code_array, builder.Finish());
    arrow::ArrayVector children;
    for (int m = 0; m < type.num_fields(); ++m) children.push_back(rows.field(m));
    ARROW_ASSIGN_OR_RAISE(auto filler, arrow::MakeArrayFromScalar(*missing, rows.length()));
    children.push_back(std::move(filler));
    ARROW_ASSIGN_OR_RAISE(auto array, arrow::SparseUnionArray::Make(*code_array, children, names, codes));
    chunks.push_back(std::move(array));
  }
  // Where no row moved, the new chunks are dropped, so the type does not gain an unused member.
  // This also covers a column without chunks, from which the constructor below could not learn a
  // type.
  if (moved == 0) return mixed;
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks));
}

// Works in three passes: marked missing values become members, the distinct members of all columns
// are numbered, and each chunk is rebuilt with a child for every member. For an int64 column [1,
// 2] and a string column [a], int is 0 and str is 1; the first gets codes [0, 0] and a str child
// of nulls, the second code [1] and an int child of nulls.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AsOneMixedType(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& given, const std::vector<MissingMarker>& markers) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (size_t i = 0; i < given.size(); ++i) {
    // `markers` may be shorter than the columns; those past its end pass through unchanged.
    ARROW_ASSIGN_OR_RAISE(auto column,
                          WithMissingMember(given[i], i < markers.size() ? markers[i] : MissingMarker::kOfType));
    columns.push_back(std::move(column));
  }
  struct Member {
    std::string name;
    std::shared_ptr<arrow::DataType> type;
  };
  std::vector<Member> members;
  // Finds a member by name and type or adds it at the end. None and NA stay apart although their
  // types are equal, and so do int64 and uint64 although their names are.
  auto member_of = [&](const std::string& name, const std::shared_ptr<arrow::DataType>& type) -> arrow::Result<int8_t> {
    size_t member = 0;
    while (member < members.size() && !(members[member].name == name && members[member].type->Equals(*type))) ++member;
    if (member == members.size()) {
      // Codes are int8, and a new member is refused once there are 127, so the highest code given
      // out is 126.
      if (members.size() == static_cast<size_t>(std::numeric_limits<int8_t>::max())) {
        return arrow::Status::NotImplemented("too many value types for one object column");
      }
      members.push_back({name, type});
    }
    return static_cast<int8_t>(member);
  };
  // Each input's values and the member of each of its own members (one for a plain column).
  std::vector<std::shared_ptr<arrow::ChunkedArray>> inputs;
  std::vector<std::vector<int8_t>> member_maps;
  for (const auto& column : columns) {
    std::shared_ptr<arrow::ChunkedArray> input = column;
    std::vector<int8_t> map;
    // Each member of a mixed column is mapped on its own: where int, str and float are numbered 0,
    // 1 and 2, a column of str and float gets the map {1, 2}.
    if (IsMixedValues(*column->type())) {
      for (const auto& field : column->type()->fields()) {
        ARROW_ASSIGN_OR_RAISE(int8_t member, member_of(field->name(), field->type()));
        map.push_back(member);
      }
    } else {
      // The cast comes before the member is looked up, so the column enters under the name and
      // type of its float64 form.
      if (arrow::is_integer(column->type()->id()) && column->null_count() > 0) {
        // (as pandas converts them: integers past 2^53 rounded)
        ARROW_ASSIGN_OR_RAISE(arrow::Datum cast,
                              arrow::compute::Cast(column, arrow::compute::CastOptions::Unsafe(arrow::float64())));
        input = cast.chunked_array();
      }
      ARROW_ASSIGN_OR_RAISE(int8_t member, member_of(MemberNameOf(*input->type()), input->type()));
      map.push_back(member);
    }
    inputs.push_back(std::move(input));
    member_maps.push_back(std::move(map));
  }
  std::vector<std::string> names;
  arrow::FieldVector fields;
  std::vector<int8_t> codes;
  for (size_t member = 0; member < members.size(); ++member) {
    names.push_back(members[member].name);
    fields.push_back(arrow::field(members[member].name, members[member].type));
    codes.push_back(static_cast<int8_t>(member));
  }
  const auto type = arrow::sparse_union(fields, codes);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> mixed;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto& map = member_maps[i];
    const bool is_mixed = IsMixedValues(*inputs[i]->type());
    arrow::ArrayVector chunks;
    for (const auto& chunk : inputs[i]->chunks()) {
      const int64_t n = chunk->length();
      arrow::ArrayVector children;
      for (size_t member = 0; member < members.size(); ++member) {
        std::shared_ptr<arrow::Array> child;
        for (size_t own = 0; own < map.size() && child == nullptr; ++own) {
          if (map[own] != static_cast<int8_t>(member)) continue;
          child = is_mixed ? static_cast<const arrow::SparseUnionArray&>(*chunk).field(static_cast<int>(own)) : chunk;
        }
        // A sparse union needs every child at full length, so a member this column lacks is filled
        // with nulls that no code points to.
        if (child == nullptr) {
          ARROW_ASSIGN_OR_RAISE(child, arrow::MakeArrayOfNull(members[member].type, n));
        }
        children.push_back(std::move(child));
      }
      arrow::Int8Builder builder;
      ARROW_RETURN_NOT_OK(builder.Reserve(n));
      if (is_mixed) {
        const auto& own = static_cast<const arrow::SparseUnionArray&>(*chunk);
        // Each row's choice of child is translated from the input's numbering to the common one.
        for (int64_t k = 0; k < n; ++k) builder.UnsafeAppend(map[static_cast<size_t>(own.child_id(k))]);
      } else {
        for (int64_t k = 0; k < n; ++k) builder.UnsafeAppend(map[0]);
      }
      ARROW_ASSIGN_OR_RAISE(auto code_array, builder.Finish());
      ARROW_ASSIGN_OR_RAISE(auto array, arrow::SparseUnionArray::Make(*code_array, children, names, codes));
      chunks.push_back(std::move(array));
    }
    // The type is passed along because an input without chunks leaves no array to take it from.
    mixed.push_back(std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
  }
  return mixed;
}

}  // namespace zunabe
