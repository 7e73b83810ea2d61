#include "velocane/backends/zuna/relational/concat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/pandas/pandas_astype.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/error_wording.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/lib/column_name_compare.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

using velocane::ColumnName;
using velocane::Scalar;

// One input of an output column: a table's column, or (column null) `rows` missing values for
// a label the table lacks.
struct Piece {
  std::shared_ptr<Column> column;
  int64_t rows = 0;

  int64_t Length() const { return column != nullptr ? column->Length() : rows; }
};

// One output column in the making.
struct ConcatColumns {
  std::vector<Piece> pieces;
  std::shared_ptr<ColumnName> name;
};

// The running common type of one output column; a dictionary type carries the categories
// every stacked column shares.
struct TypeReductionHelper {
  std::shared_ptr<arrow::DataType> type = arrow::null();
  std::shared_ptr<arrow::Array> dictionary;
  bool nullable = false;  // a nullable dtype is among the reduced columns' (for its name)
};

std::shared_ptr<arrow::DataType> ValueType(const std::shared_ptr<arrow::DataType>& type) {
  if (type->id() != arrow::Type::DICTIONARY) return type;
  return static_cast<const arrow::DictionaryType&>(*type).value_type();
}

// What a column offers to the reduction: its type, or for a dictionary column whose chunks
// share one dictionary that type with the dictionary; other dictionary columns (also one
// without chunks) offer their value type.
arrow::Result<TypeReductionHelper> Candidate(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto array, column.ToChunkedArray());
  const auto& type = array->type();
  if (type->id() != arrow::Type::DICTIONARY) return TypeReductionHelper{type, nullptr, column.IsNullableDtype()};
  if (array->num_chunks() == 0 || !zuna::IsIdenticalDictionary(array)) {
    return TypeReductionHelper{ValueType(type), nullptr};
  }
  return TypeReductionHelper{type, static_cast<const arrow::DictionaryArray&>(*array->chunk(0)).dictionary()};
}

// Whether two categoricals of one dictionary type hold one dtype as pandas compares them: the
// same categories, in any order where they are unordered.
bool SameCategories(const TypeReductionHelper& a, const TypeReductionHelper& b) {
  if (a.dictionary == nullptr || b.dictionary == nullptr) return a.dictionary == b.dictionary;
  if (a.dictionary->Equals(*b.dictionary)) return true;
  if (static_cast<const arrow::DictionaryType&>(*a.type).ordered() || a.dictionary->length() != b.dictionary->length()) {
    return false;
  }
  arrow::compute::SetLookupOptions lookup(a.dictionary);
  auto positions = zuna::CallFunction("index_in", {b.dictionary}, &lookup);
  return positions.ok() && positions->make_array()->null_count() == 0;
}

// A categorical's codes recoded to the categories of `running` (the same categories, in
// another order).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> InCategoriesOf(const std::shared_ptr<arrow::ChunkedArray>& array,
                                                                   const TypeReductionHelper& running) {
  arrow::ArrayVector chunks;
  for (const auto& chunk : array->chunks()) {
    const auto& categorical = static_cast<const arrow::DictionaryArray&>(*chunk);
    if (categorical.dictionary()->Equals(*running.dictionary)) {
      chunks.push_back(chunk);
      continue;
    }
    arrow::compute::SetLookupOptions lookup(running.dictionary);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum moved, zuna::CallFunction("index_in", {categorical.dictionary()}, &lookup));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum codes, arrow::compute::Take(moved, categorical.indices()));
    const auto& type = static_cast<const arrow::DictionaryType&>(*running.type);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum indices, arrow::compute::Cast(codes, type.index_type()));
    ARROW_ASSIGN_OR_RAISE(auto recoded,
                          arrow::DictionaryArray::FromArrays(running.type, indices.make_array(), running.dictionary));
    chunks.push_back(std::move(recoded));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), running.type);
}

// pandas' name of the dtype a reduction stands for: a nullable dtype's where one took part.
std::string DtypeNameOf(const TypeReductionHelper& helper) {
  const auto id = helper.type->id();
  if (helper.nullable && (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL)) {
    return NullableDtypeNameOf(*helper.type);
  }
  return PandasDtypeName(*helper.type);
}

arrow::Status Reduce(TypeReductionHelper& running, const TypeReductionHelper& candidate) {
  if (running.type->id() == arrow::Type::NA) {
    running = candidate;
    return arrow::Status::OK();
  }
  if (running.type->Equals(*candidate.type, false)) {
    const bool dictionary = running.type->id() == arrow::Type::DICTIONARY;
    if (!dictionary || SameCategories(running, candidate)) {
      running.nullable = running.nullable || candidate.nullable;
      return arrow::Status::OK();
    }
  }
  auto reduced = zuna::ReduceDataTypes({ValueType(running.type), ValueType(candidate.type)});
  if (!reduced.ok()) {
    // pandas stacks such columns as objects of both kinds, which no column here holds: refused,
    // naming the two dtypes as pandas does.
    return arrow::Status::NotImplemented("can not concatenate ", DtypeNameOf(running), " and ",
                                         DtypeNameOf(candidate));
  }
  running.type = *std::move(reduced);
  running.dictionary = nullptr;
  running.nullable = running.nullable || candidate.nullable;
  return arrow::Status::OK();
}

// Times or durations of a coarser unit than the stacked column's must fit it after the
// conversion, as pandas checks: its OutOfBoundsDatetime or OutOfBoundsTimedelta otherwise.
arrow::Status CheckUnitFits(const arrow::ChunkedArray& values, const arrow::DataType& to) {
  const auto& from = *values.type();
  if (from.id() == arrow::Type::DICTIONARY) {
    // A categorical's categories are converted: pandas names the two dtypes where one does not fit.
    for (const auto& chunk : values.chunks()) {
      const auto& categories = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
      if (!CheckUnitFits(arrow::ChunkedArray(categories), to).ok()) {
        return arrow::Status::Invalid("ValueError: Cannot cast ", PandasDtypeName(*categories->type()),
                                      " dtype to ", PandasDtypeName(to));
      }
    }
    return arrow::Status::OK();
  }
  if (from.id() != to.id()) return arrow::Status::OK();
  if (from.id() == arrow::Type::TIMESTAMP) {
    return CheckTimesFit(values, static_cast<const arrow::TimestampType&>(from),
                         static_cast<const arrow::TimestampType&>(to).unit());
  }
  if (from.id() != arrow::Type::DURATION) return arrow::Status::OK();
  return CheckDurationsFit(values, static_cast<const arrow::DurationType&>(from),
                           static_cast<const arrow::DurationType&>(to).unit());
}

// `rows` missing values of the reduced type (a dictionary type keeps its categories).
arrow::Result<std::shared_ptr<arrow::Array>> Filler(const TypeReductionHelper& running, int64_t rows) {
  if (running.type->id() != arrow::Type::DICTIONARY) return arrow::MakeArrayOfNull(running.type, rows);
  const auto& type = static_cast<const arrow::DictionaryType&>(*running.type);
  ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeArrayOfNull(type.index_type(), rows));
  return arrow::DictionaryArray::FromArrays(running.type, indices, running.dictionary);
}

// pandas' stacked dtype of a frame's column leaves out the columns that hold nothing but
// missing values (or no rows) where their missing values fit the others' dtype: an all-NaN
// float column beside a categorical stays categorical. Integers and booleans hold no missing
// value, so they always count; the same dtype everywhere needs no rule.
bool HoldsOnlyMissing(const Piece& piece) {
  if (piece.column == nullptr) return true;
  const Column& column = *piece.column;
  const auto id = column.Type()->id();
  if ((arrow::is_integer(id) || id == arrow::Type::BOOL) && !column.IsNullableDtype()) return false;
  return column.NullCount() == column.Length();
}

// Whether a column of `type` is pandas' object column of texts or of None.
bool IsObjectsOfText(const arrow::DataType& type, bool nullable) {
  const auto id = type.id();
  return !nullable && (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::NA);
}

