// The numbers of a JSON-lines file as pandas' JSON decoder reads them. pandas does not round a
// decimal text to the nearest double: it adds the fraction's digits, scaled by a power of ten
// from a table, to the integer part and multiplies by pow(10, exponent) (0.3 reads as
// 0.30000000000000004), and it refuses integer parts beyond 64 bits. Arrow's reader rounds
// correctly and reads such integers as doubles, so the reader takes the numbers from here.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_JSON_NUMBERS_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_JSON_NUMBERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/result.h>

namespace zunabe {
namespace internal {

// One top-level value of a record as the decoder reads it.
struct JsonNumber {
  enum Kind : uint8_t { kNone, kSigned, kUnsigned, kDouble };
  Kind kind = kNone;  // kNone: missing, null, or not a number
  int64_t as_signed = 0;
  uint64_t as_unsigned = 0;
  double as_double = 0;
};

// pandas' decoding of the number `text` (JSON syntax); Invalid "ValueError: Value is too big!" or
// "ValueError: Value is too small" where its integer part does not fit, as pandas raises.
arrow::Result<JsonNumber> DecodeJsonNumber(std::string_view text);

// For each of `keys`, its value in each record (a line with more than white space) of the
// JSON-lines file at `path` as DecodeJsonNumber reads it; a number pandas refuses at the top
// level of a record is the error. Nothing when a line is not one object of plain keys, or the
// file does not hold `rows` records: the caller keeps what it read.
arrow::Result<std::optional<std::vector<std::vector<JsonNumber>>>> ReadJsonNumbers(
    const std::string& path, const std::vector<std::string>& keys, int64_t rows);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_JSON_NUMBERS_H_
