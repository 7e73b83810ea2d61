#include "velocane/backends/zuna/pandas/python_string_methods.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <arrow/builder.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "zuna/src/zuna/common/parallel.h"

namespace py = pybind11;

namespace zunabe::internal {
namespace {

// Every text of `texts` (utf8 or large utf8) handed to `fn` as a Python str: its answers as
// texts, or as booleans (their truth) under `to_bool`. Missing values stay missing.
template <typename Builder>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapTexts(const arrow::ChunkedArray& texts, const py::object& fn,
                                                            bool to_bool) {
  arrow::ArrayVector chunks;
  for (const auto& chunk : texts.chunks()) {
    arrow::StringBuilder text_out;
    arrow::BooleanBuilder bool_out;
    ARROW_RETURN_NOT_OK(to_bool ? bool_out.Reserve(chunk->length()) : text_out.Reserve(chunk->length()));
    const auto* strings = static_cast<const Builder*>(chunk.get());
    for (int64_t row = 0; row < chunk->length(); ++row) {
      if (strings->IsNull(row)) {
        ARROW_RETURN_NOT_OK(to_bool ? bool_out.AppendNull() : text_out.AppendNull());
        continue;
      }
      const std::string_view view = strings->GetView(row);
      PyObject* text = PyUnicode_DecodeUTF8(view.data(), static_cast<Py_ssize_t>(view.size()), "surrogatepass");
      if (text == nullptr) throw py::error_already_set();
      PyObject* answer = PyObject_CallOneArg(fn.ptr(), text);
      Py_DECREF(text);
      if (answer == nullptr) throw py::error_already_set();
      const py::object owned = py::reinterpret_steal<py::object>(answer);
      if (to_bool) {
        const int truth = PyObject_IsTrue(answer);
        if (truth < 0) throw py::error_already_set();
        bool_out.UnsafeAppend(truth != 0);
        continue;
      }
      Py_ssize_t size = 0;
      const char* bytes = PyUnicode_AsUTF8AndSize(answer, &size);
      if (bytes == nullptr) throw py::error_already_set();
      ARROW_RETURN_NOT_OK(text_out.Append(bytes, static_cast<int32_t>(size)));
    }
    std::shared_ptr<arrow::Array> done;
    ARROW_RETURN_NOT_OK(to_bool ? bool_out.Finish(&done) : text_out.Finish(&done));
    chunks.push_back(std::move(done));
  }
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

bool IsPredicate(const std::string& method) { return method.starts_with("is"); }

}  // namespace

arrow::Result<bool> RegexMatchesEmpty(const std::string& pattern) {
  try {
    py::object parser = py::module_::import("re").attr("_parser");
    py::tuple width = parser.attr("parse")(pattern).attr("getwidth")();
    return width[0].cast<int64_t>() == 0;
  } catch (const py::error_already_set&) {
    // Not Python syntax: left to Arrow.
    return false;
  }
}

arrow::Result<std::shared_ptr<Column>> PandasStrReplace(const std::shared_ptr<Column>& column,
                                                        const std::string& pattern,
                                                        const std::string& replacement,
                                                        int64_t count, bool regex) {
  return OnPandasSeries(column, [&](const py::object& series) {
    return series.attr("str").attr("replace")(pattern, replacement, py::arg("n") = count, py::arg("regex") = regex);
  });
}

arrow::Result<std::shared_ptr<Column>> PandasStrSplit(const std::shared_ptr<Column>& column,
                                                      const std::string& pattern, int64_t limit) {
  return OnPandasSeries(column, [&](const py::object& series) {
    return series.attr("str").attr("split")(pattern, py::arg("n") = limit, py::arg("regex") = true);
  });
}

bool IsAsciiText(const arrow::ChunkedArray& values) {
  // The bytes of every text, in blocks that the CPU pool ORs together: the check stays a
  // small part of the case mapping or match that follows it on a long column.
  struct Bytes {
    const uint8_t* begin;
    int64_t size;
  };
  constexpr int64_t kBlock = int64_t{1} << 20;
  std::vector<Bytes> blocks;
  for (const auto& chunk : values.chunks()) {
    const arrow::Array* array = chunk.get();
    if (array->type_id() == arrow::Type::DICTIONARY) {
      array = static_cast<const arrow::DictionaryArray&>(*array).dictionary().get();
    }
    const uint8_t* begin = nullptr;
    int64_t size = 0;
    if (array->type_id() == arrow::Type::STRING) {
      const auto& strings = static_cast<const arrow::StringArray&>(*array);
      begin = strings.raw_data() + strings.value_offset(0);
      size = strings.length() == 0 ? 0 : strings.value_offset(strings.length()) - strings.value_offset(0);
    } else if (array->type_id() == arrow::Type::LARGE_STRING) {
      const auto& strings = static_cast<const arrow::LargeStringArray&>(*array);
      begin = strings.raw_data() + strings.value_offset(0);
      size = strings.length() == 0 ? 0 : strings.value_offset(strings.length()) - strings.value_offset(0);
    }
    for (int64_t at = 0; at < size; at += kBlock) blocks.push_back({begin + at, std::min(kBlock, size - at)});
  }
  auto high_bits = [](const Bytes& bytes) {
    uint64_t high = 0;
    int64_t i = 0;
    for (; i + 8 <= bytes.size; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes.begin + i, 8);
      high |= word;
    }
    for (; i < bytes.size; ++i) high |= bytes.begin[i];
    return (high & 0x8080808080808080ULL) != 0;
  };
  if (blocks.size() <= 1) return blocks.empty() || !high_bits(blocks.front());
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
    const py::object fn = py::module_::import("builtins").attr("str").attr(method.c_str());
    return MapEachText(texts, fn, IsPredicate(method));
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
      fn = re.attr("compile")(pattern, ignore_case ? re.attr("IGNORECASE") : py::int_(0)).attr("search");
    } else {
      // pandas compares the upper-cased texts.
      fn = py::eval("lambda p: lambda x: p in x.upper()")(py::str(pattern).attr("upper")());
    }
    return MapEachText(texts, fn, true);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
}

}  // namespace zunabe::internal