// The marker of the missing values that replace a column's own in an object column: pandas
// keeps None where the column held objects of None, else makes NaN.
MissingMarker ReplacedMissingMarker(const Piece& piece) {
  if (piece.column == nullptr) return MissingMarker::kNaN;
  const Column& column = *piece.column;
  const auto id = column.Type()->id();
  if (!IsObjectsOfText(*column.Type(), column.IsNullableDtype())) return MissingMarker::kNaN;
  if (column.missing != MissingMarker::kOfType) return column.missing;
  return id == arrow::Type::NA ? MissingMarker::kNone : MissingMarker::kNaN;
}

// Whether the missing values of `column` may become missing values of the stacked type, as
// pandas allows: NaN fits every dtype; pandas' NA every dtype but times and durations; NaT of
// naive times fits times, objects and categories of texts or times; NaT of durations fits
// durations, objects and categories of texts; NaT of zoned times fits its own dtype only.
// `stacked_objects`: the stacked columns are of pandas' object dtype, whatever values they hold.
bool MissingFits(const Column& column, const TypeReductionHelper& stacked, bool stacked_nullable,
                 bool stacked_objects) {
  const auto& target = *stacked.type;
  const auto target_value = ValueType(stacked.type);
  const bool objects = stacked_objects || IsObjectsOfText(target, stacked_nullable) ||
                       (target.id() == arrow::Type::DICTIONARY && IsObjectsOfText(*target_value, false));
  const auto& type = *column.Type();
  if (type.id() == arrow::Type::TIMESTAMP) {
    const auto& times = static_cast<const arrow::TimestampType&>(type);
    if (!times.timezone().empty()) return type.Equals(target);
    return objects || (target_value->id() == arrow::Type::TIMESTAMP &&
                       static_cast<const arrow::TimestampType&>(*target_value).timezone().empty());
  }
  if (type.id() == arrow::Type::DURATION) return objects || target.id() == arrow::Type::DURATION;
  if (column.IsNullableDtype()) return target.id() != arrow::Type::TIMESTAMP && target.id() != arrow::Type::DURATION;
  return true;
}

// The stacked type of one output column, and which pieces take missing values of it instead of
// their own.
enum class StackRule : uint8_t { kFrameColumn, kSeries, kIndex };

struct StackedType {
  TypeReductionHelper type;
  std::vector<bool> made_missing;
  std::vector<std::shared_ptr<Column>> deciding;  // the columns whose dtypes made it
};

// Whether two columns have one dtype: one type, both nullable or neither, one set of categories.
bool SameDtype(const Column& a, const TypeReductionHelper& a_type, const Column& b,
               const TypeReductionHelper& b_type) {
  if (!a_type.type->Equals(*b_type.type, false) || a.IsNullableDtype() != b.IsNullableDtype()) return false;
  return a_type.dictionary == nullptr || b_type.dictionary == nullptr || SameCategories(a_type, b_type);
}

bool IsExtensionDtype(const Column& column) {
  return column.IsNullableDtype() || column.Type()->id() == arrow::Type::DICTIONARY;
}

arrow::Result<StackedType> ReduceStackedType(const std::vector<Piece>& pieces, StackRule rule) {
  const size_t n = pieces.size();
  StackedType out;
  out.made_missing.assign(n, false);
  std::vector<TypeReductionHelper> candidates(n);
  std::vector<bool> counts(n, false), only_missing(n, false);
  // An index's empty pieces take no part.
  const bool skip_empty = rule == StackRule::kIndex;
  bool any_absent = false, any_values = false;
  int first = -1;
  bool same = true;
  for (size_t i = 0; i < n; ++i) {
    const Piece& piece = pieces[i];
    if (piece.column == nullptr) {
      any_absent = true;
      continue;
    }
    if (skip_empty && piece.Length() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(candidates[i], Candidate(*piece.column));
    counts[i] = true;
    only_missing[i] = rule == StackRule::kFrameColumn && HoldsOnlyMissing(piece);
    any_values = any_values || !only_missing[i];
    if (first < 0) {
      first = static_cast<int>(i);
    } else {
      same = same && SameDtype(*pieces[first].column, candidates[first], *piece.column, candidates[i]);
    }
  }
  // pandas' objects of None count as objects where they count beside other columns.
  const bool all_none = std::all_of(candidates.begin(), candidates.end(), [](const TypeReductionHelper& candidate) {
    return candidate.type->id() == arrow::Type::NA;
  });
  for (auto& candidate : candidates) {
    if (!all_none && candidate.type->id() == arrow::Type::NA) candidate.type = arrow::utf8();
  }
  // Extension dtypes stacked with their own or with nullable integers or booleans (after the
  // first) are stacked by their common dtype, missing values or not, as pandas does.
  if (!any_absent && first >= 0 && rule == StackRule::kFrameColumn && IsExtensionDtype(*pieces[first].column)) {
    bool uniform = true;
    for (size_t i = first + 1; i < n && uniform; ++i) {
      if (!counts[i]) continue;
      const Column& column = *pieces[i].column;
      const auto id = column.Type()->id();
      uniform = IsExtensionDtype(column) &&
                (SameDtype(*pieces[first].column, candidates[first], column, candidates[i]) ||
                 (column.IsNullableDtype() && (arrow::is_integer(id) || id == arrow::Type::BOOL)));
    }
    same = same || uniform;
  }
  // The columns that hold values decide the type (all of them where none does); the others take
  // missing values of it where theirs fit, and count as well where they do not.
  std::vector<std::shared_ptr<Column>>& deciding = out.deciding;
  for (size_t i = 0; i < n; ++i) {
    if (!counts[i] || (only_missing[i] && any_values && !same)) continue;
    ARROW_RETURN_NOT_OK(Reduce(out.type, candidates[i]));
    deciding.push_back(pieces[i].column);
  }
  if ((same && !any_absent) || rule != StackRule::kFrameColumn) return out;
  const bool nullable = StacksToNullableDtype(deciding, *out.type.type);
  const auto id = out.type.type->id();
  // Integers and booleans with no label missing are stacked as they are, with every column
  // (not those of pandas' object dtype, which keeps objects).
  const bool objects = AnyObjectDtype(deciding);
  const bool replaces = any_absent || nullable || objects || !(arrow::is_integer(id) || id == arrow::Type::BOOL);
  for (size_t i = 0; i < n; ++i) {
    if (!counts[i] || !only_missing[i]) continue;
    if (replaces && MissingFits(*pieces[i].column, out.type, nullable, objects)) {
      out.made_missing[i] = true;
    } else if (any_values && !same) {
      ARROW_RETURN_NOT_OK(Reduce(out.type, candidates[i]));
    }
  }
  return out;
}

bool IsEmptyRange(const Piece& piece) {
  return piece.column != nullptr && piece.Length() == 0 &&
         std::dynamic_pointer_cast<RangeColumn>(piece.column) != nullptr;
}

// Pieces of which one holds mixed values stack into one object column of mixed values; a piece
// without the column gives NaN, as in pandas' object column.
arrow::Result<std::shared_ptr<Column>> ConcatMixedColumns(const std::vector<Piece>& pieces,
                                                          const std::shared_ptr<ColumnName>& name, bool frame_rule) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays;
  std::vector<MissingMarker> markers;
  // Beside pandas' string dtype, its nullable dtypes keep their NA beside values, or where every
  // piece is of one.
  const bool texts = std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
    return piece.column != nullptr && piece.column->IsNullableDtype() && arrow::is_string(piece.column->Type()->id());
  });
  const bool nullable_keep_own = texts && (std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
    return piece.Length() > 0 && !HoldsOnlyMissing(piece);
  }) || std::all_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
    return piece.column != nullptr ? piece.column->IsNullableDtype() : piece.Length() == 0;
  }));
  // (beside texts of the string dtype among values, a frame's column of NaT only keeps its NaT)
  const bool texts_beside_values = texts && std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
    return piece.Length() > 0 && !HoldsOnlyMissing(piece);
  });
  for (const Piece& piece : pieces) {
    if (piece.Length() == 0) continue;
    if (piece.column == nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto nan, arrow::MakeArrayFromScalar(arrow::DoubleScalar(std::nan("")), piece.rows));
      arrays.push_back(std::make_shared<arrow::ChunkedArray>(std::move(nan)));
      markers.push_back(MissingMarker::kOfType);
    } else {
      ARROW_ASSIGN_OR_RAISE(auto array, piece.column->ToChunkedArray());
      arrays.push_back(std::move(array));
      // In a frame, a column of missing values only takes the object column's missing values
      // (zoned times keep their own dtype, and so their NaT; nullable dtypes their NA as above).
      const auto& type = *piece.column->Type();
      const bool zoned = type.id() == arrow::Type::TIMESTAMP &&
                         !static_cast<const arrow::TimestampType&>(type).timezone().empty();
      const bool times = type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION;
      const bool own = zoned || (nullable_keep_own && piece.column->IsNullableDtype()) || (texts_beside_values && times);
      markers.push_back(frame_rule && HoldsOnlyMissing(piece) && !own ? ReplacedMissingMarker(piece)
                                                                         : piece.column->MissingAmongObjects());
    }
  }
  if (arrays.empty()) return pieces.front().column;
  ARROW_ASSIGN_OR_RAISE(arrays, AsOneMixedType(arrays, markers));
  arrow::ArrayVector chunks;
  for (const auto& array : arrays) chunks.insert(chunks.end(), array->chunks().begin(), array->chunks().end());
  return ChunkedArrayColumn::Make(name, std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrays.front()->type()));
}

}  // namespace

