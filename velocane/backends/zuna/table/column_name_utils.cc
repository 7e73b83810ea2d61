#include "velocane/backends/zuna/table/column_name_utils.h"

#include <utility>
#include <variant>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

using velocane::ColumnName;
using velocane::VectorOrScalarOf;

// The single-level label whose value is `level`.
std::shared_ptr<ColumnName> SingleFromLevel(const ColumnName::Level& level) {
  return std::make_shared<ColumnName>(VectorOrScalarOf<ColumnName::Level>(level));
}

arrow::Status MultipleColumns() {
  return arrow::Status::Invalid("ValueError: multiple columns were selected");
}

}  // namespace

arrow::Result<std::shared_ptr<ColumnName>> AlignColumnName(
    const std::vector<std::shared_ptr<Column>>& columns, const std::shared_ptr<ColumnName>& name,
    const std::shared_ptr<velocane::Scalar>& fill) {
  if (columns.empty() || columns.front()->name == nullptr) return name;
  const ColumnName& reference = *columns.front()->name;
  if (!name->IsSingleLevel() && reference.IsSingleLevel()) {
    return arrow::Status::NotImplemented(
        "Existing column name is single-level, but given name is multi-level: ", name->ToString());
  }
  if (name->IsSingleLevel() && !reference.IsSingleLevel() && reference.LevelCount() == 1) {
    // The label's one element (a scalar or a tuple) as the one level.
    return std::make_shared<ColumnName>(VectorOrScalarOf<ColumnName::Level>(
        std::vector<ColumnName::Level>{name->levels().values.front()}));
  }
  std::shared_ptr<ColumnName> aligned = name;
  while (aligned->LevelCount() < reference.LevelCount()) aligned = aligned->Append(fill);
  return aligned;
}

arrow::Result<std::shared_ptr<Column>> ResolveColumn(const std::shared_ptr<ZunaTable>& table,
                                                     const std::shared_ptr<ColumnName>& name) {
  const auto found = FindColumnsByName(table->data_columns, name, false);
  if (found.empty()) {
    return arrow::Status::Invalid("KeyError: table has no such column ", name->ToString());
  }
  if (found.size() > 1) return MultipleColumns();
  return found.front();
}

arrow::Result<std::string> ResolveColumnName(const std::shared_ptr<ZunaTable>& table,
                                             const std::shared_ptr<ColumnName>& name) {
  const auto positions = FindColumnIndicesByName(table->data_columns, name);
  if (positions.empty()) return arrow::Status::Invalid("KeyError: table has no such column");
  if (positions.size() > 1) return MultipleColumns();
  const auto* scalar = name->IsSingleLevel() && name->LevelCount() == 1
                           ? std::get_if<0>(&name->levels().values.front())
                           : nullptr;
  if (scalar == nullptr || (*scalar)->type() != velocane::Scalar::Type::String) {
    return arrow::Status::Invalid("KeyError: column name is not a string: ", name->ToString());
  }
  return static_cast<const velocane::StringScalar&>(**scalar).value;
}

