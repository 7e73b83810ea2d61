#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/io/parquet.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <arrow/compute/expression.h>
#include <arrow/dataset/dataset.h>
#include <arrow/dataset/file_parquet.h>
#include <arrow/dataset/scanner.h>
#include <arrow/filesystem/localfs.h>
#include <arrow/util/thread_pool.h>
#include <nlohmann/json.hpp>
#include <parquet/metadata.h>

#include "zuna/src/zuna/common/logging.h"

namespace zuna {
namespace {

using json = nlohmann::json;

constexpr char kPandasKey[] = "pandas";
constexpr int kMinThreadsForReadahead = 16;
constexpr int64_t kDefaultBatchRows = 131072;

arrow::Status InvalidDocument(const std::string& what) {
  return arrow::Status::Invalid("ValueError: invalid pandas metadata: ", what);
}

bool IsRangeDescriptor(const json& entry) {
  if (!entry.is_object()) return false;
  auto kind = entry.find("kind");
  return kind != entry.end() && kind->is_string() && kind->get_ref<const std::string&>() == "range";
}

// The "field_name" of a "columns" entry, or nothing.
const std::string* FieldName(const json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("field_name");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

arrow::Result<std::shared_ptr<arrow::dataset::FileFragment>> MakeFragment(
    const std::string& path, const std::shared_ptr<arrow::fs::FileSystem>& fs,
    const std::shared_ptr<arrow::dataset::ParquetFileFormat>& format) {
  arrow::dataset::FileSource source(path, fs);
  return format->MakeFragment(source, arrow::compute::literal(true));
}

}  // namespace

arrow::Result<std::optional<json>> PandasDocument(const arrow::Schema& schema) {
  const auto& metadata = schema.metadata();
  if (metadata == nullptr || metadata->FindKey(kPandasKey) < 0) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(std::string text, metadata->Get(kPandasKey));
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return InvalidDocument("not valid JSON");
  if (!document.is_object()) return InvalidDocument("not a JSON object");
  for (const char* key : {"index_columns", "columns", "column_indexes"}) {
    auto it = document.find(key);
    const bool null_allowed = std::string(key) == "column_indexes";
    if (it == document.end() || !(it->is_array() || (null_allowed && it->is_null()))) {
      return InvalidDocument(std::string("\"") + key + "\" is missing or not an array");
    }
  }
  return document;
}

arrow::Result<std::shared_ptr<arrow::KeyValueMetadata>> ProjectTargetMetadata(
    const std::shared_ptr<arrow::Schema>& schema, std::vector<std::string>& columns,
    bool keep_index) {
  ARROW_ASSIGN_OR_RAISE(std::optional<json> parsed, PandasDocument(*schema));
  if (!parsed) return nullptr;
  json& document = *parsed;
  json& index_columns = document["index_columns"];
  const bool lone_range = index_columns.size() == 1 && IsRangeDescriptor(index_columns[0]);
  if (keep_index && !lone_range) {
    for (const json& entry : index_columns) {
      if (entry.is_string()) {
        columns.push_back(entry.get<std::string>());
      } else if (!IsRangeDescriptor(entry)) {
        return arrow::Status::Invalid("TypeError: Unknown index node!");
      }
    }
  }
  const json& old_columns = document["columns"];
  json new_columns = json::array();
  for (const std::string& name : columns) {
    auto it = std::find_if(old_columns.begin(), old_columns.end(), [&](const json& entry) {
      const std::string* field = FieldName(entry);
      return field != nullptr && *field == name;
    });
    if (it != old_columns.end()) new_columns.push_back(*it);
  }
  document["columns"] = std::move(new_columns);
  if (!keep_index && !lone_range) {
    json new_index = json::array();
    for (const std::string& name : columns) {
      auto it = std::find_if(index_columns.begin(), index_columns.end(), [&](const json& entry) {
        return entry.is_string() && entry.get_ref<const std::string&>() == name;
      });
      if (it != index_columns.end()) new_index.push_back(*it);
    }
    index_columns = std::move(new_index);
  }
  std::shared_ptr<arrow::KeyValueMetadata> metadata = schema->metadata()->Copy();
  const arrow::Status set = metadata->Set(kPandasKey, document.dump());
  if (!set.ok()) return arrow::Status::Invalid("InternalError: ", set.message());
  return metadata;
}

arrow::Result<std::shared_ptr<arrow::Schema>> ReadParquetSchema(const std::string& path,
                                                                const ReadParquetOptions*) {
  auto fs = std::make_shared<arrow::fs::LocalFileSystem>();
  auto format = std::make_shared<arrow::dataset::ParquetFileFormat>();
  ARROW_ASSIGN_OR_RAISE(auto fragment, MakeFragment(path, fs, format));
  return fragment->ReadPhysicalSchema();
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadParquet(const std::string& path,
                                                         const ReadParquetOptions* options) {
  ZUNA_LOG(4) << "readParquetByScanner\n";
  auto fs = std::make_shared<arrow::fs::LocalFileSystem>();
  auto format = std::make_shared<arrow::dataset::ParquetFileFormat>();
  ARROW_ASSIGN_OR_RAISE(auto fragment, MakeFragment(path, fs, format));
  ARROW_ASSIGN_OR_RAISE(auto schema, fragment->ReadPhysicalSchema());
  ARROW_ASSIGN_OR_RAISE(auto dataset,
                        arrow::dataset::FileSystemDataset::Make(
                            schema, arrow::compute::literal(true), format, fs, {fragment}));
  ARROW_ASSIGN_OR_RAISE(auto builder, dataset->NewScan());
  ARROW_RETURN_NOT_OK(builder->UseThreads(true));
  ARROW_RETURN_NOT_OK(builder->Pool(EngineMemoryPool()));

  std::shared_ptr<arrow::KeyValueMetadata> projected;
  if (options != nullptr && !options->columns.empty()) {
    std::vector<std::string> names = options->columns;
    ARROW_ASSIGN_OR_RAISE(projected, ProjectTargetMetadata(schema, names, /*keep_index=*/true));
    ARROW_RETURN_NOT_OK(builder->Project(names));
  } else {
    ARROW_ASSIGN_OR_RAISE(std::optional<json> document, PandasDocument(*schema));
    if (document) {
      std::vector<std::string> names;
      for (const json& entry : (*document)["columns"]) {
        const std::string* field = FieldName(entry);
        if (field == nullptr) return InvalidDocument("a \"columns\" entry has no string \"field_name\"");
        names.push_back(*field);
      }
      ARROW_RETURN_NOT_OK(builder->Project(names));
    }
  }

  const int capacity = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  if (capacity > kMinThreadsForReadahead) ARROW_RETURN_NOT_OK(builder->BatchReadahead(capacity));
  auto* parquet_fragment = static_cast<arrow::dataset::ParquetFileFragment*>(fragment.get());
  ARROW_RETURN_NOT_OK(parquet_fragment->EnsureCompleteMetadata());
  if (const auto& file_metadata = parquet_fragment->metadata(); file_metadata != nullptr) {
    const int64_t rows = file_metadata->num_rows();
    const int64_t batch = (rows + capacity - 1) / capacity;
    if (batch > kDefaultBatchRows) ARROW_RETURN_NOT_OK(builder->BatchSize(batch));
  }

  ARROW_ASSIGN_OR_RAISE(auto scanner, builder->Finish());
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Table> table, scanner->ToTable());
  if (projected != nullptr) return table->ReplaceSchemaMetadata(projected);
  if (table->schema()->metadata() == nullptr && schema->metadata() != nullptr) {
    return table->ReplaceSchemaMetadata(schema->metadata());
  }
  return table;
}

}  // namespace zuna