bool StacksToNullableDtype(const std::vector<std::shared_ptr<Column>>& pieces, const arrow::DataType& type) {
  if (pieces.empty() || !HasNullableDtype(type)) return false;
  if (arrow::is_base_binary_like(type.id()) || type.id() == arrow::Type::STRING_VIEW) {
    return std::all_of(pieces.begin(), pieces.end(),
                       [](const std::shared_ptr<Column>& column) { return column->IsNullableDtype(); });
  }
  return AnyNullableDtype(pieces);
}

namespace {

// Whether numbers, booleans, times or durations held as pandas' objects stack beside columns of
// another dtype: pandas keeps an object column where each value stays what it was.
bool ObjectsBesideOtherDtypes(const std::vector<Piece>& pieces, StackRule rule) {
  const Piece* objects = nullptr;
  bool times = false;
  for (const Piece& piece : pieces) {
    if (piece.column == nullptr || piece.Length() == 0 || !piece.column->IsObjectDtype()) continue;
    const auto id = piece.column->Type()->id();
    const bool time = id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
    if (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL || time) objects = &piece;
    times = times || time;
  }
  if (objects == nullptr) return false;
  return std::any_of(pieces.begin(), pieces.end(), [&](const Piece& piece) {
    // A frame's column of integers or booleans counts without rows; a series' piece with
    // rows counts whatever it holds, and so does a frame's beside times (its missing values
    // keep their own marker, where NaT would stand for them as times).
    if (piece.column == nullptr) return times && piece.rows > 0;  // NaN for the label a frame lacks
    const bool counts = rule == StackRule::kSeries || times ? piece.Length() > 0 : !HoldsOnlyMissing(piece);
    return piece.column != nullptr && counts &&
           !(piece.column->IsObjectDtype() && piece.column->Type()->Equals(*objects->column->Type()));
  });
}

// Numbers beside booleans (NumPy's, nullable or categories of them), stacked as pandas stacks
// them. A frame's column whose pieces all hold NumPy numbers or booleans, none of them floats
// of missing values only, and each of the first piece's dtype or of integers or booleans, is
// stacked by NumPy's promotion (booleans become numbers). Otherwise pandas' common dtype of
// booleans beside numbers is objects: where any stacked piece is of an extension dtype each
// value stays what it was, else the values are promoted as numbers first and then held as
// objects. Pieces of missing values only take missing values of the stacked dtype where pandas
// makes them (not beside NumPy booleans, nor integers with every label present).
namespace bools_beside_numbers {

enum class Kind : uint8_t { kOther, kBool, kNumber };

struct PieceDtype {
  Kind kind = Kind::kOther;
  bool extension = false;  // a nullable dtype or a categorical
  bool integer_or_bool = false;  // pandas' kinds "iub" (a categorical has none)
  std::shared_ptr<arrow::DataType> values;  // the values' type (a categorical's categories')
};

PieceDtype DtypeOf(const Column& column) {
  PieceDtype out;
  if (column.IsObjectDtype()) return out;
  const auto& type = column.Type();
  const bool categorical = type->id() == arrow::Type::DICTIONARY;
  out.values = ValueType(type);
  const auto id = out.values->id();
  if (id == arrow::Type::BOOL) {
    out.kind = Kind::kBool;
  } else if (arrow::is_integer(id) || arrow::is_floating(id)) {
    out.kind = Kind::kNumber;
  } else {
    return out;
  }
  out.extension = categorical || column.IsNullableDtype();
  out.integer_or_bool = !categorical && (id == arrow::Type::BOOL || arrow::is_integer(id));
  return out;
}

enum class Outcome : uint8_t { kOtherRule, kNumbers, kPromotedObjects, kObjects };

struct Plan {
  Outcome outcome = Outcome::kOtherRule;
  std::shared_ptr<arrow::DataType> numbers;  // kNumbers, kPromotedObjects: the promoted type
  std::vector<bool> made_missing;            // kObjects: pieces that take NaN
};

bool Mixes(const std::vector<const PieceDtype*>& dtypes) {
  bool bools = false, numbers = false;
  for (const auto* dtype : dtypes) {
    bools = bools || dtype->kind == Kind::kBool;
    numbers = numbers || dtype->kind == Kind::kNumber;
  }
  return bools && numbers;
}

// NumPy's promotion of the numbers among `dtypes` (booleans promote to any number).
arrow::Result<std::shared_ptr<arrow::DataType>> Promoted(const std::vector<const PieceDtype*>& dtypes) {
  std::vector<std::shared_ptr<arrow::DataType>> numbers;
  for (const auto* dtype : dtypes) {
    if (dtype->kind == Kind::kNumber) numbers.push_back(dtype->values);
  }
  std::shared_ptr<arrow::DataType> out = numbers.front();
  for (size_t i = 1; i < numbers.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(out, zuna::ReduceDataTypes({out, numbers[i]}));
  }
  return out;
}

// The plan once the pieces that keep their values are known: objects of each value where an
// extension dtype takes part, else numbers promoted and held as objects.
arrow::Result<Plan> Stacked(const std::vector<const PieceDtype*>& dtypes, std::vector<bool> made) {
  Plan plan;
  if (!Mixes(dtypes)) return plan;
  const bool any_extension =
      std::any_of(dtypes.begin(), dtypes.end(), [](const PieceDtype* dtype) { return dtype->extension; });
  if (any_extension) {
    plan.outcome = Outcome::kObjects;
    plan.made_missing = std::move(made);
    return plan;
  }
  plan.outcome = Outcome::kPromotedObjects;
  ARROW_ASSIGN_OR_RAISE(plan.numbers, Promoted(dtypes));
  return plan;
}

bool SameDtype(const Piece& a, const Piece& b) {
  return a.column->Type()->Equals(*b.column->Type(), false) &&
         a.column->IsNullableDtype() == b.column->IsNullableDtype();
}

arrow::Result<Plan> PlanFor(const std::vector<Piece>& pieces, StackRule rule) {
  const size_t n = pieces.size();
  std::vector<PieceDtype> dtypes(n);
  std::vector<const PieceDtype*> present;
  bool any_absent = false;
  for (size_t i = 0; i < n; ++i) {
    if (pieces[i].column == nullptr) {
      any_absent = true;
      continue;
    }
    dtypes[i] = DtypeOf(*pieces[i].column);
    if (dtypes[i].kind == Kind::kOther) return Plan{};
    present.push_back(&dtypes[i]);
  }
  if (rule == StackRule::kIndex) {
    // An index stacks its pieces with rows (all where none has) as a series does, and takes
    // NumPy's numbers as numbers again.
    // (a categorical index stacks by its categories: another rule)
    std::vector<const PieceDtype*> with_rows;
    for (size_t i = 0; i < n; ++i) {
      if (pieces[i].column->Type()->id() == arrow::Type::DICTIONARY) return Plan{};
      if (pieces[i].Length() > 0) with_rows.push_back(&dtypes[i]);
    }
    if (with_rows.empty()) with_rows = present;
    ARROW_ASSIGN_OR_RAISE(Plan plan, Stacked(with_rows, std::vector<bool>(n, false)));
    if (plan.outcome == Outcome::kPromotedObjects) plan.outcome = Outcome::kNumbers;
    return plan;
  }
  if (!Mixes(present)) return Plan{};
  if (rule == StackRule::kSeries) return Stacked(present, std::vector<bool>(n, false));  // (empties left out)
  std::vector<bool> only_missing(n);
  for (size_t i = 0; i < n; ++i) only_missing[i] = HoldsOnlyMissing(pieces[i]);
  // The uniform rule: every piece present, of one kind of storage (NumPy's or an extension's),
  // each of the first piece's dtype or of integers or booleans, none of NumPy's missing values only.
  bool uniform = !any_absent;
  for (size_t i = 0; i < n && uniform; ++i) {
    uniform = dtypes[i].extension == dtypes[0].extension &&
              (dtypes[i].integer_or_bool || SameDtype(pieces[i], pieces[0])) &&
              (!only_missing[i] || dtypes[i].extension);
  }
  if (uniform) {
    if (dtypes[0].extension) return Stacked(present, std::vector<bool>(n, false));
    Plan plan;
    plan.outcome = Outcome::kNumbers;
    ARROW_ASSIGN_OR_RAISE(plan.numbers, Promoted(present));
    return plan;
  }
  // pandas' stacked dtype: that of the pieces holding values (of all where none does).
  std::vector<const PieceDtype*> deciding;
  for (size_t i = 0; i < n; ++i) {
    if (pieces[i].column != nullptr && !only_missing[i]) deciding.push_back(&dtypes[i]);
  }
  if (deciding.empty()) deciding = present;
  // Objects where the deciding pieces mix booleans and numbers, or where NumPy's booleans meet a
  // missing label: NaN objects then stand for every missing piece, and beside them each value
  // stays what it was.
  const bool all_numpy = std::none_of(deciding.begin(), deciding.end(), [](const PieceDtype* d) { return d->extension; });
  const bool bools = std::all_of(deciding.begin(), deciding.end(), [](const PieceDtype* d) { return d->kind == Kind::kBool; });
  const bool integers = std::all_of(deciding.begin(), deciding.end(), [](const PieceDtype* d) {
    return d->kind == Kind::kNumber && arrow::is_integer(d->values->id());
  });
  const bool objects = Mixes(deciding) || (all_numpy && bools && any_absent);
  // NumPy's booleans, and its integers with every label present, make no missing value.
  const bool keeps_own = !objects && all_numpy && (bools || integers) && !any_absent;
  std::vector<bool> made(n, false);
  std::vector<const PieceDtype*> kept;
  for (size_t i = 0; i < n; ++i) {
    made[i] = !keeps_own && (pieces[i].column == nullptr || only_missing[i]);
    if (!made[i] && pieces[i].column != nullptr) kept.push_back(&dtypes[i]);
  }
  if (objects && std::any_of(made.begin(), made.end(), [](bool m) { return m; })) {
    Plan plan;
    plan.outcome = Outcome::kObjects;
    plan.made_missing = std::move(made);
    return plan;
  }
  return Stacked(kept, std::move(made));
}

// The stacked column of a plan.
arrow::Result<std::shared_ptr<Column>> Build(const std::vector<Piece>& pieces, const Plan& plan,
                                             const std::shared_ptr<ColumnName>& name) {
  if (plan.outcome == Outcome::kObjects) {
    std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays;
    std::vector<MissingMarker> markers;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      if (piece.Length() == 0) continue;
      if (piece.column == nullptr || plan.made_missing[i]) {
        ARROW_ASSIGN_OR_RAISE(auto nan, arrow::MakeArrayFromScalar(arrow::DoubleScalar(std::nan("")), piece.Length()));
        arrays.push_back(std::make_shared<arrow::ChunkedArray>(std::move(nan)));
        markers.push_back(MissingMarker::kOfType);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto array, piece.column->ToChunkedArray());
      if (array->type()->id() == arrow::Type::DICTIONARY) {
        // A categorical gives its values, NaN where one is missing.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, AsType(arrow::Datum(array), ValueType(array->type()), false, true));
        array = decoded.chunked_array();
      }
      arrays.push_back(std::move(array));
      markers.push_back(piece.column->IsNullableDtype() ? MissingMarker::kNA : MissingMarker::kNaN);
    }
    if (arrays.empty()) {
      ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(arrow::null()));
      return ChunkedArrayColumn::Make(name, std::move(none));
    }
    ARROW_ASSIGN_OR_RAISE(arrays, AsOneMixedType(arrays, markers));
    arrow::ArrayVector chunks;
    for (const auto& array : arrays) chunks.insert(chunks.end(), array->chunks().begin(), array->chunks().end());
    return ChunkedArrayColumn::Make(name, std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrays.front()->type()));
  }
  arrow::ArrayVector chunks;
  for (const Piece& piece : pieces) {
    if (piece.Length() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(auto array, piece.column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, AsType(arrow::Datum(array), plan.numbers, false, true));
    const auto& values = cast.chunked_array();
    chunks.insert(chunks.end(), values->chunks().begin(), values->chunks().end());
  }
  ARROW_ASSIGN_OR_RAISE(auto stacked, arrow::ChunkedArray::Make(std::move(chunks), plan.numbers));
  const bool objects = plan.outcome == Outcome::kPromotedObjects;
  return WithMissingMarker(ChunkedArrayColumn::Make(name, std::move(stacked), false, objects),
                           objects ? MissingMarker::kNaN : MissingMarker::kOfType);
}

}  // namespace bools_beside_numbers

