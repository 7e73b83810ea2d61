#include "velocane/backends/zuna/compute/ascii_text_methods.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include <arrow/buffer.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zunabe::internal {
namespace {

// Python's classes of the ASCII bytes (str.isalpha, isdigit, isspace, isupper, islower).
enum : uint8_t {
  kAlpha = 1,
  kDigit = 2,
  kAlnum = 4,
  kSpace = 8,
  kUpperCase = 16,
  kLowerCase = 32,
  kBeyondAscii = 64,
};

constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kAlpha | kAlnum | kLowerCase;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kAlpha | kAlnum | kUpperCase;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kDigit | kAlnum;
  // Python's whitespace also holds the separators \x1c-\x1f.
  for (int c : {'\t', '\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e', '\x1f', ' '}) classes[c] = kSpace;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kBeyondAscii;
  return classes;
}();

inline uint8_t ToUpper(uint8_t c) { return c - ((static_cast<uint8_t>(c - 'a') < 26) << 5); }
inline uint8_t ToLower(uint8_t c) { return c + ((static_cast<uint8_t>(c - 'A') < 26) << 5); }
inline uint8_t SwapCase(uint8_t c) {
  return c ^ ((static_cast<uint8_t>((c | 0x20) - 'a') < 26) << 5);
}

// The bytes [in, in + n) mapped into `out`; the OR of the input bytes (its high bit marks a
// byte beyond ASCII). The byte-wise loops vectorise.
template <uint8_t (*Map)(uint8_t)>
uint8_t MapBytes(const uint8_t* in, int64_t n, uint8_t* out) {
  uint8_t seen = 0;
  for (int64_t i = 0; i < n; ++i) {
    seen |= in[i];
    out[i] = Map(in[i]);
  }
  return seen;
}

// Python's str.title of ASCII: a letter after a letter is lowered, any other letter raised.
// The OR of the bytes, as MapBytes.
uint8_t TitleBytes(const uint8_t* in, int64_t n, uint8_t* out) {
  uint8_t seen = 0;
  bool after_letter = false;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t c = in[i];
    seen |= c;
    out[i] = after_letter ? ToLower(c) : ToUpper(c);
    after_letter = (kClasses[c] & kAlpha) != 0;
  }
  return seen;
}

// A test's answer for one text: false, true, or the text holds a byte beyond ASCII.
enum Verdict : uint8_t { kFalse = 0, kTrue = 1, kBeyond = 2 };

// The class that every character needs for the test M ("all of"), or 0.
template <AsciiMethod M>
constexpr uint8_t kEveryByte = M == AsciiMethod::kIsAlpha   ? kAlpha
                               : M == AsciiMethod::kIsAlnum ? kAlnum
                               : M == AsciiMethod::kIsDigit ? kDigit
                               : M == AsciiMethod::kIsSpace ? kSpace
                                                            : 0;

// Python's str.<M>() of one text. An ASCII byte is a whole character in UTF-8, so one that
// settles the answer (a non-digit for isdigit, an upper-case letter for islower) settles it
// whatever the characters beyond ASCII are; the loop ends there.
template <AsciiMethod M>
Verdict VerdictOf(const uint8_t* in, int64_t n) {
  uint8_t any = 0;
  if constexpr (kEveryByte<M> != 0) {
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t cls = kClasses[in[i]];
      if ((cls & (kEveryByte<M> | kBeyondAscii)) == 0) return kFalse;
      any |= cls;
    }
    if (any & kBeyondAscii) return kBeyond;
    return n > 0 ? kTrue : kFalse;
  } else if constexpr (M == AsciiMethod::kIsLower || M == AsciiMethod::kIsUpper) {
    constexpr uint8_t kWrongCase = M == AsciiMethod::kIsLower ? kUpperCase : kLowerCase;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t cls = kClasses[in[i]];
      if (cls & kWrongCase) return kFalse;
      any |= cls;
    }
    if (any & kBeyondAscii) return kBeyond;
    return (any & (kUpperCase | kLowerCase)) ? kTrue : kFalse;
  } else {
    // istitle: an upper-case letter only after an uncased character, a lower-case one only
    // after a cased one (which a character beyond ASCII may be: no early end)
    bool after_cased = false, title = true;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t cls = kClasses[in[i]];
      any |= cls;
      title &= (cls & kUpperCase) ? !after_cased : (cls & kLowerCase) ? after_cased : true;
      after_cased = (cls & (kUpperCase | kLowerCase)) != 0;
    }
    if (any & kBeyondAscii) return kBeyond;
    return title && (any & (kUpperCase | kLowerCase)) ? kTrue : kFalse;
  }
}

