#include "zuna/src/zuna/io/csv.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/csv/reader.h>
#include <arrow/dataset/file_csv.h>
#include <arrow/filesystem/localfs.h>
#include <arrow/io/file.h>
#include <arrow/io/interfaces.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/utils.h"

namespace zuna {
namespace {

constexpr char kNewlinesHint[] = "enabling the option 'newlines_in_values'";

bool IsCategoricalMarker(const std::shared_ptr<arrow::DataType>& type) {
  return type && type->id() == arrow::Type::DICTIONARY &&
         static_cast<const arrow::DictionaryType&>(*type).value_type()->id() == arrow::Type::NA;
}

arrow::Status RefuseComment(const ReadCSVOptions& options) {
  if (options.comment.empty()) return arrow::Status::OK();
  return arrow::Status::NotImplemented("read_csv: comment is not supported by the native reader");
}

arrow::dataset::FileSource LocalFileSource(const std::string& path) {
  return arrow::dataset::FileSource(path, std::make_shared<arrow::fs::LocalFileSystem>());
}

// The fields of `schema` named `name`: the position of the only one, or -1.
int FindOnlyField(const arrow::Schema& schema, const std::string& name) {
  const auto found = schema.GetAllFieldIndices(name);
  return found.size() == 1 ? found[0] : -1;
}

// Fills `convert_options.column_types` from the schema; entries that exist are never replaced.
void CompleteColumnTypes(ReadCSVOptions& options, const arrow::Schema& schema) {
  auto& types = options.convert_options.column_types;
  if (options.default_type) {
    for (const auto& field : schema.fields()) types.try_emplace(field->name(), options.default_type);
  }
  if (options.other_types_as_string) {
    for (const auto& field : schema.fields()) {
      const auto id = field->type()->id();
      if (id == arrow::Type::INT64 || id == arrow::Type::DOUBLE || id == arrow::Type::BOOL) continue;
      types.try_emplace(field->name(), arrow::utf8());
    }
  }
  for (auto& [name, type] : types) {
    if (!IsCategoricalMarker(type) || FindOnlyField(schema, name) < 0) continue;
    const auto& index_type = static_cast<const arrow::DictionaryType&>(*type).index_type();
    type = arrow::dictionary(index_type, arrow::utf8(), /*ordered=*/false);
  }
}

// Arrow reads a missing value of a column that the caller gives an integer or boolean dtype as
// null, where pandas refuses the file: such a read is refused.
arrow::Status RefuseMissingInForcedIntegers(const arrow::Table& table, const ReadCSVOptions& options) {
  for (const auto& [name, type] : options.convert_options.column_types) {
    if (!arrow::is_integer(type->id()) && type->id() != arrow::Type::BOOL) continue;
    const int position = FindOnlyField(*table.schema(), name);
    if (position >= 0 && table.column(position)->null_count() > 0) {
      return arrow::Status::NotImplemented("read_csv: a missing value in a column of integer or boolean dtype");
    }
  }
  return arrow::Status::OK();
}

// Runs an interrupt check on the calling thread before each block that the reader takes from
// the input. A reader thread asks for a check and waits until the calling thread has made it (a
// read on the calling thread itself checks at once); after the first failed check every block
// read fails with that check's error.
class BlockGate : public std::enable_shared_from_this<BlockGate> {
 public:
  explicit BlockGate(std::function<arrow::Status()> check)
      : check_(std::move(check)), owner_(std::this_thread::get_id()) {}

  // Reader side, before a block is read.
  arrow::Status Pass() {
    std::unique_lock lock(mutex_);
    if (!status_.ok() || finished_) return status_;
    if (std::this_thread::get_id() == owner_) {
      status_ = check_();
      return status_;
    }
    const int64_t ticket = ++requested_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return checked_ >= ticket || finished_; });
    return status_;
  }

