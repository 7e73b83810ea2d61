// Python's str case mappings and character tests on texts of ASCII bytes, in one pass that also
// finds the texts holding any other byte. On ASCII Python's rules are plain byte rules; the
// caller answers the other texts by Python's own str (full Unicode case mappings and classes).
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_ASCII_TEXT_METHODS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_ASCII_TEXT_METHODS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/array.h>
#include <arrow/result.h>

namespace zunabe::internal {

enum class AsciiMethod {
  kUpper,
  kLower,
  kSwapcase,
  kCapitalize,
  kTitle,
  kIsAlpha,
  kIsAlnum,
  kIsDigit,  // also isdecimal and isnumeric: on ASCII all three are 0-9
  kIsSpace,
  kIsLower,
  kIsUpper,
  kIsTitle,
};

// The method of Python's str named `name` among the above.
std::optional<AsciiMethod> AsciiMethodNamed(const std::string& name);

// Whether `method` answers booleans (the "is..." tests) rather than texts.
bool IsAsciiTest(AsciiMethod method);

// Whether every byte of `text` is ASCII.
bool IsAsciiBytes(std::string_view text);

// `method` of one ASCII text: the mapped text written to `out` (text.size() bytes), or the test.
void MapAsciiText(AsciiMethod method, std::string_view text, char* out);
bool TestAsciiText(AsciiMethod method, std::string_view text);

// `method` of every text of `texts` (utf8 or large utf8), rows cut into slices for the CPU pool.
// A case mapping gives the mapped array (same type, nulls and offsets), or nothing where some
// byte of the texts is beyond ASCII. A test gives booleans with the rows holding such a byte in
// `wide` (ascending, their bits false), for the caller to answer.
struct AsciiAnswer {
  std::shared_ptr<arrow::Array> values;
  std::vector<int64_t> wide;
};
arrow::Result<AsciiAnswer> AsciiTextMethod(const arrow::Array& texts, AsciiMethod method);

// pandas' str.contains(pattern, case=False, regex=False) of every text, as AsciiTextMethod's
// tests: the upper-cased ASCII `pattern` in the upper-cased text.
arrow::Result<AsciiAnswer> AsciiContainsIgnoringCase(const arrow::Array& texts, const std::string& pattern);

}  // namespace zunabe::internal

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_ASCII_TEXT_METHODS_H_