// pandas' rules of an appended index that differ from a column's.
namespace index_rules {

bool IsNumberOrBoolean(arrow::Type::type id) {
  return arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL;
}

// Pieces that all hold no rows: pandas' common dtype of every piece (booleans beside numbers,
// or kinds without one, are objects, which an empty null-typed column is). Null when some piece
// has rows.
arrow::Result<std::shared_ptr<Column>> OfNoRows(const std::vector<Piece>& pieces, const std::shared_ptr<ColumnName>& name) {
  if (std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.Length() > 0; })) return nullptr;
  TypeReductionHelper running;
  std::vector<std::shared_ptr<Column>> columns;
  bool booleans = false, numbers = false, objects = false;
  for (const Piece& piece : pieces) {
    if (piece.column == nullptr) continue;
    ARROW_ASSIGN_OR_RAISE(auto candidate, Candidate(*piece.column));
    const auto id = ValueType(candidate.type)->id();
    (id == arrow::Type::BOOL ? booleans : numbers) |= IsNumberOrBoolean(id);
    objects = objects || piece.column->IsObjectDtype();
    columns.push_back(piece.column);
    if (!Reduce(running, candidate).ok()) objects = true;
  }
  if (objects || (booleans && numbers) || running.type->id() == arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(arrow::null()));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(name, std::move(none)));
  }
  ARROW_ASSIGN_OR_RAISE(auto empty, Filler(running, 0));
  ARROW_ASSIGN_OR_RAISE(auto stacked, arrow::ChunkedArray::Make({std::move(empty)}, running.type));
  return std::static_pointer_cast<Column>(
      ChunkedArrayColumn::Make(name, std::move(stacked), StacksToNullableDtype(columns, *running.type)));
}

// Whether values of `values` can be looked up among categories of `categories` as pandas looks
// them up: numbers among numbers, booleans among booleans, texts among texts.
bool SameKind(const arrow::DataType& values, const arrow::DataType& categories) {
  const auto a = values.id(), b = categories.id();
  const auto number = [](arrow::Type::type id) { return arrow::is_integer(id) || arrow::is_floating(id); };
  if (number(a) || number(b)) return number(a) && number(b);
  if (arrow::is_base_binary_like(a) || arrow::is_base_binary_like(b)) {
    return (a == arrow::Type::STRING || a == arrow::Type::LARGE_STRING) &&
           (b == arrow::Type::STRING || b == arrow::Type::LARGE_STRING);
  }
  return a == b && a == arrow::Type::BOOL;
}