  // Calling side: checks for every block asked for until `read` finishes; the first failed
  // check's error, else OK.
  arrow::Status Serve(const arrow::Future<>& read) {
    read.AddCallback([gate = shared_from_this()](const arrow::Status&) { gate->Finish(); });
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return finished_ || checked_ < requested_; });
      if (checked_ == requested_) return status_;
      const int64_t ticket = requested_;
      if (status_.ok()) {
        lock.unlock();
        arrow::Status status = check_();
        lock.lock();
        if (status_.ok()) status_ = std::move(status);
      }
      checked_ = ticket;
      changed_.notify_all();
    }
  }

  // No more checks: reader threads waiting or still to come pass with the status so far.
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

 private:

  const std::function<arrow::Status()> check_;
  const std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t requested_ = 0;
  int64_t checked_ = 0;
  bool finished_ = false;
  arrow::Status status_;
};

// What the read saw of the bytes that Arrow's reader takes otherwise than pandas: a NUL byte
// (pandas ends the field there) and a quoted field still open at the end of the file (pandas
// refuses the file; Arrow ends the field there).
class ByteScan {
 public:
  explicit ByteScan(const arrow::csv::ParseOptions& options) : options_(options) {}

  void Feed(const uint8_t* data, int64_t size) {
    if (size <= 0) return;
    if (std::memchr(data, '\0', static_cast<size_t>(size)) != nullptr) saw_nul_ = true;
    ScanNumberForms(data, size);
    if (!options_.quoting) return;
    // Without a quote, a block outside quotes ends in or between fields.
    if ((state_ == State::kFieldStart || state_ == State::kField) &&
        std::memchr(data, options_.quote_char, static_cast<size_t>(size)) == nullptr) {
      state_ = EndsField(data[size - 1]) ? State::kFieldStart : State::kField;
      return;
    }
    for (int64_t i = 0; i < size; ++i) {
      if (state_ == State::kQuoted && !options_.escaping) {
        // Inside quotes only the next quote matters.
        const void* quote =
            std::memchr(data + i, options_.quote_char, static_cast<size_t>(size - i));
        if (quote == nullptr) return;
        i = static_cast<const uint8_t*>(quote) - data;
      }
      Step(static_cast<char>(data[i]));
    }
  }

  bool saw_nul() const { return saw_nul_; }
  bool open_quote() const { return state_ == State::kQuoted || state_ == State::kEscaped; }
  // A field that starts "0x" or "0X": Arrow converts it to an integer, pandas keeps the text.
  bool saw_hex_prefix() const { return saw_hex_prefix_; }
  // A field that starts with "+" before a digit or a point: Arrow converts "+1" to a float,
  // pandas to an integer.
  bool saw_plus_sign() const { return saw_plus_sign_; }

 private:
  bool StartsField(uint8_t c) const {
    return EndsField(c) || (options_.quoting && c == static_cast<uint8_t>(options_.quote_char));
  }

  // Finds the number forms above; a form cut by the end of a block is seen through the last
  // bytes of the block before.
  void ScanNumberForms(const uint8_t* data, int64_t size) {
    auto at = [&](int64_t i) -> uint8_t { return i >= 0 ? data[i] : tail_[2 + i]; };
    if (!saw_plus_sign_) {
      for (const uint8_t* p = data; (p = Find(p, data + size, '+')) != nullptr; ++p) {
        const int64_t i = p - data;
        const bool number_follows =
            i + 1 >= size || (data[i + 1] >= '0' && data[i + 1] <= '9') || data[i + 1] == '.';
        if (number_follows && StartsField(at(i - 1))) {
          saw_plus_sign_ = true;
          break;
        }
      }
    }
    for (const char x : {'x', 'X'}) {
      for (const uint8_t* p = data; !saw_hex_prefix_ && (p = Find(p, data + size, x)) != nullptr; ++p) {
        const int64_t i = p - data;
        if (at(i - 1) == '0' && StartsField(at(i - 2))) saw_hex_prefix_ = true;
      }
    }
    tail_[0] = size >= 2 ? data[size - 2] : tail_[1];
    tail_[1] = data[size - 1];
  }

  static const uint8_t* Find(const uint8_t* from, const uint8_t* end, char c) {
    return static_cast<const uint8_t*>(std::memchr(from, c, static_cast<size_t>(end - from)));
  }

  enum class State { kFieldStart, kField, kQuoted, kQuoteInQuoted, kEscaped };

