#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/io/parquet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <arrow/compute/expression.h>
#include <arrow/dataset/dataset.h>
#include <arrow/dataset/discovery.h>
#include <arrow/dataset/partition.h>
#include <arrow/dataset/file_parquet.h>
#include <arrow/dataset/scanner.h>
#include <arrow/filesystem/localfs.h>
#include <arrow/io/interfaces.h>
#include <arrow/memory_pool.h>
#include <arrow/util/thread_pool.h>
#include <nlohmann/json.hpp>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/mapped_memory_pool.h"
#include "zuna/src/zuna/io/json_strings.h"

namespace zuna {
namespace {

using json = nlohmann::json;

constexpr char kPandasKey[] = "pandas";
constexpr int kMinThreadsForReadahead = 16;
// A floor for the batch size: ReadParquet sets its own only when a thread's share of the rows is
// larger than this.
constexpr int64_t kDefaultBatchRows = 131072;

arrow::Status InvalidDocument(const std::string& what) {
  return arrow::Status::Invalid("ValueError: invalid pandas metadata: ", what);
}

// Python's json module writes the non-finite floats bare (NaN, Infinity, -Infinity), as pandas'
// documents carry a NaN label, where JSON has none: they cross our parser and writer as strings
// that no document holds (a noncharacter, which Python's writer escapes, leads them).
struct NonFinite {
  std::string_view bare;
  // Includes the JSON quotes, so it can be put into text as it is; code that compares or stores
  // the string value strips them with substr(1, size - 2).
  std::string_view quoted;
  double value;
};
// The order matters: QuoteNonFiniteValues picks entries by index, 0 for NaN, 1 for positive and 2
// for negative infinity.
const NonFinite kNonFinite[] = {
    {"NaN", "\"\xEF\xBF\xBFNaN\"", std::numeric_limits<double>::quiet_NaN()},
    {"Infinity", "\"\xEF\xBF\xBFInfinity\"", std::numeric_limits<double>::infinity()},
    {"-Infinity", "\"\xEF\xBF\xBF-Infinity\"", -std::numeric_limits<double>::infinity()},
};

// `text` with each bare non-finite float outside strings as its quoted stand-in.
std::string QuoteNonFinite(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  JsonStrings strings;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each character copied singly goes through the scan exactly once, so its string state stays
    // right. The words skipped below hold no quote or backslash and cannot change that state.
    if (strings.Outside(c)) {
      // (outside strings JSON's own words are lower case: no bare word starts with N or I)
      const NonFinite* found = nullptr;
      for (const NonFinite& each : kNonFinite) {
        // At most one entry can match, as the three begin with different characters. "-Infinity"
        // is matched at its minus sign and skipped whole, so its tail is never taken for
        // "Infinity".
        if (text.substr(i).starts_with(each.bare)) found = &each;
      }
      if (found != nullptr) {
        out += found->quoted;
        // One less than the word's length, because the loop's own increment adds the last step:
        // for NaN at 5, i becomes 7 and the next character looked at is 8.
        i += found->bare.size() - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Whether `text` holds the noncharacter that leads the stand-ins, raw or escaped: a document
// holding it takes none, so no text of its own is read or written as a float.
bool HoldsNoncharacter(std::string_view text) {
  if (text.find("\xEF\xBF\xBF") != std::string_view::npos) return true;
  for (size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    // find guarantees that at + 2 is within the text, so substr cannot throw; an escape cut off at
    // the end gives fewer than four digits and does not match.
    std::string digits(text.substr(at + 2, 4));
    std::transform(digits.begin(), digits.end(), digits.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (digits == "ffff") return true;
  }
  return false;
}

// The document of `text`, its quoted stand-ins as the floats they stand for.
json ParseDocument(const std::string& text) {
  if (HoldsNoncharacter(text)) return json::parse(text, nullptr, /*allow_exceptions=*/false);
  const json::parser_callback_t restore = [](int, json::parse_event_t event, json& parsed) {
    if (event != json::parse_event_t::value || !parsed.is_string()) return true;
    const std::string& text = parsed.get_ref<const std::string&>();
    for (const NonFinite& each : kNonFinite) {
      if (text == each.quoted.substr(1, each.quoted.size() - 2)) {
        parsed = each.value;
        // The assignment destroys the string that `text` refers to, so the loop must end here
        // before comparing again.
        break;
      }
    }
    return true;
  };
  return json::parse(QuoteNonFinite(text), restore, /*allow_exceptions=*/false);
}

// Non-finite floats of `value` as their stand-ins' texts.
void QuoteNonFiniteValues(json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    const double number = value.get<double>();
    // NaN has to be tested first: it compares false with 0 and would otherwise come out as
    // negative infinity.
    const NonFinite& each = std::isnan(number) ? kNonFinite[0] : number > 0 ? kNonFinite[1] : kNonFinite[2];
    value = std::string(each.quoted.substr(1, each.quoted.size() - 2));
  } else if (value.is_structured()) {
    for (json& member : value) QuoteNonFiniteValues(member);
  }
}

bool IsRangeDescriptor(const json& entry) {
  if (!entry.is_object()) return false;
  auto kind = entry.find("kind");
  return kind != entry.end() && kind->is_string() && kind->get_ref<const std::string&>() == "range";
}

// The "field_name" of a "columns" entry, or nothing.
const std::string* FieldName(const json& entry) {
  // The pointer returned below points into `entry` and is good only while that entry lives
  // unchanged.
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

std::string DumpPandasDocument(json document) {
  {
    std::string plain = document.dump(-1, ' ', false, json::error_handler_t::replace);
    if (HoldsNoncharacter(plain)) return plain;
  }
  QuoteNonFiniteValues(document);
  // (a label's bytes that are no UTF-8 are replaced, not refused)
  std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);
  for (const NonFinite& each : kNonFinite) {
    // The dump does not escape non-ASCII characters, so the noncharacter appears as the same raw
    // bytes as in `quoted`; with escaping on, this search would find nothing.
    for (size_t at = text.find(each.quoted); at != std::string::npos; at = text.find(each.quoted, at)) {
      text.replace(at, each.quoted.size(), each.bare);
      at += each.bare.size();
    }
  }
  return text;
}

// Has three outcomes: nothing when the schema carries no pandas entry, Invalid when the entry is
// malformed, and otherwise an object whose "index_columns" and "columns" are surely arrays.
// Callers index those keys without checking again. "column_indexes" may be null but must be
// present.
arrow::Result<std::optional<json>> PandasDocument(const arrow::Schema& schema) {
  const auto& metadata = schema.metadata();
  if (metadata == nullptr || metadata->FindKey(kPandasKey) < 0) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(std::string text, metadata->Get(kPandasKey));
  json document = ParseDocument(text);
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

// Cuts the pandas document down to the chosen columns and returns a metadata copy holding it, or
// null when the schema has no document. `columns` is also an output: with `keep_index`, the names
// of stored index columns are appended, so the caller must project the list as it stands after the
// call.
arrow::Result<std::shared_ptr<arrow::KeyValueMetadata>> ProjectTargetMetadata(
    const std::shared_ptr<arrow::Schema>& schema, std::vector<std::string>& columns,
    bool keep_index) {
  ARROW_ASSIGN_OR_RAISE(std::optional<json> parsed, PandasDocument(*schema));
  if (!parsed) return nullptr;
  json& document = *parsed;
  json& index_columns = document["index_columns"];
  // A lone range index is described by its bounds and has no stored column, so it needs nothing
  // added to the projection and is kept whatever `keep_index` says.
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
  // Looked up after the index names were appended, so their entries survive too. The result
  // follows the order of `columns`; a name without an entry is skipped here but stays in
  // `columns`.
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
  // When the index is not asked for, an index column stays an index only if it was also chosen as
  // a column: with index ["a", "b"] and columns ["x", "b"], ["b"] is left. Range entries among
  // several are dropped.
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
  // The schema is shared, so a copy is changed; the other metadata keys are carried over.
  std::shared_ptr<arrow::KeyValueMetadata> metadata = schema->metadata()->Copy();
  const arrow::Status set = metadata->Set(kPandasKey, DumpPandasDocument(document));
  if (!set.ok()) return arrow::Status::Invalid("InternalError: ", set.message());
  return metadata;
}

namespace {

// The data set of a file or of a directory's files; the file's fragment, null for a directory.
struct ParquetSource {
  std::shared_ptr<arrow::dataset::Dataset> dataset;
  std::shared_ptr<arrow::dataset::FileFragment> fragment;
  std::shared_ptr<arrow::Schema> schema;
};

// The file system reads into `pool`.
arrow::Result<ParquetSource> OpenParquet(const std::string& path, arrow::MemoryPool* pool = arrow::default_memory_pool()) {
  auto fs = std::make_shared<arrow::fs::LocalFileSystem>(arrow::fs::LocalFileSystemOptions::Defaults(),
                                                         arrow::io::IOContext(pool));
  auto format = std::make_shared<arrow::dataset::ParquetFileFormat>();
  ARROW_ASSIGN_OR_RAISE(arrow::fs::FileInfo info, fs->GetFileInfo(path));
  ParquetSource source;
  // A path that does not exist is no directory either, so it takes the file branch and its error
  // comes from reading the schema there.
  if (info.type() == arrow::fs::FileType::Directory) {
    arrow::fs::FileSelector selector;
    selector.base_dir = path;
    selector.recursive = true;
    arrow::dataset::FileSystemFactoryOptions options;
    // Directory names of the form key=value become columns of the data set.
    options.partitioning = arrow::dataset::HivePartitioning::MakeFactory();
    ARROW_ASSIGN_OR_RAISE(auto factory, arrow::dataset::FileSystemDatasetFactory::Make(fs, selector, format, options));
    ARROW_ASSIGN_OR_RAISE(source.dataset, factory->Finish());
    source.schema = source.dataset->schema();
    return source;
  }
  ARROW_ASSIGN_OR_RAISE(source.fragment, MakeFragment(path, fs, format));
  ARROW_ASSIGN_OR_RAISE(source.schema, source.fragment->ReadPhysicalSchema());
  // A single file is wrapped as a data set of one fragment so that ReadParquet can scan it just as
  // it scans a directory.
  ARROW_ASSIGN_OR_RAISE(source.dataset, arrow::dataset::FileSystemDataset::Make(
                                            source.schema, arrow::compute::literal(true), format, fs, {source.fragment}));
  return source;
}

// The number of rows of a range entry of the document, or nothing for one without integer
// bounds and a step other than 0.
std::optional<int64_t> RangeLength(const json& entry) {
  int64_t bound[3];
  const char* keys[] = {"start", "stop", "step"};
  for (int i = 0; i < 3; ++i) {
    auto it = entry.find(keys[i]);
    if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
    bound[i] = it->get<int64_t>();
  }
  const auto [start, stop, step] = bound;
  if (step == 0) return std::nullopt;
  // Counts in the direction of the step and rounds up: 0 to 10 by 3 gives (10 + 2) / 3 = 4 rows,
  // and 5 to 0 by -2 gives (5 + 1) / 2 = 3. A range that runs against its step is empty.
  const int64_t span = step > 0 ? stop - start : start - stop;
  const int64_t by = step > 0 ? step : -step;
  return span <= 0 ? 0 : (span + by - 1) / by;
}

// A data set's table with its document's range index made to number all its rows: each file
// stores a range of its own rows, and a range of another length is read from 0, as pandas
// reads it.
arrow::Result<std::shared_ptr<arrow::Table>> RangeOverAllRows(std::shared_ptr<arrow::Table> table) {
  ARROW_ASSIGN_OR_RAISE(std::optional<json> parsed, PandasDocument(*table->schema()));
  if (!parsed) return table;
  bool changed = false;
  for (json& entry : (*parsed)["index_columns"]) {
    if (!IsRangeDescriptor(entry)) continue;
    const std::optional<int64_t> length = RangeLength(entry);
    // A range of the right length is kept with its own start, step and name; one whose length
    // cannot be told is left alone as well.
    if (!length || *length == table->num_rows()) continue;
    // For two files of 100 rows each, a stored range of 0 to 100 becomes 0 to 200. The list of key
    // and value pairs makes a JSON object, and its null name drops any name the range had.
    entry = {{"kind", "range"}, {"name", nullptr}, {"start", 0}, {"stop", table->num_rows()}, {"step", 1}};
    changed = true;
  }
  if (!changed) return table;
  std::shared_ptr<arrow::KeyValueMetadata> metadata = table->schema()->metadata()->Copy();
  ARROW_RETURN_NOT_OK(metadata->Set(kPandasKey, DumpPandasDocument(*parsed)));
  return table->ReplaceSchemaMetadata(metadata);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Schema>> ReadParquetSchema(const std::string& path,
                                                                const ReadParquetOptions*) {
  ARROW_ASSIGN_OR_RAISE(ParquetSource source, OpenParquet(path));
  return source.schema;
}

// Without chosen columns, the document's "columns" entries decide what is read and in which order,
// and a column they do not list is left out; without a document no projection is set and the scan
// gives the whole schema. Index columns named in the document are read along with chosen ones.
arrow::Result<std::shared_ptr<arrow::Table>> ReadParquet(const std::string& path,
                                                         const ReadParquetOptions* options) {
  ZUNA_LOG(4) << "readParquetByScanner\n";
  // A test's own engine pool wherever one is in place.
  arrow::MemoryPool* pool =
      EngineMemoryPoolReplaced() ? EngineMemoryPool() : internal::mapped_huge_page_pool();
  ARROW_ASSIGN_OR_RAISE(ParquetSource source, OpenParquet(path, pool));
  const auto& schema = source.schema;
  const auto& dataset = source.dataset;
  ARROW_ASSIGN_OR_RAISE(auto builder, dataset->NewScan());
  ARROW_RETURN_NOT_OK(builder->UseThreads(true));
  ARROW_RETURN_NOT_OK(builder->Pool(pool));
  // Column chunks are read as they are decoded: reading ahead of the decoders only raises the
  // peak on a local disk.
  auto scan_options = std::make_shared<arrow::dataset::ParquetFragmentScanOptions>();
  scan_options->arrow_reader_properties->set_pre_buffer(false);
  ARROW_RETURN_NOT_OK(builder->FragmentScanOptions(std::move(scan_options)));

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

  // At least 1, since the batch size below divides by it.
  const int capacity = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  // Above 16 threads, as many batches are read ahead as there are threads, so that each can have
  // one to work on; otherwise Arrow's default stands.
  if (capacity > kMinThreadsForReadahead) ARROW_RETURN_NOT_OK(builder->BatchReadahead(capacity));
  // The cast holds because OpenParquet makes its fragment with a ParquetFileFormat; for a
  // directory the pointer is null and stays null.
  auto* parquet_fragment = static_cast<arrow::dataset::ParquetFileFragment*>(source.fragment.get());
  // Loads the file's footer if it is not there yet, so that the row count can be read from it
  // below.
  if (parquet_fragment != nullptr) ARROW_RETURN_NOT_OK(parquet_fragment->EnsureCompleteMetadata());
  if (const auto& file_metadata = parquet_fragment != nullptr ? parquet_fragment->metadata() : nullptr;
      file_metadata != nullptr) {
    const int64_t rows = file_metadata->num_rows();
    // One thread's share of the rows, rounded up. With 16 threads, 10,000,000 rows give batches of
    // 625,000; 1,000,000 rows give 62,500, which is below the floor, so the default is kept.
    const int64_t batch = (rows + capacity - 1) / capacity;
    if (batch > kDefaultBatchRows) ARROW_RETURN_NOT_OK(builder->BatchSize(batch));
  }

  ARROW_ASSIGN_OR_RAISE(auto scanner, builder->Finish());
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Table> table, scanner->ToTable());
  // The scan is over, so memory the pool still holds but no longer uses can go back; the table's
  // own buffers are in use and stay.
  pool->ReleaseUnused();
  if (projected != nullptr) {
    // The scanned table would not carry the reduced document, so it is set here; in the other case
    // the source's metadata is put back only if the scan lost it.
    table = table->ReplaceSchemaMetadata(projected);
  } else if (table->schema()->metadata() == nullptr && schema->metadata() != nullptr) {
    table = table->ReplaceSchemaMetadata(schema->metadata());
  }
  // Must come after the metadata is settled, because RangeOverAllRows reads the document from the
  // table's own schema.
  if (source.fragment == nullptr) return RangeOverAllRows(std::move(table));
  return table;
}

}  // namespace zuna