// A first CategoricalIndex keeps its categories where every other piece's present values are
// among them (pandas' CategoricalIndex append): categoricals of the same categories, or values
// of the categories' kind. Null where pandas stacks otherwise.
arrow::Result<std::shared_ptr<Column>> InCategoriesOfFirst(const std::vector<Piece>& pieces,
                                                           const std::shared_ptr<ColumnName>& name) {
  if (pieces.empty() || pieces.front().column == nullptr) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto first, Candidate(*pieces.front().column));
  if (first.dictionary == nullptr) return nullptr;
  const auto& type = static_cast<const arrow::DictionaryType&>(*first.type);
  arrow::ArrayVector chunks;
  bool recoded = false;
  for (const Piece& piece : pieces) {
    if (piece.column == nullptr) return nullptr;
    ARROW_ASSIGN_OR_RAISE(auto candidate, Candidate(*piece.column));
    ARROW_ASSIGN_OR_RAISE(auto values, piece.column->ToChunkedArray());
    if (candidate.dictionary != nullptr) {
      if (!candidate.type->Equals(*first.type) || !candidate.dictionary->Equals(*first.dictionary)) return nullptr;
      chunks.insert(chunks.end(), values->chunks().begin(), values->chunks().end());
      continue;
    }
    if (piece.Length() == 0) continue;
    if (!SameKind(*values->type(), *type.value_type()) || IsMixedValues(*values->type())) return nullptr;
    if (!values->type()->Equals(*type.value_type())) {
      // (a value that the categories' type cannot hold is none of them)
      auto cast = arrow::compute::Cast(values, type.value_type());
      if (!cast.ok()) return nullptr;
      values = cast->chunked_array();
    }
    arrow::compute::SetLookupOptions lookup(first.dictionary);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum positions, zuna::CallFunction("index_in", {values}, &lookup));
    // (a present value outside the categories makes pandas stack the values as objects)
    const auto& found = *positions.chunked_array();
    if (found.null_count() != values->null_count()) return nullptr;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum indices, arrow::compute::Cast(positions, type.index_type()));
    for (const auto& chunk : indices.chunked_array()->chunks()) {
      ARROW_ASSIGN_OR_RAISE(auto codes, arrow::DictionaryArray::FromArrays(first.type, chunk, first.dictionary));
      chunks.push_back(std::move(codes));
    }
    recoded = true;
  }
  if (!recoded) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto stacked, arrow::ChunkedArray::Make(std::move(chunks), first.type));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(name, std::move(stacked)));
}

// The booleans of a mixed column of booleans only, none missing; null otherwise.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> BooleansOfMixed(const arrow::ChunkedArray& mixed) {
  for (const auto& field : mixed.type()->fields()) {
    if (field->type()->id() != arrow::Type::BOOL) return nullptr;
  }
  arrow::BooleanBuilder booleans;
  ARROW_RETURN_NOT_OK(booleans.Reserve(mixed.length()));
  for (const auto& chunk : mixed.chunks()) {
    const auto& rows = static_cast<const arrow::SparseUnionArray&>(*chunk);
    for (int64_t row = 0; row < rows.length(); ++row) {
      const auto& member = static_cast<const arrow::BooleanArray&>(*rows.field(rows.child_id(row)));
      if (member.IsNull(row)) return nullptr;
      booleans.UnsafeAppend(member.Value(row));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto values, booleans.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(values));
}

// The members of one chunk of a mixed column cast to `type` (a missing value stays missing):
// to integers exactly, to floats rounded as pandas converts them.
arrow::Result<std::vector<std::shared_ptr<arrow::Array>>> MembersAs(const arrow::SparseUnionArray& rows,
                                                                    const std::shared_ptr<arrow::DataType>& type) {
  const auto options = arrow::is_floating(type->id()) ? arrow::compute::CastOptions::Unsafe(type)
                                                      : arrow::compute::CastOptions::Safe(type);
  std::vector<std::shared_ptr<arrow::Array>> members;
  for (int m = 0; m < rows.num_fields(); ++m) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, arrow::compute::Cast(rows.field(m), options));
    members.push_back(cast.make_array());
  }
  return members;
}

// The float64 or int64 values of a mixed column of integers, floats and missing values only
// (null for any other member, pandas' NA among them, and for integers past int64 without floats).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NumbersOfMixed(const arrow::ChunkedArray& mixed) {
  bool floats = mixed.null_count() > 0;
  for (const auto& field : mixed.type()->fields()) {
    const auto id = field->type()->id();
    if (field->name() == kNAMember || !(arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::NA)) {
      return nullptr;
    }
  }
  for (const auto& chunk : mixed.chunks()) {
    const auto& rows = static_cast<const arrow::SparseUnionArray&>(*chunk);
    for (int64_t row = 0; row < rows.length() && !floats; ++row) {
      const auto& member = *rows.field(rows.child_id(row));
      floats = !arrow::is_integer(member.type_id()) || member.IsNull(row);
    }
  }
  arrow::ArrayVector chunks;
  for (const auto& chunk : mixed.chunks()) {
    const auto& rows = static_cast<const arrow::SparseUnionArray&>(*chunk);
    auto members = MembersAs(rows, floats ? arrow::float64() : arrow::int64());
    if (!members.ok()) return nullptr;  // (integers past int64)
    if (floats) {
      arrow::DoubleBuilder doubles;
      ARROW_RETURN_NOT_OK(doubles.Reserve(rows.length()));
      for (int64_t row = 0; row < rows.length(); ++row) {
        const auto& member = static_cast<const arrow::DoubleArray&>(*(*members)[rows.child_id(row)]);
        // (NaN is a missing value)
        if (member.IsNull(row) || std::isnan(member.Value(row))) {
          doubles.UnsafeAppendNull();
        } else {
          doubles.UnsafeAppend(member.Value(row));
        }
      }
      ARROW_ASSIGN_OR_RAISE(auto values, doubles.Finish());
      chunks.push_back(std::move(values));
    } else {
      arrow::Int64Builder ints;
      ARROW_RETURN_NOT_OK(ints.Reserve(rows.length()));
      for (int64_t row = 0; row < rows.length(); ++row) {
        ints.UnsafeAppend(static_cast<const arrow::Int64Array&>(*(*members)[rows.child_id(row)]).Value(row));
      }
      ARROW_ASSIGN_OR_RAISE(auto values, ints.Finish());
      chunks.push_back(std::move(values));
    }
  }
  return arrow::ChunkedArray::Make(std::move(chunks), floats ? arrow::float64() : arrow::int64());
}

// pandas infers the dtype of an appended index held as objects: numbers alone are int64 (all
// integers, none missing) or float64, booleans without a missing value bool; texts, several
// kinds, integers past 64 bits and pandas' NA stay objects.
arrow::Result<std::shared_ptr<Column>> Inferred(std::shared_ptr<Column> column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const auto id = values->type()->id();
  if (IsMixedValues(*values->type())) {
    ARROW_ASSIGN_OR_RAISE(auto numbers, NumbersOfMixed(*values));
    if (numbers == nullptr) {
      ARROW_ASSIGN_OR_RAISE(numbers, BooleansOfMixed(*values));
    }
    if (numbers == nullptr) return column;
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, std::move(numbers)));
  }
  if (!column->IsObjectDtype() || column->missing == MissingMarker::kNA || !IsNumberOrBoolean(id)) return column;
  const bool missing = values->null_count() > 0;
  if (id == arrow::Type::BOOL && missing) return column;
  if (missing && arrow::is_integer(id)) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum floats, AsType(arrow::Datum(values), arrow::float64(), false, true));
    values = floats.chunked_array();
  }
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, std::move(values)));
}