// fn(std::integral_constant<AsciiMethod, M>) for the test `method`.
template <typename Fn>
auto WithTest(AsciiMethod method, Fn&& fn) {
  using M = AsciiMethod;
  switch (method) {
    case M::kIsAlpha: return fn(std::integral_constant<M, M::kIsAlpha>());
    case M::kIsAlnum: return fn(std::integral_constant<M, M::kIsAlnum>());
    case M::kIsDigit: return fn(std::integral_constant<M, M::kIsDigit>());
    case M::kIsSpace: return fn(std::integral_constant<M, M::kIsSpace>());
    case M::kIsLower: return fn(std::integral_constant<M, M::kIsLower>());
    case M::kIsUpper: return fn(std::integral_constant<M, M::kIsUpper>());
    default: return fn(std::integral_constant<M, M::kIsTitle>());
  }
}

// Rows [0, rows) in slices of a multiple of 64 rows (so that no two slices share a byte of a
// bitmap), one per pool thread where the rows are many.
zuna::internal::RowSlices SlicesOf(int64_t rows) {
  constexpr int64_t kMinSliceRows = int64_t{1} << 14;
  zuna::internal::RowSlices slices;
  slices.rows = rows;
  slices.count = static_cast<int>(
      std::clamp<int64_t>(rows / kMinSliceRows, 1, std::max(arrow::GetCpuThreadPoolCapacity(), 1)));
  const int64_t length = (rows + slices.count - 1) / slices.count;
  slices.length = std::max<int64_t>((length + 63) / 64 * 64, 64);
  return slices;
}

// The validity of the answer: the texts' own bitmap where it starts at their first row.
arrow::Result<std::shared_ptr<arrow::Buffer>> ValidityOf(const arrow::Array& texts) {
  if (texts.null_count() == 0) return nullptr;
  if (texts.offset() == 0) return texts.data()->buffers[0];
  return arrow::internal::CopyBitmap(zuna::EngineMemoryPool(), texts.null_bitmap_data(), texts.offset(),
                                     texts.length());
}