  bool EndsField(uint8_t c) const {
    return c == static_cast<uint8_t>(options_.delimiter) || c == '\n' || c == '\r';
  }

  void Step(char c) {
    const bool ends_field = EndsField(static_cast<uint8_t>(c));
    switch (state_) {
      case State::kFieldStart:
        state_ = c == options_.quote_char ? State::kQuoted
                 : ends_field             ? State::kFieldStart
                                          : State::kField;
        break;
      case State::kField:
        if (ends_field) state_ = State::kFieldStart;
        break;
      case State::kQuoted:
        if (options_.escaping && c == options_.escape_char) {
          state_ = State::kEscaped;
        } else if (c == options_.quote_char) {
          state_ = options_.double_quote ? State::kQuoteInQuoted : State::kField;
        }
        break;
      case State::kQuoteInQuoted:
        state_ = c == options_.quote_char ? State::kQuoted
                 : ends_field             ? State::kFieldStart
                                          : State::kField;
        break;
      case State::kEscaped:
        state_ = State::kQuoted;
        break;
    }
  }

  const arrow::csv::ParseOptions options_;
  State state_ = State::kFieldStart;
  bool saw_nul_ = false;
  bool saw_hex_prefix_ = false;
  bool saw_plus_sign_ = false;
  // The last two bytes fed, a line end before the first.
  uint8_t tail_[2] = {'\n', '\n'};
};

bool HasColumnOf(const arrow::Table& table, bool (*kind)(arrow::Type::type)) {
  for (const auto& field : table.schema()->fields()) {
    if (kind(field->type()->id())) return true;
  }
  return false;
}

// `input` with every read passed through the gate first, when there is one, and its bytes
// through the scan.
class ScannedStream : public arrow::io::InputStream {
 public:
  ScannedStream(std::shared_ptr<arrow::io::InputStream> input, std::shared_ptr<BlockGate> gate,
                std::shared_ptr<ByteScan> scan)
      : input_(std::move(input)), gate_(std::move(gate)), scan_(std::move(scan)) {}

  arrow::Status Close() override { return input_->Close(); }
  bool closed() const override { return input_->closed(); }
  arrow::Result<int64_t> Tell() const override { return input_->Tell(); }
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override {
    if (gate_) ARROW_RETURN_NOT_OK(gate_->Pass());
    ARROW_ASSIGN_OR_RAISE(const int64_t read, input_->Read(nbytes, out));
    scan_->Feed(static_cast<const uint8_t*>(out), read);
    return read;
  }
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override {
    if (gate_) ARROW_RETURN_NOT_OK(gate_->Pass());
    ARROW_ASSIGN_OR_RAISE(auto buffer, input_->Read(nbytes));
    scan_->Feed(buffer->data(), buffer->size());
    return buffer;
  }

 private:
  std::shared_ptr<arrow::io::InputStream> input_;
  std::shared_ptr<BlockGate> gate_;
  std::shared_ptr<ByteScan> scan_;
};

// The table of `input`, read with an interrupt check before each block when one is given.
// Refuses a file with a NUL byte or a quoted field left open, which pandas reads otherwise.
arrow::Result<std::shared_ptr<arrow::Table>> ReadTable(
    const arrow::io::IOContext& io_context, std::shared_ptr<arrow::io::InputStream> input,
    const ReadCSVOptions& options) {
  auto gate = options.interrupt_check ? std::make_shared<BlockGate>(options.interrupt_check)
                                      : nullptr;
  auto scan = std::make_shared<ByteScan>(options.parse_options);
  auto reader = arrow::csv::TableReader::Make(
      io_context, std::make_shared<ScannedStream>(std::move(input), gate, scan),
      options.read_options, options.parse_options, options.convert_options);
  if (!reader.ok()) {
    // Reads that the reader started in the background must not wait for checks.
    if (gate) gate->Finish();
    return reader.status();
  }
  auto read = (*reader)->ReadAsync();
  if (gate) ARROW_RETURN_NOT_OK(gate->Serve(arrow::Future<>(read)));
  ARROW_ASSIGN_OR_RAISE(auto table, read.result());
  if (scan->open_quote()) {
    return arrow::Status::Invalid(
        "CSV parse error: a quoted field is still open at the end of the file");
  }
  if (scan->saw_nul()) {
    return arrow::Status::NotImplemented("read_csv: a NUL byte in the file");
  }
  if (scan->saw_hex_prefix() && HasColumnOf(*table, arrow::is_integer)) {
    return arrow::Status::NotImplemented("read_csv: a field that starts as a hexadecimal number");
  }
  if (scan->saw_plus_sign() && HasColumnOf(*table, arrow::is_floating)) {
    return arrow::Status::NotImplemented("read_csv: a number with a plus sign");
  }
  return table;
}

