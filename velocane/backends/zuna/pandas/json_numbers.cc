#include "velocane/backends/zuna/pandas/json_numbers.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <utility>

#include <arrow/status.h>
#include <nlohmann/json.hpp>

namespace zunabe {
namespace internal {
namespace {

// The decoder keeps at most this many digits of a fraction.
constexpr int kMaxDecimals = 15;

double ScaledFraction(double integer, double fraction, int decimals, double sign) {
  static constexpr double kPow10[] = {1.0,   0.1,   0.01,  0.001, 0.0001, 0.00001, 0.000001, 0.0000001,
                                      1e-08, 1e-09, 1e-10, 1e-11, 1e-12,  1e-13,   1e-14,    1e-15};
  return (integer + fraction * kPow10[decimals]) * sign;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the records' top-level values; any other event only tracks the depth.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RecordReader(std::map<std::string, std::vector<JsonNumber>>& columns) : columns_(columns) {}

  // Starts record `row`.
  void Start(size_t row) {
    row_ = row;
    depth_ = 0;
  }
  const arrow::Status& status() const { return status_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override {
    JsonNumber number;
    number.kind = JsonNumber::kSigned;
    number.as_signed = value;
    return Put(number);
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonNumber number;
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      number.kind = JsonNumber::kSigned;
      number.as_signed = static_cast<int64_t>(value);
    } else {
      number.kind = JsonNumber::kUnsigned;
      number.as_unsigned = value;
    }
    return Put(number);
  }
  bool number_float(number_float_t, const string_t& text) override {
    arrow::Result<JsonNumber> number = DecodeJsonNumber(text);
    if (!number.ok()) {
      status_ = number.status();
      return false;
    }
    return Put(*number);
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = name;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // A record is an object; a line of another value is not read here.
    if (depth_ == 0) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Put(const JsonNumber& number) {
    // A number of its own on a line is no record.
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      auto& values = columns_[key_];
      values.resize(row_ + 1);
      values[row_] = number;
    }
    return true;
  }

  std::map<std::string, std::vector<JsonNumber>>& columns_;
  std::string key_;
  size_t row_ = 0;
  int depth_ = 0;
  arrow::Status status_;
};

}  // namespace

arrow::Result<JsonNumber> DecodeJsonNumber(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  // The integer part in 64 bits as the decoder accumulates it: it notices a positive value
  // passing 2^64 only where the product wraps below the previous value, as here.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t integer = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    const uint64_t previous = integer;
    integer = integer * 10 + static_cast<uint64_t>(text[at] - '0');
    if (!negative && previous > integer) return arrow::Status::Invalid("ValueError: Value is too big!");
    if (negative && integer > limit) return arrow::Status::Invalid("ValueError: Value is too small");
  }
  JsonNumber number;
  const double sign = negative ? -1.0 : 1.0;
  if (at == text.size()) {
    if (!negative && integer >= limit) {
      number.kind = JsonNumber::kUnsigned;
      number.as_unsigned = integer;
    } else {
      number.kind = JsonNumber::kSigned;
      number.as_signed = negative ? static_cast<int64_t>(0 - integer) : static_cast<int64_t>(integer);
    }
    return number;
  }
  double fraction = 0;
  int decimals = 0;
  if (text[at] == '.') {
    for (++at; at < text.size() && IsDigit(text[at]); ++at) {
      if (decimals < kMaxDecimals) {
        fraction = fraction * 10.0 + static_cast<double>(text[at] - '0');
        ++decimals;
      }
    }
  }
  number.kind = JsonNumber::kDouble;
  number.as_double = ScaledFraction(static_cast<double>(integer), fraction, decimals, sign);
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    double exponent_sign = 1.0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) exponent_sign = text[at++] == '-' ? -1.0 : 1.0;
    double exponent = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) exponent = exponent * 10.0 + static_cast<double>(text[at] - '0');
    number.as_double *= std::pow(10.0, exponent * exponent_sign);
  }
  return number;
}

arrow::Result<std::optional<std::map<std::string, std::vector<JsonNumber>>>> ReadJsonNumbers(
    const std::string& path) {
  using Columns = std::map<std::string, std::vector<JsonNumber>>;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::optional<Columns>();
  Columns columns;
  RecordReader reader(columns);
  std::string line;
  size_t rows = 0;
  while (std::getline(file, line)) {
    bool blank = true;
    for (const char c : line) blank &= std::isspace(static_cast<unsigned char>(c)) != 0;
    if (blank) continue;
    reader.Start(rows);
    const bool read = nlohmann::json::sax_parse(line, &reader);
    ARROW_RETURN_NOT_OK(reader.status());
    if (!read) return std::optional<Columns>();
    ++rows;
  }
  for (auto& [name, values] : columns) values.resize(rows);
  return std::optional<Columns>(std::move(columns));
}

}  // namespace internal
}  // namespace zunabe