template <typename ArrayType>
arrow::Result<AsciiAnswer> MapCase(const ArrayType& texts, AsciiMethod method) {
  using Offset = typename ArrayType::offset_type;
  const int64_t rows = texts.length();
  if (rows == 0) return AsciiAnswer{arrow::MakeArray(texts.data()), {}};
  const Offset* offsets = texts.raw_value_offsets();
  const Offset base = offsets[0];
  const int64_t bytes = offsets[rows] - base;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data, arrow::AllocateBuffer(bytes, zuna::EngineMemoryPool()));
  const uint8_t* in = texts.raw_data() + base;
  uint8_t* out = data->mutable_data();
  std::atomic<bool> wide{false};
  const zuna::internal::RowSlices slices = SlicesOf(rows);
  ARROW_RETURN_NOT_OK(zuna::internal::ForEachRowSlice(slices, slices.count > 1, [&](int, int64_t begin, int64_t end) {
    const int64_t from = offsets[begin] - base, n = offsets[end] - offsets[begin];
    uint8_t seen = 0;
    switch (method) {
      case AsciiMethod::kUpper: seen = MapBytes<ToUpper>(in + from, n, out + from); break;
      case AsciiMethod::kLower: seen = MapBytes<ToLower>(in + from, n, out + from); break;
      case AsciiMethod::kSwapcase: seen = MapBytes<SwapCase>(in + from, n, out + from); break;
      case AsciiMethod::kCapitalize:
        seen = MapBytes<ToLower>(in + from, n, out + from);
        for (int64_t row = begin; row < end; ++row) {
          if (offsets[row + 1] > offsets[row]) out[offsets[row] - base] = ToUpper(in[offsets[row] - base]);
        }
        break;
      default:
        for (int64_t row = begin; row < end; ++row) {
          seen |= TitleBytes(in + (offsets[row] - base), offsets[row + 1] - offsets[row], out + (offsets[row] - base));
        }
    }
    if (seen & 0x80) wide.store(true, std::memory_order_relaxed);
    return arrow::Status::OK();
  }));
  if (wide.load()) return AsciiAnswer{};
  std::shared_ptr<arrow::Buffer> new_offsets = texts.data()->buffers[1];
  if (texts.offset() != 0 || base != 0) {
    ARROW_ASSIGN_OR_RAISE(new_offsets,
                          arrow::AllocateBuffer((rows + 1) * sizeof(Offset), zuna::EngineMemoryPool()));
    auto* rebased = reinterpret_cast<Offset*>(new_offsets->mutable_data());
    for (int64_t row = 0; row <= rows; ++row) rebased[row] = offsets[row] - base;
  }
  ARROW_ASSIGN_OR_RAISE(auto validity, ValidityOf(texts));
  auto result = arrow::ArrayData::Make(texts.type(), rows, {std::move(validity), std::move(new_offsets), std::move(data)},
                                       texts.null_count());
  return AsciiAnswer{arrow::MakeArray(std::move(result)), {}};
}

// verdict(bytes, size, scratch) of every text of `texts` as booleans, the rows of texts beyond
// ASCII listed. `scratch` is a slice's own.
template <typename ArrayType, typename VerdictFn>
arrow::Result<AsciiAnswer> TestEach(const ArrayType& texts, VerdictFn&& verdict) {
  using Offset = typename ArrayType::offset_type;
  const int64_t rows = texts.length();
  const Offset* offsets = texts.raw_value_offsets();
  const uint8_t* in = texts.raw_data();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        arrow::AllocateBitmap(rows, zuna::EngineMemoryPool()));
  uint8_t* out = bits->mutable_data();
  const zuna::internal::RowSlices slices = SlicesOf(rows);
  std::vector<std::vector<int64_t>> wide(static_cast<size_t>(slices.count));
  ARROW_RETURN_NOT_OK(zuna::internal::ForEachRowSlice(slices, slices.count > 1, [&](int s, int64_t begin, int64_t end) {
    std::string scratch;
    uint8_t byte = 0;
    for (int64_t row = begin; row < end; ++row) {
      const uint8_t* text = in + offsets[row];
      const int64_t n = offsets[row + 1] - offsets[row];
      const Verdict answer = verdict(text, n, scratch);
      if (answer == kBeyond && texts.IsValid(row)) wide[static_cast<size_t>(s)].push_back(row);
      byte |= static_cast<uint8_t>(answer == kTrue) << (row & 7);
      if ((row & 7) == 7 || row + 1 == end) {
        out[row >> 3] = byte;
        byte = 0;
      }
    }
    return arrow::Status::OK();
  }));
  AsciiAnswer answer;
  for (auto& rows_of_slice : wide) answer.wide.insert(answer.wide.end(), rows_of_slice.begin(), rows_of_slice.end());
  ARROW_ASSIGN_OR_RAISE(auto validity, ValidityOf(texts));
  answer.values = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), rows, {std::move(validity), std::move(bits)}, texts.null_count()));
  return answer;
}

template <typename ArrayType>
arrow::Result<AsciiAnswer> Run(const ArrayType& texts, AsciiMethod method) {
  if (!IsAsciiTest(method)) return MapCase(texts, method);
  return WithTest(method, [&](auto test) {
    return TestEach(texts, [](const uint8_t* text, int64_t n, std::string&) {
      return VerdictOf<decltype(test)::value>(text, n);
    });
  });
}