arrow::Result<std::shared_ptr<ZunaTable>> MakeColumnIndexTable(
    const std::vector<std::shared_ptr<Column>>& columns,
    const std::shared_ptr<ColumnName>& index_names) {
  const auto& levels = index_names->levels().values;
  std::vector<std::shared_ptr<Column>> index_columns;
  for (size_t j = 0; j < levels.size(); ++j) {
    std::vector<std::shared_ptr<arrow::Scalar>> values;
    values.reserve(columns.size());
    for (const auto& column : columns) {
      const auto& name = column->name->levels().values;
      std::shared_ptr<velocane::Scalar> scalar;
      if (j < name.size()) {
        const auto* held = std::get_if<0>(&name[j]);
        if (held == nullptr) {
          return arrow::Status::NotImplemented("column name element is not a scalar");
        }
        scalar = *held;
      } else {
        scalar = velocane::Scalar::Null();
      }
      ARROW_ASSIGN_OR_RAISE(auto value, ToArrow(scalar));
      values.push_back(std::move(value));
    }
    ARROW_ASSIGN_OR_RAISE(auto level, MakeArrayFromScalarVector(values, arrow::utf8()));
    index_columns.push_back(ChunkedArrayColumn::Make(SingleFromLevel(levels[j]), level));
  }
  std::vector<std::shared_ptr<arrow::Scalar>> positions;
  positions.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    positions.push_back(arrow::MakeScalar(static_cast<int64_t>(i)));
  }
  ARROW_ASSIGN_OR_RAISE(auto position_array, MakeArrayFromScalarVector(positions, arrow::float64()));
  return ZunaTable::Make({ChunkedArrayColumn::Make(position_array)}, std::move(index_columns),
                         NullScalarName(), false, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> MakeColumnIndexTable(
    const std::shared_ptr<ZunaTable>& table) {
  return MakeColumnIndexTable(table->data_columns, table->column_index_names);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeArrayFromScalarVector(
    const std::vector<std::shared_ptr<arrow::Scalar>>& scalars,
    const std::shared_ptr<arrow::DataType>& type) {
  if (scalars.empty()) return arrow::ChunkedArray::MakeEmpty(type, zuna::EngineMemoryPool());
  const auto first_id = scalars.front()->type->id();
  bool same = true;
  for (const auto& scalar : scalars) same = same && scalar->type->id() == first_id;

  std::shared_ptr<arrow::DataType> column_type = scalars.front()->type;
  std::vector<std::shared_ptr<arrow::Scalar>> values = scalars;
  if (!same) {
    for (const auto& scalar : scalars) {
      ARROW_ASSIGN_OR_RAISE(column_type, zuna::ReduceDataTypes({column_type, scalar->type}));
    }
    const auto options = arrow::compute::CastOptions::Unsafe(column_type);
    for (auto& value : values) {
      if (value->type->id() == column_type->id()) continue;
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CallFunction("cast", {value}, &options));
      value = cast.scalar();
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto builder, arrow::MakeBuilder(column_type));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(values));
  ARROW_ASSIGN_OR_RAISE(auto array, builder->Finish());
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(array)});
}

std::string JoinColumnNames(const std::vector<std::shared_ptr<ColumnName>>& names,
                            const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += separator;
    text += names[i]->ToString();
  }
  return text;
}

arrow::Result<velocane::Scalar::TimeUnit> ToVelocaneTimeUnit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return velocane::Scalar::TimeUnit::S;
    case arrow::TimeUnit::MILLI: return velocane::Scalar::TimeUnit::MS;
    case arrow::TimeUnit::MICRO: return velocane::Scalar::TimeUnit::US;
    case arrow::TimeUnit::NANO: return velocane::Scalar::TimeUnit::NS;
  }
  return arrow::Status::Invalid("Unknown arrow::TimeUnit::type: ", static_cast<int>(unit));
}

std::shared_ptr<velocane::Scalar> SingleLevelScalar(const velocane::ColumnName& name) {
  if (!name.IsSingleLevel() || name.LevelCount() != 1) return nullptr;
  const auto* scalar = std::get_if<std::shared_ptr<velocane::Scalar>>(&name.levels().values.front());
  return scalar != nullptr ? *scalar : nullptr;
}

bool IsNoneLabel(const velocane::ColumnName& name) {
  const std::shared_ptr<velocane::Scalar> scalar = SingleLevelScalar(name);
  return scalar != nullptr && scalar->type() == velocane::Scalar::Type::Null;
}

std::optional<std::string> StringLabel(const std::shared_ptr<velocane::ColumnName>& name) {
  if (name == nullptr || !name->IsSingleLevel() || name->levels().values.size() != 1) {
    return std::nullopt;
  }
  const velocane::ColumnNameLevel& level = name->levels().values.front();
  if (!std::holds_alternative<std::shared_ptr<velocane::Scalar>>(level)) return std::nullopt;
  const auto& scalar = std::get<std::shared_ptr<velocane::Scalar>>(level);
  if (scalar == nullptr || scalar->type() != velocane::Scalar::Type::String) return std::nullopt;
  return name->GetSingleLevelStringUnsafe();
}

}  // namespace zunabe
