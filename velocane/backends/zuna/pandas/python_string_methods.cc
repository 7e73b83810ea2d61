/*
 * Answers string methods and searches on text columns as Python and pandas would. Where a native
 * ASCII routine exists, a chunk goes through it first and Python is called for the texts beyond
 * ASCII; otherwise Python is called on each present text, or the column is handed to pandas as a
 * whole. PythonStrMethod and PythonContains choose between these ways, and the templates above
 * them do the work per chunk. Python errors raised on the way are thrown as C++ exceptions and
 * become Arrow statuses in the outer functions. Apart from IsAsciiText, the functions offered here
 * call Python and need the interpreter lock.
 */
#include "velocane/backends/zuna/pandas/python_string_methods.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <arrow/builder.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "velocane/backends/zuna/compute/ascii_text_methods.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"

namespace py = pybind11;

namespace zunabe::internal {
namespace {

// Python's answer for one text: fn(text), a new reference.
py::object CallOnText(const py::object& fn, std::string_view view) {
  // With surrogatepass an encoded lone surrogate, which a Python str may hold, is decoded; strict
  // decoding would raise.
  PyObject* text = PyUnicode_DecodeUTF8(view.data(), static_cast<Py_ssize_t>(view.size()), "surrogatepass");
  if (text == nullptr) throw py::error_already_set();
  PyObject* answer = PyObject_CallOneArg(fn.ptr(), text);
  // The argument is released before the answer is tested, so a call that raises does not leak it.
  Py_DECREF(text);
  if (answer == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(answer);
}

bool TruthOf(const py::object& answer) {
  // A result below zero means that the truth test itself raised. Any object will do as an answer:
  // a match object counts as true, None as false, which lets PythonContains pass a pattern's
  // search method.
  const int truth = PyObject_IsTrue(answer.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

// The bytes belong to the str object, which keeps them as long as it lives, so answer must outlive
// the returned view. An answer that is no str, or holds a lone surrogate, throws Python's error.
std::string_view Utf8Of(const py::object& answer) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(answer.ptr(), &size);
  if (bytes == nullptr) throw py::error_already_set();
  return {bytes, static_cast<size_t>(size)};
}

// Every text of `texts` (utf8 or large utf8) handed to `fn` as a Python str: its answers as
// texts, or as booleans (their truth) under `to_bool`. Missing values stay missing.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapTexts(const arrow::ChunkedArray& texts, const py::object& fn,
                                                            bool to_bool) {
  arrow::ArrayVector chunks;
  for (const auto& chunk : texts.chunks()) {
    arrow::StringBuilder text_out;
    arrow::BooleanBuilder bool_out;
    // One of the two builders is used per call. Reserving a slot for each row is what permits
    // UnsafeAppend for the booleans below.
    ARROW_RETURN_NOT_OK(to_bool ? bool_out.Reserve(chunk->length()) : text_out.Reserve(chunk->length()));
    const auto* strings = static_cast<const ArrayType*>(chunk.get());
    for (int64_t row = 0; row < chunk->length(); ++row) {
      if (strings->IsNull(row)) {
        ARROW_RETURN_NOT_OK(to_bool ? bool_out.AppendNull() : text_out.AppendNull());
        continue;
      }
      const py::object answer = CallOnText(fn, strings->GetView(row));
      if (to_bool) {
        bool_out.UnsafeAppend(TruthOf(answer));
        continue;
      }
      const std::string_view bytes = Utf8Of(answer);
      ARROW_RETURN_NOT_OK(text_out.Append(bytes.data(), static_cast<int32_t>(bytes.size())));
    }
    std::shared_ptr<arrow::Array> done;
    ARROW_RETURN_NOT_OK(to_bool ? bool_out.Finish(&done) : text_out.Finish(&done));
    chunks.push_back(std::move(done));
  }
  // The type is given explicitly because a column without chunks leaves none to read it from.
  // Texts come out as utf8 even when large utf8 came in.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), to_bool ? arrow::boolean() : arrow::utf8());
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapEachText(const arrow::ChunkedArray& texts,
                                                                const py::object& fn, bool to_bool) {
  try {
    if (texts.type()->id() == arrow::Type::LARGE_STRING) return MapTexts<arrow::LargeStringArray>(texts, fn, to_bool);
    if (texts.type()->id() != arrow::Type::STRING) return arrow::Status::Invalid("str: not a text column");
    return MapTexts<arrow::StringArray>(texts, fn, to_bool);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

// A case mapping of a chunk holding texts beyond ASCII: ASCII texts mapped natively, the others
// by Python's `fn` in one call on them joined by NUL, which no case mapping makes or drops and
// none takes for cased or case-ignorable (final sigma and title case see each text's own ends).
// capitalize reads only its argument's first character, and a text holding a NUL cannot be
// joined: those are mapped text by text. The chunk's own type.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::Array>> MapMixedChunk(const ArrayType& texts, AsciiMethod method,
                                                           const py::object& fn) {
  // For "é", "ab", "ß" the joined text is "é\0ß\0" with a count of 2. Upper-casing gives
  // "É\0SS\0", still two NULs, so the rows become "É", then "AB" from the native mapping, then
  // "SS".
  std::string joined;
  int64_t joined_texts = 0;
  bool join = method != AsciiMethod::kCapitalize;
  for (int64_t row = 0; join && row < texts.length(); ++row) {
    if (texts.IsNull(row)) continue;
    const std::string_view text = texts.GetView(row);
    if (IsAsciiBytes(text)) continue;
    // A NUL inside a text would shift the pieces of the texts after it. It clears join, which ends
    // the loop and leaves the half-built string unused.
    join = text.find('\0') == std::string_view::npos;
    joined.append(text);
    joined.push_back('\0');
    ++joined_texts;
  }
  // Declared outside the block below because pieces points into its bytes until the last row is
  // written.
  py::object all_mapped;
  std::string_view pieces;
  if (join && joined_texts > 0) {
    all_mapped = CallOnText(fn, joined);
    pieces = Utf8Of(all_mapped);
    // One NUL per joined text must come back; with another count the pieces could not be matched
    // to rows, and the texts are mapped one by one instead.
    join = std::count(pieces.begin(), pieces.end(), '\0') == joined_texts;
  }
  typename arrow::TypeTraits<typename ArrayType::TypeClass>::BuilderType out(texts.type(), zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(out.Reserve(texts.length()));
  // The byte reservation is a first estimate, since a mapping can lengthen a text. That is why
  // texts go through the checked Append, while a null needs just its reserved slot.
  ARROW_RETURN_NOT_OK(out.ReserveData(texts.total_values_length()));
  std::string mapped;
  for (int64_t row = 0; row < texts.length(); ++row) {
    if (texts.IsNull(row)) {
      out.UnsafeAppendNull();
      continue;
    }
    const std::string_view text = texts.GetView(row);
    if (IsAsciiBytes(text)) {
      // The buffer is sized to the text and reused from row to row, so the native mapping writes
      // as many bytes as it reads.
      mapped.resize(text.size());
      MapAsciiText(method, text, mapped.data());
      ARROW_RETURN_NOT_OK(out.Append(mapped));
    } else if (join) {
      // Pieces are taken from the front, so this loop must skip the same rows in the same order as
      // the joining loop: missing ones and ASCII ones.
      const size_t end = pieces.find('\0');
      ARROW_RETURN_NOT_OK(out.Append(pieces.substr(0, end)));
      pieces.remove_prefix(end + 1);
    } else {
      // The temporary str lives until the end of this statement, by which time Append has copied
      // its bytes.
      ARROW_RETURN_NOT_OK(out.Append(Utf8Of(CallOnText(fn, text))));
    }
  }
  return out.Finish();
}

// The native tests of `answer` with its rows beyond ASCII answered by Python's `fn`.
template <typename ArrayType>
std::shared_ptr<arrow::Array> TestWideRows(const ArrayType& texts, const py::object& fn, AsciiAnswer answer) {
  if (answer.wide.empty()) return answer.values;
  // The value bitmap is changed in place. Bits are set here but not cleared, so the native pass
  // must leave the rows listed in wide at 0, and the array must start at offset 0 for row to find
  // its bit.
  uint8_t* bits = answer.values->data()->buffers[1]->mutable_data();
  for (const int64_t row : answer.wide) {
    if (TruthOf(CallOnText(fn, texts.GetView(row)))) arrow::bit_util::SetBit(bits, row);
  }
  return answer.values;
}

// `method` of one chunk: ASCII texts in the native pass, the others by Python's `fn`.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::Array>> StrMethodOfChunk(const ArrayType& texts, AsciiMethod method,
                                                              const py::object& fn) {
  ARROW_ASSIGN_OR_RAISE(AsciiAnswer answer, AsciiTextMethod(texts, method));
  // For a case mapping, a native answer without values sends the whole chunk to MapMixedChunk. For
  // a test, the native answer is kept and its wide rows are filled in.
  if (!IsAsciiTest(method)) return answer.values != nullptr ? answer.values : MapMixedChunk(texts, method, fn);
  return TestWideRows(texts, fn, std::move(answer));
}

template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StrMethodOfTexts(const arrow::ChunkedArray& texts,
                                                                     AsciiMethod method, const py::object& fn) {
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(texts.num_chunks()));
  for (const auto& chunk : texts.chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto done, StrMethodOfChunk(static_cast<const ArrayType&>(*chunk), method, fn));
    chunks.push_back(std::move(done));
  }
  // A mapping keeps the column's own text type, unlike MapTexts. Giving the type here also covers
  // a column without chunks.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks),
                                               IsAsciiTest(method) ? arrow::boolean() : texts.type());
}

}  // namespace

arrow::Result<bool> RegexMatchesEmpty(const std::string& pattern) {
  try {
    py::object parser = py::module_::import("re").attr("_parser");
    // getwidth gives the shortest and longest possible match, and a shortest width of 0 means that
    // an empty match is possible: "a*" gives true, "a+" false.
    py::tuple width = parser.attr("parse")(pattern).attr("getwidth")();
    return width[0].cast<int64_t>() == 0;
  } catch (const py::error_already_set&) {
    // Not Python syntax: left to Arrow.
    return false;
  }
}

arrow::Status CheckPythonRegex(const std::string& pattern) {
  try {
    // The compiled pattern is dropped; the call is made for the exception that a bad pattern
    // raises, which becomes the returned status.
    py::module_::import("re").attr("compile")(pattern);
    return arrow::Status::OK();
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

arrow::Result<std::shared_ptr<Column>> PandasStrReplace(const std::shared_ptr<Column>& column,
                                                        const std::string& pattern,
                                                        const std::string& replacement,
                                                        int64_t count, bool regex) {
  return OnPandasSeries(column, [&](const py::object& series) {
    // The regex flag is passed by name so that the caller's choice holds instead of the pandas
    // default.
    return series.attr("str").attr("replace")(pattern, replacement, py::arg("n") = count, py::arg("regex") = regex);
  });
}

arrow::Result<std::shared_ptr<Column>> PandasStrSplit(const std::shared_ptr<Column>& column,
                                                      const std::string& pattern, int64_t limit) {
  return OnPandasSeries(column, [&](const py::object& series) {
    // Without regex=True pandas would judge by the pattern's length and take a single character
    // literally; with it, "." stands for any character.
    return series.attr("str").attr("split")(pattern, py::arg("n") = limit, py::arg("regex") = true);
  });
}

arrow::Result<std::shared_ptr<Column>> PandasStrCat(const std::shared_ptr<Column>& column,
                                                    const std::vector<std::shared_ptr<Column>>& others,
                                                    const std::string& separator) {
  std::vector<std::shared_ptr<Column>> all{column};
  all.insert(all.end(), others.begin(), others.end());
  try {
    // The columns cross over in one frame, so the series taken from it share an index and pandas,
    // which aligns on the index, joins them row by row.
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns(all));
    py::list rest;
    for (size_t i = 1; i < all.size(); ++i) {
      // Columns are picked by position, since the others may share a name with the first or with
      // one another.
      rest.append(frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)]);
    }
    py::object first = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    // No na_rep is given, so a row with a missing value in any of the columns gives a missing
    // result.
    py::object joined = first.attr("str").attr("cat")(rest, py::arg("sep") = separator);
    ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(joined.attr("to_frame")()));
    ARROW_ASSIGN_OR_RAISE(auto values, columns.front()->ToChunkedArray());
    return ChunkedArrayColumn::Make(column->name, std::move(values));
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

bool IsAsciiText(const arrow::ChunkedArray& values) {
  // The bytes of every text, in blocks that the CPU pool ORs together: the check stays a
  // small part of the match that follows it on a long column.
  struct Bytes {
    const uint8_t* begin;
    int64_t size;
  };
  constexpr int64_t kBlock = int64_t{1} << 20;
  std::vector<Bytes> blocks;
  for (const auto& chunk : values.chunks()) {
    const arrow::Array* array = chunk.get();
    if (array->type_id() == arrow::Type::DICTIONARY) {
      // The dictionary is checked instead of the rows. An entry beyond ASCII that no row uses
      // still makes the answer false.
      array = static_cast<const arrow::DictionaryArray&>(*array).dictionary().get();
    }
    const uint8_t* begin = nullptr;
    int64_t size = 0;
    if (array->type_id() == arrow::Type::STRING) {
      const auto& strings = static_cast<const arrow::StringArray&>(*array);
      // The bytes start at the first offset, because a sliced array shares its buffer with rows
      // outside the slice. Offsets running from 3 to 9 give a start 3 bytes in and a size of 6.
      begin = strings.raw_data() + strings.value_offset(0);
      size = strings.length() == 0 ? 0 : strings.value_offset(strings.length()) - strings.value_offset(0);
    } else if (array->type_id() == arrow::Type::LARGE_STRING) {
      const auto& strings = static_cast<const arrow::LargeStringArray&>(*array);
      begin = strings.raw_data() + strings.value_offset(0);
      size = strings.length() == 0 ? 0 : strings.value_offset(strings.length()) - strings.value_offset(0);
    }
    // A chunk of 2.5 MiB gives blocks of 1, 1 and 0.5 MiB, and one without bytes gives none. A cut
    // may fall inside a character, which does no harm: all bytes of a character beyond ASCII have
    // the high bit set.
    for (int64_t at = 0; at < size; at += kBlock) blocks.push_back({begin + at, std::min(kBlock, size - at)});
  }
  auto high_bits = [](const Bytes& bytes) {
    return !IsAsciiBytes({reinterpret_cast<const char*>(bytes.begin), static_cast<size_t>(bytes.size)});
  };
  // A single block is checked on this thread, without the pool; no blocks at all count as ASCII.
  if (blocks.size() <= 1) return blocks.empty() || !high_bits(blocks.front());
  // Bytes rather than vector<bool>, whose packed bits would make tasks for neighbouring blocks
  // write to the same memory.
  std::vector<uint8_t> wide(blocks.size(), 0);
  const arrow::Status done = zuna::internal::ParallelFor(static_cast<int>(blocks.size()), [&](int i) {
    wide[static_cast<size_t>(i)] = high_bits(blocks[static_cast<size_t>(i)]);
    return arrow::Status::OK();
  });
  if (!done.ok()) return false;  // (Python's rules answer then, as for any text beyond ASCII)
  return std::none_of(wide.begin(), wide.end(), [](uint8_t w) { return w != 0; });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonStrMethod(const arrow::ChunkedArray& texts,
                                                                    const std::string& method) {
  try {
    // The method is taken from the str type, so it receives the text as its one argument. A name
    // that str lacks raises here and is returned as a status.
    const py::object fn = py::module_::import("builtins").attr("str").attr(method.c_str());
    const std::optional<AsciiMethod> ascii = AsciiMethodNamed(method);
    // Without a native routine, the name decides the result type: one that starts with "is" gives
    // booleans, any other must give a str for each text.
    if (!ascii) return MapEachText(texts, fn, method.starts_with("is"));
    if (texts.type()->id() == arrow::Type::LARGE_STRING) {
      return StrMethodOfTexts<arrow::LargeStringArray>(texts, *ascii, fn);
    }
    if (texts.type()->id() != arrow::Type::STRING) return arrow::Status::Invalid("str: not a text column");
    return StrMethodOfTexts<arrow::StringArray>(texts, *ascii, fn);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonContains(const arrow::ChunkedArray& texts,
                                                                   const std::string& pattern, bool ignore_case,
                                                                   bool regex) {
  try {
    py::object fn;
    if (regex) {
      py::object re = py::module_::import("re");
      // The bound search method gives a match object or None, which TruthOf reads as true or
      // false. A pattern that does not compile raises here, before any text is read.
      fn = re.attr("compile")(pattern, ignore_case ? re.attr("IGNORECASE") : py::int_(0)).attr("search");
    } else {
      // pandas compares the upper-cased texts.
      fn = py::eval("lambda p: lambda x: p in x.upper()")(py::str(pattern).attr("upper")());
    }
    // The native search takes over for a literal ASCII pattern with case ignored; the rest goes to
    // fn text by text.
    if (regex || !ignore_case || !IsAsciiBytes(pattern)) return MapEachText(texts, fn, true);
    // An ASCII pattern: ASCII texts are searched natively.
    arrow::ArrayVector chunks;
    for (const auto& chunk : texts.chunks()) {
      // Rows beyond ASCII still need fn even though the pattern is ASCII: "Maß" upper-cases to
      // "MASS", so "ss" is found in it.
      ARROW_ASSIGN_OR_RAISE(AsciiAnswer answer, AsciiContainsIgnoringCase(*chunk, pattern));
      // The cast has to match the chunk's offset width, since TestWideRows reads the wide texts
      // through it.
      if (chunk->type_id() == arrow::Type::LARGE_STRING) {
        chunks.push_back(TestWideRows(static_cast<const arrow::LargeStringArray&>(*chunk), fn, std::move(answer)));
      } else {
        chunks.push_back(TestWideRows(static_cast<const arrow::StringArray&>(*chunk), fn, std::move(answer)));
      }
    }
    return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::boolean());
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

}  // namespace zunabe::internal