// fn(texts as a string or large string array).
template <typename Fn>
arrow::Result<AsciiAnswer> VisitTexts(const arrow::Array& texts, Fn&& fn) {
  if (texts.type_id() == arrow::Type::LARGE_STRING) return fn(static_cast<const arrow::LargeStringArray&>(texts));
  if (texts.type_id() != arrow::Type::STRING) return arrow::Status::Invalid("str: not a text column");
  return fn(static_cast<const arrow::StringArray&>(texts));
}

}  // namespace

std::optional<AsciiMethod> AsciiMethodNamed(const std::string& name) {
  static constexpr std::pair<const char*, AsciiMethod> kNames[] = {
      {"upper", AsciiMethod::kUpper},         {"lower", AsciiMethod::kLower},
      {"swapcase", AsciiMethod::kSwapcase},   {"capitalize", AsciiMethod::kCapitalize},
      {"title", AsciiMethod::kTitle},         {"isalpha", AsciiMethod::kIsAlpha},
      {"isalnum", AsciiMethod::kIsAlnum},     {"isdigit", AsciiMethod::kIsDigit},
      {"isdecimal", AsciiMethod::kIsDigit},   {"isnumeric", AsciiMethod::kIsDigit},
      {"isspace", AsciiMethod::kIsSpace},     {"islower", AsciiMethod::kIsLower},
      {"isupper", AsciiMethod::kIsUpper},     {"istitle", AsciiMethod::kIsTitle},
      {"casefold", AsciiMethod::kLower},  // (on ASCII casefold is lower)
  };
  for (const auto& [known, method] : kNames) {
    if (name == known) return method;
  }
  return std::nullopt;
}

bool IsAsciiTest(AsciiMethod method) { return method >= AsciiMethod::kIsAlpha; }

bool IsAsciiBytes(std::string_view text) {
  // a word at a time: most texts are short
  const char* p = text.data();
  size_t n = text.size();
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<uint8_t>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

void MapAsciiText(AsciiMethod method, std::string_view text, char* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  auto* to = reinterpret_cast<uint8_t*>(out);
  const auto n = static_cast<int64_t>(text.size());
  switch (method) {
    case AsciiMethod::kUpper: MapBytes<ToUpper>(in, n, to); break;
    case AsciiMethod::kLower: MapBytes<ToLower>(in, n, to); break;
    case AsciiMethod::kSwapcase: MapBytes<SwapCase>(in, n, to); break;
    case AsciiMethod::kCapitalize:
      MapBytes<ToLower>(in, n, to);
      if (n > 0) to[0] = ToUpper(in[0]);
      break;
    default: (void)TitleBytes(in, n, to);
  }
}

bool TestAsciiText(AsciiMethod method, std::string_view text) {
  return WithTest(method, [&](auto test) {
    return VerdictOf<decltype(test)::value>(reinterpret_cast<const uint8_t*>(text.data()),
                                            static_cast<int64_t>(text.size())) == kTrue;
  });
}

arrow::Result<AsciiAnswer> AsciiTextMethod(const arrow::Array& texts, AsciiMethod method) {
  return VisitTexts(texts, [&](const auto& strings) { return Run(strings, method); });
}

arrow::Result<AsciiAnswer> AsciiContainsIgnoringCase(const arrow::Array& texts, const std::string& pattern) {
  std::string upper(pattern.size(), '\0');
  MapAsciiText(AsciiMethod::kUpper, pattern, upper.data());
  return VisitTexts(texts, [&](const auto& strings) {
    return TestEach(strings, [&upper](const uint8_t* text, int64_t n, std::string& scratch) {
      scratch.resize(static_cast<size_t>(n));
      if (MapBytes<ToUpper>(text, n, reinterpret_cast<uint8_t*>(scratch.data())) & 0x80) return kBeyond;
      // glibc's memmem is linear in the text, whatever the pattern
      const bool found = upper.empty() || memmem(scratch.data(), scratch.size(), upper.data(), upper.size()) != nullptr;
      return found ? kTrue : kFalse;
    });
  });
}

}  // namespace zunabe::internal
