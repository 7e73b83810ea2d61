/*
 * Reads the numbers under chosen keys from a file with one JSON object per line, into one column
 * per key and one entry per record. A scanner walks the keys and values of each line, passing over
 * strings and nested values, and the text of a wanted number goes on to the decoder. The scanner's
 * only state is its position, so its calls must follow the order of the JSON grammar. A file,
 * record or row count that does not fit gives an empty optional, while an integer part reported as
 * out of range gives an error status.
 */
#include "velocane/backends/zuna/pandas/json_numbers.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <unordered_map>
#include <utility>

#include <arrow/status.h>

namespace zunabe {
namespace internal {
namespace {

// The decoder keeps at most this many digits of a fraction.
constexpr int kMaxDecimals = 15;

// `fraction` holds the decimal digits as a whole number and `decimals` their count, which must
// stay within 0 to 15 to index the table. For "-12.34" this is (12 + 34 * 0.01) * -1.
double ScaledFraction(double integer, double fraction, int decimals, double sign) {
  static constexpr double kPow10[] = {1.0,   0.1,   0.01,  0.001, 0.0001, 0.00001, 0.000001, 0.0000001,
                                      1e-08, 1e-09, 1e-10, 1e-11, 1e-12,  1e-13,   1e-14,    1e-15};
  return (integer + fraction * kPow10[decimals]) * sign;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the record scanner in a line of text stands.
class RecordScanner {
 public:
  explicit RecordScanner(std::string_view line) : line_(line) {}

  void SkipSpace() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t' || line_[at_] == '\r' || line_[at_] == '\n')) {
      ++at_;
    }
  }
  // Consumes `c` only on a match; otherwise just the white space before it is gone, so the caller
  // can try another character.
  bool Take(char c) {
    SkipSpace();
    if (at_ >= line_.size() || line_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool AtEnd() {
    SkipSpace();
    return at_ >= line_.size();
  }
  // A key's text between its quotes; nothing for one with an escape (not read here).
  std::optional<std::string_view> Key() {
    if (!Take('"')) return std::nullopt;
    const size_t start = at_;
    while (at_ < line_.size() && line_[at_] != '"') {
      if (line_[at_] == '\\') return std::nullopt;
      ++at_;
    }
    if (at_ >= line_.size()) return std::nullopt;
    // The length uses the position of the closing quote, and the increment then steps past it.
    return line_.substr(start, at_++ - start);
  }
  // Passes over one value; its text where it is a number, else an empty view. False where the
  // line ends inside it.
  bool Value(std::string_view& number) {
    SkipSpace();
    number = {};
    if (at_ >= line_.size()) return false;
    const char c = line_[at_];
    if (c == '"') return SkipString();
    if (c == '{' || c == '[') return SkipNested();
    const size_t start = at_;
    while (at_ < line_.size() && line_[at_] != ',' && line_[at_] != '}' && line_[at_] != ']' && line_[at_] != ' ' &&
           line_[at_] != '\t' && line_[at_] != '\r') {
      ++at_;
    }
    // The first character decides what counts as a number, so true, false and null are passed over
    // with `number` left empty.
    if (c == '-' || IsDigit(c)) number = line_.substr(start, at_ - start);
    // An empty value, as in {"a":,}, fails here.
    return at_ > start;
  }

 private:
  // Starts on the opening quote and ends just past the closing one.
  bool SkipString() {
    for (++at_; at_ < line_.size(); ++at_) {
      if (line_[at_] == '\\') {
        // Skips the escaped character too, so that \" does not end the string.
        ++at_;
      } else if (line_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }
  bool SkipNested() {
    int depth = 0;
    while (at_ < line_.size()) {
      const char c = line_[at_];
      // Strings are skipped whole so that brackets inside them do not change the depth.
      if (c == '"') {
        if (!SkipString()) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++at_;
      if (depth == 0) return true;
    }
    return false;
  }

  std::string_view line_;
  size_t at_ = 0;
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
    // 9223372036854775807 still fits the signed kind; 9223372036854775808 is the first value to
    // need the unsigned one.
    if (!negative && integer >= limit) {
      number.kind = JsonNumber::kUnsigned;
      number.as_unsigned = integer;
    } else {
      number.kind = JsonNumber::kSigned;
      // Negating in unsigned arithmetic lets -9223372036854775808 through without signed overflow.
      number.as_signed = negative ? static_cast<int64_t>(0 - integer) : static_cast<int64_t>(integer);
    }
    return number;
  }
  double fraction = 0;
  int decimals = 0;
  if (text[at] == '.') {
    for (++at; at < text.size() && IsDigit(text[at]); ++at) {
      // Digits past the fifteenth are consumed but dropped, so that the position still reaches an
      // exponent.
      if (decimals < kMaxDecimals) {
        fraction = fraction * 10.0 + static_cast<double>(text[at] - '0');
        ++decimals;
      }
    }
  }
  // An exponent alone is enough to get here: "1e3" becomes the double 1000, not an integer.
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

arrow::Result<std::optional<std::vector<std::vector<JsonNumber>>>> ReadJsonNumbers(
    const std::string& path, const std::vector<std::string>& keys, int64_t rows) {
  using Columns = std::vector<std::vector<JsonNumber>>;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::optional<Columns>();
  std::unordered_map<std::string_view, size_t> wanted;
  // The map's views point into `keys`, which outlives it. For a key listed twice the first column
  // is the one filled.
  for (size_t k = 0; k < keys.size(); ++k) wanted.emplace(keys[k], k);
  Columns columns(keys.size(), std::vector<JsonNumber>(static_cast<size_t>(rows)));
  // The keys of the last record by position: records mostly repeat them in order.
  std::vector<std::pair<std::string, std::optional<size_t>>> last;
  std::string line;
  int64_t row = 0;
  while (std::getline(file, line)) {
    RecordScanner scan(line);
    if (scan.AtEnd()) continue;
    // A record beyond `rows` ends the read before it could be written past the columns.
    if (row >= rows || !scan.Take('{')) return std::optional<Columns>();
    size_t position = 0;
    // An empty object still counts as a row, and its entries stay default-constructed, as they do
    // for an absent key or a value that is not a number.
    bool more = !scan.Take('}');
    for (; more; ++position) {
      const std::optional<std::string_view> key = scan.Key();
      std::string_view number;
      if (!key || !scan.Take(':') || !scan.Value(number)) return std::optional<Columns>();
      if (position >= last.size()) last.emplace_back();
      auto& [seen, column] = last[position];
      if (seen != *key) {
        // The key is copied because its view points into `line`, which the next getline
        // overwrites.
        seen.assign(key->data(), key->size());
        const auto found = wanted.find(*key);
        column = found == wanted.end() ? std::nullopt : std::optional<size_t>(found->second);
      }
      if (column && !number.empty()) {
        // When a record repeats a key, the later number replaces the earlier one.
        ARROW_ASSIGN_OR_RAISE(columns[*column][static_cast<size_t>(row)], DecodeJsonNumber(number));
      }
      // After a comma the loop demands another key, so {"a":1,} is refused.
      if (scan.Take(',')) continue;
      if (!scan.Take('}')) return std::optional<Columns>();
      more = false;
    }
    if (!scan.AtEnd()) return std::optional<Columns>();
    ++row;
  }
  // Fewer records than `rows` also gives up the result, so returned columns have one entry for
  // each record read.
  if (row != rows) return std::optional<Columns>();
  return std::optional<Columns>(std::move(columns));
}

}  // namespace internal
}  // namespace zunabe