// The pieces with each categorical as its values, NaN where one is missing, as pandas holds them
// among objects.
arrow::Result<std::vector<Piece>> WithCategoriesDecoded(std::vector<Piece> pieces) {
  for (Piece& piece : pieces) {
    if (piece.column == nullptr || piece.column->Type()->id() != arrow::Type::DICTIONARY) continue;
    ARROW_ASSIGN_OR_RAISE(auto codes, piece.column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum values, arrow::compute::Cast(codes, ValueType(codes->type())));
    piece.column = WithMissingMarker(ChunkedArrayColumn::Make(piece.column->name, values.chunked_array()),
                                     MissingMarker::kNaN);
  }
  return pieces;
}

bool IsTextLike(const Column& column) {
  const auto id = ValueType(column.Type())->id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::NA;
}

// The missing value a text-like column shows among objects.
MissingMarker TextMarker(const Column& column) {
  if (column.IsNullableDtype()) return MissingMarker::kNA;
  if (column.Type()->id() == arrow::Type::DICTIONARY) return MissingMarker::kNaN;
  if (column.missing != MissingMarker::kOfType) return column.missing;
  return column.Type()->id() == arrow::Type::NA ? MissingMarker::kNone : MissingMarker::kNaN;
}

// Whether `stacked`, stacked from texts (of any text-like dtype), shows each piece's missing
// values as the piece marks them; true for other kinds.
bool KeepsEveryMarker(const std::vector<Piece>& pieces, const Column& stacked) {
  if (stacked.NullCount() == 0 || stacked.IsNullableDtype() || stacked.Type()->id() == arrow::Type::DICTIONARY ||
      !IsTextLike(stacked)) {
    return true;
  }
  const MissingMarker shown = TextMarker(stacked);
  for (const Piece& piece : pieces) {
    if (piece.column == nullptr || !IsTextLike(*piece.column)) return true;
    if (piece.column->NullCount() > 0 && TextMarker(*piece.column) != shown) return false;
  }
  return true;
}

}  // namespace index_rules

arrow::Result<std::shared_ptr<Column>> stackColumns(std::vector<Piece> pieces, const std::shared_ptr<ColumnName>& name,
                                                    StackRule rule);

arrow::Result<std::shared_ptr<Column>> concatColumns(std::vector<Piece> pieces, const std::shared_ptr<ColumnName>& name,
                                                     StackRule rule) {
  if (rule != StackRule::kIndex) return stackColumns(std::move(pieces), name, rule);
  if (std::all_of(pieces.begin(), pieces.end(), IsEmptyRange)) return RangeColumn::Make(name, Range{0, 0, 1});
  ARROW_ASSIGN_OR_RAISE(auto empty, index_rules::OfNoRows(pieces, name));
  if (empty != nullptr) return empty;
  ARROW_ASSIGN_OR_RAISE(auto categorical, index_rules::InCategoriesOfFirst(pieces, name));
  if (categorical != nullptr) return categorical;
  // (pandas infers no dtype of what a CategoricalIndex appends)
  const bool infers = pieces.front().column == nullptr || pieces.front().column->Type()->id() != arrow::Type::DICTIONARY;
  // (an index's pieces without rows take no part: one left is kept as it is, its freq too)
  std::erase_if(pieces, [](const Piece& piece) { return piece.Length() == 0; });
  if (pieces.size() == 1 && infers && std::dynamic_pointer_cast<RangeColumn>(pieces.front().column) == nullptr) {
    return index_rules::Inferred(pieces.front().column->Rename(name));
  }
  if (std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
        return piece.column != nullptr && (piece.column->IsObjectDtype() || IsMixedValues(*piece.column->Type()));
      })) {
    // (beside objects a categorical's values count, as pandas infers them)
    ARROW_ASSIGN_OR_RAISE(pieces, index_rules::WithCategoriesDecoded(std::move(pieces)));
  }
  auto stacked = stackColumns(pieces, name, rule);
  if (!stacked.ok() && stacked.status().IsNotImplemented()) {
    // pandas appends an index of kinds without a common dtype as objects of each kind.
    ARROW_ASSIGN_OR_RAISE(auto values, index_rules::WithCategoriesDecoded(pieces));
    stacked = ConcatMixedColumns(values, name, false);
  }
  ARROW_ASSIGN_OR_RAISE(auto column, std::move(stacked));
  if (!index_rules::KeepsEveryMarker(pieces, *column)) {
    // pandas' appended objects keep each piece's own missing value (None, NaN, NA).
    ARROW_ASSIGN_OR_RAISE(auto values, index_rules::WithCategoriesDecoded(pieces));
    ARROW_ASSIGN_OR_RAISE(column, ConcatMixedColumns(values, name, false));
  }
  return infers ? index_rules::Inferred(std::move(column)) : column;
}

// Whether a column of mixed values holds nothing but None, NaN and pandas' NA, the missing
// values pandas finds fit for every dtype (not NaT).
arrow::Result<bool> MixedOfMissingThatFitsAll(const Column& column) {
  if (!IsMixedValues(*column.Type())) return false;
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  for (const auto& chunk : values->chunks()) {
    const auto& mixed = static_cast<const arrow::SparseUnionArray&>(*chunk);
    for (int64_t row = 0; row < mixed.length(); ++row) {
      const auto member = mixed.field(mixed.child_id(row));
      const auto id = member->type_id();
      if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return false;
      if (member->IsNull(row)) continue;
      const bool nan = (id == arrow::Type::DOUBLE && std::isnan(static_cast<const arrow::DoubleArray&>(*member).Value(row))) ||
                       (id == arrow::Type::FLOAT && std::isnan(static_cast<const arrow::FloatArray&>(*member).Value(row)));
      if (!nan) return false;
    }
  }
  return true;
}

// Whether a frame's object column of NaT only stacks beside numbers or booleans: NaT fits no
// such dtype, so pandas keeps the column's values and stacks objects of both (NaT kept).
bool NaTObjectsBesideNumbers(const std::vector<Piece>& pieces, StackRule rule) {
  if (rule != StackRule::kFrameColumn) return false;
  bool nat = false, numbers = false;
  for (const Piece& piece : pieces) {
    if (piece.column == nullptr || piece.Length() == 0) continue;
    const Column& column = *piece.column;
    if (column.Type()->id() == arrow::Type::NA) {
      nat = nat || column.missing == MissingMarker::kNaT;
      continue;
    }
    if (HoldsOnlyMissing(piece)) continue;
    // (a categorical's categories decide whether NaT fits it)
    const auto values = ValueType(column.Type())->id();
    if (column.IsObjectDtype() || !(arrow::is_integer(values) || arrow::is_floating(values) || values == arrow::Type::BOOL)) {
      return false;
    }
    numbers = true;
  }
  return nat && numbers;
}

// A frame's object column of nothing but None, NaN and NA beside columns of values of other
// dtypes (no objects among them) takes no part in the stacked dtype, as pandas' objects of None.
arrow::Result<std::vector<Piece>> WithMissingObjectsAsNone(std::vector<Piece> pieces, StackRule rule) {
  if (rule != StackRule::kFrameColumn) return pieces;
  const auto values = [](const Piece& piece) {
    return piece.column != nullptr && piece.Length() > 0 && !HoldsOnlyMissing(piece);
  };
  const auto objects = [](const Piece& piece) {
    const Column& column = *piece.column;
    return IsMixedValues(*column.Type()) || column.IsObjectDtype() ||
           IsObjectsOfText(*column.Type(), column.IsNullableDtype()) || column.Type()->id() == arrow::Type::BINARY;
  };
  bool plain = false;
  for (const Piece& piece : pieces) {
    if (!values(piece)) continue;
    if (objects(piece)) return pieces;
    plain = true;
  }
  if (!plain) return pieces;
  for (Piece& piece : pieces) {
    if (piece.column == nullptr || piece.Length() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(const bool missing_only, MixedOfMissingThatFitsAll(*piece.column));
    if (!missing_only) continue;
    ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::MakeArrayOfNull(arrow::null(), piece.Length()));
    piece.column = WithMissingMarker(
        ChunkedArrayColumn::Make(piece.column->name, std::make_shared<arrow::ChunkedArray>(std::move(nulls))),
        MissingMarker::kNone);
  }
  return pieces;
}