// Drops the last references of `columns` on pool tasks and waits for them.
arrow::Status ReleaseInParallel(std::vector<std::shared_ptr<arrow::ChunkedArray>> columns) {
  return internal::ParallelFor(static_cast<int>(columns.size()), [&](int i) {
    columns[i].reset();
    return arrow::Status::OK();
  });
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(
    const arrow::dataset::FileSource& source, const ReadCSVOptions& options) {
  ZUNA_LOG(4) << "ReadCsvSchema\n";
  ARROW_RETURN_NOT_OK(RefuseComment(options));
  auto scan_options = std::make_shared<arrow::dataset::CsvFragmentScanOptions>();
  scan_options->convert_options = options.convert_options;
  auto& types = scan_options->convert_options.column_types;
  for (auto it = types.begin(); it != types.end();) {
    it = IsCategoricalMarker(it->second) ? types.erase(it) : std::next(it);
  }
  auto& read = scan_options->read_options;
  read.use_threads = options.read_options.use_threads;
  read.skip_rows = options.read_options.skip_rows;
  read.skip_rows_after_names = options.read_options.skip_rows_after_names;
  read.column_names = options.read_options.column_names;
  read.autogenerate_column_names = options.read_options.autogenerate_column_names;
  read.block_size = options.block_size >= 0 ? options.block_size : internal::kMinCsvBlockSize;
  scan_options->parse_options = options.parse_options;

  arrow::dataset::CsvFileFormat format;
  format.default_fragment_scan_options = scan_options;
  format.parse_options = options.parse_options;
  return format.Inspect(source);
}

arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(const std::string& path,
                                                            const ReadCSVOptions& options) {
  return ReadCsvSchema(LocalFileSource(path), options);
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(const arrow::dataset::FileSource& source,
                                                     ReadCSVOptions options,
                                                     std::shared_ptr<arrow::Schema> schema) {
  ARROW_RETURN_NOT_OK(RefuseComment(options));
  if (!schema) {
    // ReadCsvImpl needs the schema's field count and names in every case.
    ARROW_ASSIGN_OR_RAISE(schema, ReadCsvSchema(source, options));
  }
  ARROW_ASSIGN_OR_RAISE(auto file, source.Open());
  auto result = internal::ReadCsvImpl(file, options, schema);
  if (result.ok() || result.status().message().find(kNewlinesHint) == std::string::npos) {
    return result;
  }
  ZUNA_LOG(4) << "read_csv failed with message: " << result.status().message()
              << " Retrying with newlines_in_values=true.\n";
  options.parse_options.newlines_in_values = true;
  ARROW_ASSIGN_OR_RAISE(file, source.Open());
  return internal::ReadCsvImpl(file, std::move(options), schema);
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(const std::string& path,
                                                     ReadCSVOptions options,
                                                     std::shared_ptr<arrow::Schema> schema) {
  return ReadCsv(LocalFileSource(path), std::move(options), std::move(schema));
}

namespace internal {

int32_t ComputeCsvBlockSize(int64_t file_size, int capacity, int num_fields) {
  const int64_t pieces = 8 * static_cast<int64_t>(std::max(capacity, 1));
  const int64_t per_piece = std::max<int64_t>(file_size, 0) / pieces +
                            (std::max<int64_t>(file_size, 0) % pieces != 0 ? 1 : 0);
  const int64_t per_fields = kCsvBlockBytesPerField * std::max(num_fields, 0);
  const int64_t size = std::max({per_piece, per_fields, static_cast<int64_t>(kMinCsvBlockSize)});
  return static_cast<int32_t>(
      std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadCsvImpl(
    const std::shared_ptr<arrow::io::RandomAccessFile>& file, ReadCSVOptions options,
    const std::shared_ptr<arrow::Schema>& schema) {
  ZUNA_LOG(4) << "ReadCsvImpl\n";
  if (!schema) return arrow::Status::Invalid("ReadCsvImpl: a schema is required");
  // Not the engines' pool: Arrow's CSV parser aborts the process when its pool refuses an
  // allocation, which a test's injected failure must not reach.
  const arrow::io::IOContext io_context = arrow::io::default_io_context();
  const int cap = arrow::GetCpuThreadPoolCapacity();
  if (options.block_size <= 0) {
    ARROW_ASSIGN_OR_RAISE(const int64_t size, file->GetSize());
    options.read_options.block_size = ComputeCsvBlockSize(size, cap, schema->num_fields());
  } else {
    options.read_options.block_size = options.block_size;
  }
  ZUNA_LOG(4) << "zuna::ReadCsv : block_size = " << options.read_options.block_size
              << "; newlines_in_values = " << options.parse_options.newlines_in_values << "\n";
  CompleteColumnTypes(options, *schema);

  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Table> table, ReadTable(io_context, file, options));
  ARROW_RETURN_NOT_OK(RefuseMissingInForcedIntegers(*table, options));

  const int n = 8 * cap;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = table->columns();
  const bool rechunked =
      options.rechunk && !columns.empty() && columns[0]->num_chunks() > n;
  if (rechunked) {
    for (auto& column : columns) {
      ARROW_ASSIGN_OR_RAISE(column, rechunkConcat(column, n));
    }
  }
  LogChunkedArrayVector("ReadCsv: ", columns, false);
  // Forced and unordered: the categories of a one-chunk column are sorted too, and pandas
  // reads unordered categories.
  const UnifyDictionaryOptions unify{/*ordered=*/false, /*force=*/true};
  ARROW_ASSIGN_OR_RAISE(columns, UnifyDictionaryChunkedArrays(std::move(columns), &unify, true));
  auto out_schema = table->schema();
  const int64_t num_rows = table->num_rows();
  if (rechunked) {
    auto read_columns = table->columns();
    table.reset();
    ARROW_RETURN_NOT_OK(ReleaseInParallel(std::move(read_columns)));
  }
  return arrow::Table::Make(std::move(out_schema), std::move(columns), num_rows);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> rechunkConcat(
    const std::shared_ptr<arrow::ChunkedArray>& column, int n) {
  if (n < 1) return column;
  const int64_t length = column->length();
  const int64_t q = length / n;
  const int64_t r = length % n;
  arrow::ArrayVector pieces(n);
  ARROW_RETURN_NOT_OK(ParallelFor(n, [&](int k) -> arrow::Status {
    const int64_t offset = k * q + std::min<int64_t>(r, k);
    const int64_t rows = q + (k < r ? 1 : 0);
    auto slice = column->Slice(offset, rows);
    if (slice->num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(pieces[k], arrow::MakeEmptyArray(column->type(), EngineMemoryPool()));
      return arrow::Status::OK();
    }
    ARROW_ASSIGN_OR_RAISE(pieces[k], Concatenate(slice->chunks(), /*use_threads=*/false));
    return arrow::Status::OK();
  }));
  return arrow::ChunkedArray::Make(std::move(pieces), column->type());
}

}  // namespace internal
// ---- Writing ----------------------------------------------------------------------------

WriteCSVOptions::WriteCSVOptions(char delimiter, const std::string& null_string, bool include_header,
                                 const arrow::csv::QuotingStyle& quoting_style) {
  write_options.delimiter = delimiter;
  write_options.null_string = null_string;
  write_options.include_header = include_header;
  write_options.quoting_style = quoting_style;
}

namespace {

// The header line as pandas writes it: a name is quoted (inner quotes doubled) only when it
// holds the delimiter, a quote or a line break, or when every value is quoted. Arrow would
// quote every name.
std::string HeaderLine(const arrow::Schema& schema, const arrow::csv::WriteOptions& options) {
  std::string line;
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (i > 0) line += options.delimiter;
    const std::string& name = schema.field(i)->name();
    const bool quote = options.quoting_style == arrow::csv::QuotingStyle::AllValid ||
                       name.find_first_of(std::string("\"\r\n") + options.delimiter) != std::string::npos;
    if (!quote) {
      line += name;
      continue;
    }
    line += '"';
    for (char c : name) line += c == '"' ? std::string("\"\"") : std::string(1, c);
    line += '"';
  }
  return line + options.eol;
}

// Arrow's writer with the header written first by `HeaderLine`.
arrow::Status WriteTable(const arrow::Table& table, arrow::csv::WriteOptions options,
                         arrow::io::OutputStream* stream) {
  if (options.include_header) {
    // A name that cannot be written unquoted fails as Arrow fails a value.
    if (options.quoting_style == arrow::csv::QuotingStyle::None) {
      for (const auto& field : table.schema()->fields()) {
        if (field->name().find_first_of(std::string("\"\r\n") + options.delimiter) != std::string::npos) {
          return arrow::Status::Invalid("CSV values may not contain structural characters if quoting "
                                        "style is \"None\". See RFC4180. Invalid value: ", field->name());
        }
      }
    }
    ARROW_RETURN_NOT_OK(stream->Write(HeaderLine(*table.schema(), options)));
    options.include_header = false;
  }
  return arrow::csv::WriteCSV(table, options, stream);
}

}  // namespace

namespace internal {

arrow::Result<std::shared_ptr<arrow::Table>> prepare_table_for_tocsv(
    const std::shared_ptr<arrow::Table>& table, int32_t start) {
  if (start < 0) return table;
  ARROW_ASSIGN_OR_RAISE(auto numbers,
                        MakeChunkedArrayIota(table->num_rows(), start, /*parallel=*/false));
  return table->AddColumn(0, arrow::field("", numbers->type()), numbers);
}

}  // namespace internal

arrow::Status WriteCSV(const std::shared_ptr<arrow::Table>& table, arrow::io::OutputStream* stream,
                       WriteCSVOptions options) {
  ZUNA_LOG(4) << "WriteCSV\n";
  ARROW_ASSIGN_OR_RAISE(auto prepared, internal::prepare_table_for_tocsv(table, options.row_number_start));
  return WriteTable(*prepared, options.write_options, stream);
}

arrow::Status WriteCSV(const std::shared_ptr<arrow::Table>& table, const std::string& path,
                       WriteCSVOptions options) {
  ZUNA_LOG(4) << "WriteCSV\n";
  ARROW_ASSIGN_OR_RAISE(auto file, arrow::io::FileOutputStream::Open(path, /*append=*/false));
  auto close = [&]() -> arrow::Status {
    const arrow::Status closed = file->Close();
    if (!closed.ok()) return arrow::Status::IOError("IOError: ", closed.message());
    return arrow::Status::OK();
  };
  auto prepared = internal::prepare_table_for_tocsv(table, options.row_number_start);
  if (!prepared.ok()) {
    ARROW_UNUSED(file->Close());
    return prepared.status();
  }
  arrow::Status written = WriteTable(**prepared, options.write_options, file.get());
  if (!written.ok() && written.message().find("RFC4180") != std::string::npos &&
      options.write_options.quoting_style == arrow::csv::QuotingStyle::None) {
    ZUNA_LOG(4) << "to_csv failed with QuotingStyle::None, retrying with QuotingStyle::Needed.\n";
    ARROW_RETURN_NOT_OK(close());
    ARROW_ASSIGN_OR_RAISE(file, arrow::io::FileOutputStream::Open(path, /*append=*/false));
    options.write_options.quoting_style = arrow::csv::QuotingStyle::Needed;
    written = WriteTable(**prepared, options.write_options, file.get());
  }
  const arrow::Status closed = close();
  ARROW_RETURN_NOT_OK(written);
  return closed;
}

}  // namespace zuna
