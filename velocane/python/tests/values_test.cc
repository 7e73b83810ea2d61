// The bridge's inputs and results by type string, its error scan and the release of Python
// objects held by async values.
#include "velocane/python/values.h"

#include <gtest/gtest.h>

#include <pybind11/stl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/shape.h"
#include "velocane/python/async_values.h"
#include "velocane/python/exceptions.h"
#include "velocane/python/tests/embedded_python.h"

namespace velocane::python {
namespace {

namespace py = pybind11;
using testing::EmbeddedPythonTest;

// The exception type and message that ThrowForErrorText throws for `text`.
template <typename Exception>
::testing::AssertionResult Throws(const std::string& text, const std::string& message) {
  try {
    ThrowForErrorText(text);
  } catch (const Exception& e) {
    // The handler also catches derived classes, so the exact type is compared: pybind11's
    // key_error derives from std::runtime_error and would otherwise pass where the plain
    // runtime_error is expected.
    if (typeid(e) != typeid(Exception)) return ::testing::AssertionFailure() << "thrown " << typeid(e).name();
    if (e.what() != message) return ::testing::AssertionFailure() << "message '" << e.what() << "'";
    return ::testing::AssertionSuccess();
  } catch (const std::exception& e) {
    // Another exception type becomes a failure that names it, instead of escaping and ending the
    // test.
    return ::testing::AssertionFailure() << "thrown " << typeid(e).name() << ": " << e.what();
  }
  // Reached only when ThrowForErrorText returns normally.
  return ::testing::AssertionFailure() << "nothing thrown";
}

TEST(ErrorHeadTest, EachHeadChoosesItsException) {
  // The head, its colon and the blank are cut off, so only the text after them is left as the
  // message.
  EXPECT_TRUE(Throws<AssertionError>("AssertionError: a", "a"));
  EXPECT_TRUE(Throws<py::attribute_error>("AttributeError: a", "a"));
  // Head and exception differ in name here: "IOError" gives OSError, and below "NotImplemented"
  // gives NotImplementedError.
  EXPECT_TRUE(Throws<OSError>("IOError: no such file", "no such file"));
  EXPECT_TRUE(Throws<py::index_error>("IndexError: a", "a"));
  EXPECT_TRUE(Throws<IndexingError>("IndexingError: a", "a"));
  EXPECT_TRUE(Throws<InvalidIndexError>("InvalidIndexError: a", "a"));
  EXPECT_TRUE(Throws<py::key_error>("KeyError: a", "a"));
  EXPECT_TRUE(Throws<MergeError>("MergeError: a", "a"));
  EXPECT_TRUE(Throws<NotImplementedError>("NotImplemented: a", "a"));
  EXPECT_TRUE(Throws<SpecificationError>("SpecificationError: a", "a"));
  EXPECT_TRUE(Throws<py::type_error>("TypeError: a", "a"));
  EXPECT_TRUE(Throws<py::value_error>("ValueError: bad value", "bad value"));
}

TEST(ErrorHeadTest, ExactHeadsAndUnknownTexts) {
  // A head with nothing after it still chooses its exception, with an empty message.
  EXPECT_TRUE(Throws<py::key_error>("KeyError: ", ""));
  EXPECT_TRUE(Throws<std::runtime_error>("Error: x", "Error: x"));
  EXPECT_TRUE(Throws<std::runtime_error>("KeyError:x", "KeyError:x"));  // no blank: no head
  // The known head is "NotImplemented"; the longer word only starts with it, so the text stays
  // whole in a plain runtime_error.
  EXPECT_TRUE(Throws<std::runtime_error>("NotImplementedError: x", "NotImplementedError: x"));
  EXPECT_TRUE(Throws<std::runtime_error>("", ""));
  EXPECT_TRUE(Throws<std::runtime_error>("Divide by zero", "Divide by zero"));
}

AsyncValueRef Error(const std::string& text) { return runa::MakeErrorAsyncValueRef(text); }

TEST(ErrorScanTest, FirstFailedResultInOrder) {
  std::vector<AsyncValueRef> results;
  results.push_back(MakeAvailableValue<runa::Chain>());
  results.push_back(runa::MakeIndirectAsyncValue());  // never forwarded: passed over
  results.push_back(Error("ValueError: first"));
  // Position decides: this error is not reported, because the one before it already ends the scan.
  results.push_back(Error("KeyError: second"));
  try {
    ThrowFirstError(results);
    FAIL() << "nothing thrown";
  } catch (const py::value_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
}

TEST(ErrorScanTest, FollowsForwardedValues) {
  auto indirect = runa::MakeIndirectAsyncValue();
  // The error sits in the target of the forwarding, so the scan must look through the indirect
  // value to find it.
  indirect->ForwardTo(Error("IndexError: forwarded"));
  std::vector<AsyncValueRef> results;
  results.push_back(std::move(indirect));
  EXPECT_THROW(ThrowFirstError(results), py::index_error);
  std::vector<AsyncValueRef> fine;
  fine.push_back(MakeAvailableValue<runa::Chain>());
  EXPECT_NO_THROW(ThrowFirstError(fine));
}

class ValuesTest : public EmbeddedPythonTest {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base's one of the same name, so the base must be called explicitly;
    // the interpreter has to run before the classes can be imported.
    EmbeddedPythonTest::SetUpTestSuite();
    testing::ImportBoundClasses();
  }

  static py::list Types(std::initializer_list<const char*> types) {
    py::list list;
    for (const char* type : types) list.append(type);
    return list;
  }

  // Converts a single result and returns the error message, or "<converted>" on success, so an
  // unexpected success shows up as a text mismatch in the caller.
  static std::string ConversionError(AsyncValueRef value, const char* type) {
    std::vector<AsyncValueRef> results;
    results.push_back(std::move(value));
    try {
      ConvertResults(results, Types({type}));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<converted>";
  }
};

TEST_F(ValuesTest, ResultPayloadMustFitItsType) {
  EXPECT_EQ(ConversionError(MakeAvailableValue<std::string>("abc"), "!velocane.table"),
            "Result is of unknown type: !velocane.table");
  EXPECT_EQ(ConversionError(MakeAvailableValue<runa::Chain>(), "!vevo.string"),
            "Result is of unknown type: !vevo.string");
  // A tuple type wants a vector of strings; a lone string is refused even for a tuple of one.
  EXPECT_EQ(ConversionError(MakeAvailableValue<std::string>("abc"), "tuple<!vevo.string>"),
            "Result is of unknown type: tuple<!vevo.string>");
  // The payload has the right C++ type here but holds a null pointer, which is refused as well.
  EXPECT_EQ(ConversionError(MakeAvailableValue<std::shared_ptr<velocane::Metadata>>(), "!velocane.metadata"),
            "Result is of unknown type: !velocane.metadata");
  EXPECT_EQ(ConversionError(MakeAvailableValue<velocane::VectorOrScalarOf<std::string>>(
                                velocane::VectorOrScalarOf<std::string>(std::string("x"))),
                            "!velocane.unknown"),
            "Result is of unknown type: !velocane.unknown");
  // An indirect value that was never forwarded has no payload to convert, and it gives the same
  // error instead of blocking.
  EXPECT_EQ(ConversionError(runa::MakeIndirectAsyncValue(), "!vevo.string"),
            "Result is of unknown type: !vevo.string");
}

TEST_F(ValuesTest, ResultsByType) {
  std::vector<AsyncValueRef> results;
  results.push_back(MakeAvailableValue<runa::Chain>());
  results.push_back(MakeAvailableValue<std::string>("abc"));
  results.push_back(MakeAvailableValue<std::vector<std::string>>(std::vector<std::string>{"a", "b"}));
  results.push_back(MakeAvailableValue<velocane::VectorOrScalarOf<std::string>>(
      velocane::VectorOrScalarOf<std::string>(std::string("s"))));
  // A vector of one element must stay a Python list, while the scalar form above becomes a plain
  // str.
  results.push_back(MakeAvailableValue<velocane::VectorOrScalarOf<std::string>>(
      velocane::VectorOrScalarOf<std::string>(std::vector<std::string>{"v"})));
  results.push_back(MakeAvailableValue<velocane::Shape>(velocane::Shape{2, 3}));
  results.push_back(MakePythonObjectValue(py::int_(5)));
  results.push_back(MakeAvailableValue<zunabe::TableHandle>());
  // Results and type strings are paired by position, so both lists must keep the same order and
  // length.
  py::list list = ConvertResults(
      results, Types({"!vevo.chain", "!vevo.string", "tuple<!vevo.string, !vevo.string>",
                      "!velocane.vector_or_scalar_of_str", "!velocane.vector_or_scalar_of_str", "!velocane.shape",
                      "!velocane.scalar", "!velocane.table"}));
  // Fatal on purpose: the checks below index up to list[7].
  ASSERT_EQ(list.size(), 8u);
  EXPECT_TRUE(list[0].is_none());
  EXPECT_EQ(list[1].cast<std::string>(), "abc");
  EXPECT_EQ(list[2].cast<std::vector<std::string>>(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list[3].cast<std::string>(), "s");
  EXPECT_TRUE(py::isinstance<py::list>(list[4]));
  EXPECT_EQ(list[6].cast<int>(), 5);
  // The handle shares the result's value.
  EXPECT_EQ(list[7].cast<AsyncValueRef&>().get(), results[7].get());
}

TEST_F(ValuesTest, InputsByType) {
  AsyncValueRef chain = ConvertInput("!vevo.chain", py::none());
  EXPECT_TRUE(HoldsPayload<runa::Chain>(*chain));
  AsyncValueRef number = ConvertInput("!velocane.scalar", py::int_(3));
  // The Python int is kept as the object it is, not turned into a C++ scalar.
  ASSERT_TRUE(HoldsPayload<py::object>(*number));
  EXPECT_EQ(number->Payload<py::object>().cast<int>(), 3);
  try {
    // "!vevo.string" is known as a result type but not as an input type.
    ConvertInput("!vevo.string", py::str("x"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown input type: !vevo.string");
  }
  // A table handle gives its own value; the same handle twice gives one value twice.
  py::object handle = py::cast(MakeAvailableValue<zunabe::TableHandle>());
  AsyncValueRef first = ConvertInput("!velocane.table", handle);
  AsyncValueRef second = ConvertInput("!velocane.table", handle);
  EXPECT_EQ(first.get(), second.get());
  // Three references to one value: the one inside the Python handle, first and second.
  EXPECT_EQ(first->NumRef(), 3u);
  EXPECT_THROW(ConvertInput("!velocane.table", py::int_(1)), py::cast_error);
}

TEST_F(ValuesTest, PythonObjectReleasedOnAnotherThreadTakesTheLock) {
  // A fresh list has an ordinary reference count; a small int would not do, since newer Python
  // versions make those immortal and their count does not move.
  py::list object;
  const Py_ssize_t before = Py_REFCNT(object.ptr());
  AsyncValueRef value = MakePythonObjectValue(object);
  EXPECT_EQ(Py_REFCNT(object.ptr()), before + 1);
  {
    // The lock must be given up before the join: the other thread needs it to drop the object, and
    // waiting for that thread while holding it would deadlock.
    py::gil_scoped_release release;
    // The last reference to the value goes away on a thread that does not hold the lock, so the
    // payload's destruction has to take it. The join ensures that this is done before the count is
    // read, with the lock held again.
    std::thread([&value] { value.reset(); }).join();
  }
  EXPECT_EQ(Py_REFCNT(object.ptr()), before);
}

}  // namespace
}  // namespace velocane::python