arrow::Result<std::shared_ptr<Column>> stackColumns(std::vector<Piece> pieces, const std::shared_ptr<ColumnName>& name,
                                                    StackRule rule) {
  ARROW_ASSIGN_OR_RAISE(pieces, WithMissingObjectsAsNone(std::move(pieces), rule));
  if (rule == StackRule::kSeries &&
      std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.Length() > 0; })) {
    // A series' empty pieces take no part in its dtype, as pandas stacks series.
    std::erase_if(pieces, [](const Piece& piece) { return piece.Length() == 0; });
  }
  if (std::all_of(pieces.begin(), pieces.end(), IsEmptyRange)) return RangeColumn::Make(name, Range{0, 0, 1});
  if (std::all_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.Length() == 0; })) {
    // No rows at all: an empty object column (null-typed, or of strings) beside another type
    // makes pandas' object column, which an empty null-typed column is.
    bool object = false, other = false;
    for (const Piece& piece : pieces) {
      if (piece.column == nullptr) continue;
      const auto id = ValueType(piece.column->Type())->id();
      (id == arrow::Type::NA || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ? object : other) = true;
    }
    if (object && other) {
      ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(arrow::null()));
      return ChunkedArrayColumn::Make(name, std::move(none));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto plan, bools_beside_numbers::PlanFor(pieces, rule));
  if (plan.outcome != bools_beside_numbers::Outcome::kOtherRule) return bools_beside_numbers::Build(pieces, plan, name);
  if (std::any_of(pieces.begin(), pieces.end(),
                  [](const Piece& piece) { return piece.column != nullptr && IsMixedValues(*piece.column->Type()); }) ||
      ObjectsBesideOtherDtypes(pieces, rule)) {
    return ConcatMixedColumns(pieces, name, rule == StackRule::kFrameColumn);
  }
  if (NaTObjectsBesideNumbers(pieces, rule)) return ConcatMixedColumns(pieces, name, true);
  auto reduced = ReduceStackedType(pieces, rule);
  if (!reduced.ok() && reduced.status().IsNotImplemented() &&
      std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
        if (piece.column == nullptr) return false;
        const auto id = piece.column->Type()->id();
        // (the string dtype counts without rows too)
        return (id == arrow::Type::NA && piece.Length() > 0) ||
               (piece.column->IsNullableDtype() && (arrow::is_string(id) || id == arrow::Type::STRING_VIEW));
      })) {
    // Objects of None, or pandas' string dtype, that count beside numbers, booleans or times
    // make pandas' object column of both (each value as it was, the string dtype's NA kept).
    return ConcatMixedColumns(pieces, name, rule == StackRule::kFrameColumn);
  }
  ARROW_ASSIGN_OR_RAISE(StackedType stacked_type, std::move(reduced));
  const TypeReductionHelper& running = stacked_type.type;
  arrow::ArrayVector chunks;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.Length() == 0) continue;
    const bool made = piece.column == nullptr || stacked_type.made_missing[i] ||
                      (piece.column->Type()->id() == arrow::Type::NA && running.type->id() != arrow::Type::NA);
    if (made) {
      // A label the table lacks, a column of nothing but missing values that pandas leaves out of
      // the stacked dtype, or pandas' objects of None: missing values of the stacked type.
      ARROW_ASSIGN_OR_RAISE(auto filler, Filler(running, piece.Length()));
      chunks.push_back(std::move(filler));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto array, piece.column->ToChunkedArray());
    if (running.dictionary != nullptr && array->type()->Equals(*running.type, false)) {
      ARROW_ASSIGN_OR_RAISE(array, InCategoriesOf(array, running));
    } else if (!array->type()->Equals(*running.type, false)) {
      ARROW_RETURN_NOT_OK(CheckUnitFits(*array, *running.type));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, AsType(arrow::Datum(array), running.type, false, true));
      array = cast.chunked_array();
    }
    chunks.insert(chunks.end(), array->chunks().begin(), array->chunks().end());
  }
  if (chunks.empty() && running.dictionary != nullptr) {
    // No rows: an empty chunk keeps the categories.
    ARROW_ASSIGN_OR_RAISE(auto empty, Filler(running, 0));
    chunks.push_back(std::move(empty));
  }
  ARROW_ASSIGN_OR_RAISE(auto stacked, arrow::ChunkedArray::Make(std::move(chunks), running.type));
  // The dtype's flags come from the columns whose values are kept (objects stacked with other
  // values make objects); missing values made here are NaN, as pandas makes them.
  std::vector<std::shared_ptr<Column>> present;
  MissingMarker made = MissingMarker::kOfType;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.column != nullptr && !stacked_type.made_missing[i]) {
      present.push_back(piece.column);
    } else if (piece.Length() > 0 && made == MissingMarker::kOfType) {
      made = ReplacedMissingMarker(piece);
    }
  }
  if (present.empty()) present = stacked_type.deciding;
  const bool nullable = StacksToNullableDtype(present, *running.type);
  bool objects = AnyObjectDtype(present);
  const auto id = running.type->id();
  if (rule == StackRule::kFrameColumn && !nullable && !objects &&
      std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.column == nullptr; })) {
    // A label some frame lacks (also one without rows) makes room for a missing value: NumPy's
    // integers become floats, its booleans objects.
    if (arrow::is_integer(id)) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum floats, AsType(arrow::Datum(stacked), arrow::float64(), false, true));
      stacked = floats.chunked_array();
    } else if (id == arrow::Type::BOOL) {
      objects = true;
      if (made == MissingMarker::kOfType) made = MissingMarker::kNaN;
    }
  }
  auto out = WithMissingMarker(ChunkedArrayColumn::Make(name, std::move(stacked), nullable, objects),
                               StackedMissingMarker(present, made));
  // NumPy's scalars of one type stay so where every piece with rows holds them.
  const auto numpy_scalars = [&](const std::shared_ptr<Column>& column) {
    return column->numpy_scalars && column->Type()->Equals(*running.type);
  };
  if (objects && !present.empty() && std::all_of(present.begin(), present.end(), numpy_scalars)) {
    out->numpy_scalars = true;
  }
  return out;
}

arrow::Result<ColumnVector> makeColumnVector(const std::vector<ConcatColumns>& columns, StackRule rule) {
  ColumnVector out;
  for (const auto& entry : columns) {
    ARROW_ASSIGN_OR_RAISE(auto column, concatColumns(entry.pieces, entry.name, rule));
    out.push_back(std::move(column));
  }
  return out;
}

// The scalar of every level of a name; false for a tuple level.
bool LevelScalars(const ColumnName& name, std::vector<std::shared_ptr<Scalar>>* scalars) {
  for (const auto& level : name.levels().values) {
    const auto* scalar = std::get_if<std::shared_ptr<Scalar>>(&level);
    if (scalar == nullptr) return false;
    scalars->push_back(*scalar);
  }
  return true;
}

// The column-axis names of the result: the first table's levels, a level unnamed where the
// tables differ.
std::shared_ptr<ColumnName> ColumnAxisNames(const std::vector<std::shared_ptr<ZunaTable>>& tables, bool flatten) {
  if (flatten) return ColumnName::None();
  const ZunaTable* base_table = nullptr;
  std::vector<std::shared_ptr<Scalar>> base;
  for (const auto& table : tables) {
    if (!table->data_columns.empty()) {
      base_table = table.get();
      break;
    }
  }
  if (base_table != nullptr) {
    if (!LevelScalars(*base_table->column_index_names, &base)) return ColumnName::None();
  } else {
    for (const auto& table : tables) {
      std::vector<std::shared_ptr<Scalar>> levels;
      if (LevelScalars(*table->column_index_names, &levels) && !levels.empty()) {
        base_table = table.get();
        base = std::move(levels);
        break;
      }
    }
    if (base_table == nullptr) return ColumnName::None();
  }
  for (const auto& table : tables) {
    std::vector<std::shared_ptr<Scalar>> levels;
    if (!LevelScalars(*table->column_index_names, &levels)) continue;
    if (levels.size() == base.size()) {
      for (size_t i = 0; i < base.size(); ++i) {
        if (!velocane::ColumnNameScalarEquals(base[i], levels[i])) base[i] = Scalar::Null();
      }
    } else if (table->data_columns.empty()) {
      for (auto& level : base) level = Scalar::Null();
    }
  }
  if (!base_table->column_index_names->IsSingleLevel()) return ColumnName::MultiFromScalars(base);
  return ColumnName::Single(base.empty() ? Scalar::Null() : base.front());
}

bool SameName(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  return a->Equals(*b, -1);
}

arrow::Result<ColumnVector> AlignedDataColumns(const std::vector<std::shared_ptr<ZunaTable>>& tables, bool flatten) {
  std::vector<std::shared_ptr<ColumnName>> labels;
  for (const auto& table : tables) {
    for (const auto& column : table->data_columns) {
      const bool seen = std::any_of(labels.begin(), labels.end(),
                                    [&](const auto& label) { return SameName(label, column->name); });
      if (!seen) labels.push_back(column->name);
    }
  }
  std::vector<ConcatColumns> columns;
  for (const auto& label : labels) {
    ConcatColumns entry{{}, label};
    if (flatten && label->LevelCount() >= 2) {
      entry.name = label->ToSingleLevel();
      if (entry.name == nullptr) {
        return arrow::Status::NotImplemented("Can not flatten column name: ", label->ToString());
      }
    }
    for (const auto& table : tables) {
      const ColumnVector found = FindColumnsByName(table, label, true);
      if (found.size() > 1) {
        return arrow::Status::Invalid("InvalidIndexError: Reindexing only valid with uniquely valued Index objects: ",
                                      label->ToString());
      }
      entry.pieces.push_back(found.empty() ? Piece{nullptr, table->num_rows} : Piece{found.front(), 0});
    }
    columns.push_back(std::move(entry));
  }
  return makeColumnVector(columns, StackRule::kFrameColumn);
}

arrow::Result<ColumnVector> DataColumns(const std::vector<std::shared_ptr<ZunaTable>>& tables,
                                        const ConcatOptions& options, bool flatten) {
  if (options.no_align) {
    ConcatColumns entry;
    for (size_t i = 0; i < tables.size(); ++i) {
      if (tables[i]->data_columns.size() != 1) {
        return arrow::Status::Invalid("Internal error: concat with no_align=True, but number of data columns of ", i,
                                      "-th table is not 1: ", tables[i]->data_columns.size());
      }
      entry.pieces.push_back({tables[i]->data_columns.front(), 0});
    }
    entry.name = tables[0]->data_columns.front()->name;
    for (const auto& piece : entry.pieces) {
      if (!SameName(piece.column->name, entry.name)) entry.name = ColumnName::None();
    }
    return makeColumnVector({entry}, StackRule::kSeries);
  }
  const bool same_labels = std::all_of(tables.begin(), tables.end(), [&](const auto& table) {
    return EqualColumnNames(table->data_columns, tables[0]->data_columns);
  });
  if (!same_labels) return AlignedDataColumns(tables, flatten);
  std::vector<ConcatColumns> columns;
  for (size_t i = 0; i < tables[0]->data_columns.size(); ++i) {
    ConcatColumns entry{{}, tables[0]->data_columns[i]->name};
    for (const auto& table : tables) entry.pieces.push_back({table->data_columns[i], 0});
    columns.push_back(std::move(entry));
  }
  return makeColumnVector(columns, StackRule::kFrameColumn);
}

arrow::Result<ColumnVector> IndexColumns(const std::vector<std::shared_ptr<ZunaTable>>& tables,
                                         const ConcatOptions& options) {
  const size_t levels = tables[0]->index_columns.size();
  for (const auto& table : tables) {
    if (table->index_columns.size() != levels) {
      return arrow::Status::NotImplemented("concat does not support different level of index");
    }
  }
  std::vector<ConcatColumns> columns;
  for (size_t level = 0; level < levels; ++level) {
    ConcatColumns entry{{}, tables[0]->index_columns[level]->name};
    bool same = true;
    for (const auto& table : tables) {
      entry.pieces.push_back({table->index_columns[level], 0});
      same = same && SameName(table->index_columns[level]->name, entry.name);
    }
    if (!same && (options.null_differing_index_names || levels == 1)) entry.name = ColumnName::None();
    columns.push_back(std::move(entry));
  }
  return makeColumnVector(columns, StackRule::kIndex);
}

}  // namespace

std::shared_ptr<ZunaTable> WithStackedTextStorages(const std::vector<std::shared_ptr<ZunaTable>>& tables, bool series,
                                                   std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  const auto texts = [](const Column& column) {
    return column.IsNullableDtype() && arrow::is_base_binary_like(column.Type()->id());
  };
  ZunaTable::Columns data = output->data_columns;
  bool changed = false;
  for (auto& column : data) {
    if (!texts(*column)) continue;
    std::vector<const Column*> pieces;
    bool any_values = false;
    for (const auto& table : tables) {
      for (const auto& piece : table->data_columns) {
        if (piece->name != column->name || piece->Length() == 0) continue;
        pieces.push_back(piece.get());
        any_values = any_values || piece->NullCount() < piece->Length();
      }
    }
    bool counted = false, stored = false;
    for (const Column* piece : pieces) {
      if (!series && any_values && piece->NullCount() == piece->Length()) continue;
      counted = true;
      stored = stored || (texts(*piece) && piece->pyarrow_storage);
    }
    if (!counted || column->pyarrow_storage == stored) continue;
    auto flagged = column->Rename(column->name);
    flagged->pyarrow_storage = stored;
    column = std::move(flagged);
    changed = true;
  }
  if (!changed) return output;
  return std::make_shared<ZunaTable>(std::move(data), output->index_columns, output->column_index_names,
                                     output->num_rows, output->is_multi_level_row_index);
}

arrow::Result<std::shared_ptr<ZunaTable>> ConcatTables(const std::vector<std::shared_ptr<ZunaTable>>& all_tables,
                                                       const ConcatOptions* options) {
  static const ConcatOptions kDefaults;
  const ConcatOptions& opts = options != nullptr ? *options : kDefaults;
  if (all_tables.empty()) return arrow::Status::Invalid("ValueError: No objects to concatenate");
  std::vector<std::shared_ptr<ZunaTable>> tables;
  for (const auto& table : all_tables) {
    if (table->num_rows + static_cast<int64_t>(table->data_columns.size()) >= 1) tables.push_back(table);
  }
  if (tables.size() == 1) return opts.ignore_index ? tables.front()->DropIndexColumns() : tables.front();
  if (tables.empty()) return ZunaTable::MakeEmpty(opts.empty_range_index, 1);

  bool any_single = false;
  int least = -1, greatest = -1;
  for (const auto& table : tables) {
    for (const auto& column : table->data_columns) {
      if (column->name->IsSingleLevel()) {
        any_single = true;
        continue;
      }
      const int n = column->name->LevelCount();
      least = least < 0 ? n : std::min(least, n);
      greatest = std::max(greatest, n);
    }
  }
  bool flatten = false;
  if (greatest >= 0) {
    if (least != greatest || (any_single && !opts.flatten_mixed_column_levels)) {
      return arrow::Status::Invalid("ValueError: Level of column label is different");
    }
    flatten = any_single;
  }
  auto column_index_names = ColumnAxisNames(tables, flatten);
  ARROW_ASSIGN_OR_RAISE(ColumnVector data, DataColumns(tables, opts, flatten));
  if (opts.ignore_index) {
    // Counted from the tables: frames with rows but no data columns still give their rows.
    int64_t rows = 0;
    for (const auto& table : tables) rows += table->num_rows;
    return ZunaTable::Make(std::move(data), column_index_names, false, rows);
  }
  ARROW_ASSIGN_OR_RAISE(ColumnVector index, IndexColumns(tables, opts));
  return ZunaTable::Make(std::move(data), std::move(index), column_index_names, false, -1);
}

}  // namespace zunabe
