// Scalar kinds that no Python factory makes (dates, times of day, unsigned and narrow
// integers) converted by scalar_to_py, compared with what pandas and datetime give.
#include "velocane/python/scalar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "velocane/python/tests/embedded_python.h"

namespace velocane::python {
namespace {

namespace py = pybind11;
using testing::EmbeddedPythonTest;
using Unit = velocane::Scalar::TimeUnit;

class ScalarToPyTest : public EmbeddedPythonTest {
 protected:
  // Python's == of the two objects, with their reprs on failure.
  static ::testing::AssertionResult SameValue(const py::object& actual, const py::object& expected) {
    // The types must be identical as well, since Python's == alone would let np.int32(7) pass for
    // np.uint32(7) and np.True_ for True.
    bool equal = actual.get_type().is(expected.get_type()) && actual.equal(expected);
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << py::repr(actual).cast<std::string>() << " != "
                                         << py::repr(expected).cast<std::string>();
  }
};

TEST_F(ScalarToPyTest, Date32) {
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<Date32Scalar>(0)), Eval("datetime.date(1970, 1, 1)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<Date32Scalar>(-1)), Eval("datetime.date(1969, 12, 31)")));
  // 19000 days after the epoch is 2022-01-08; pandas computes the expected date, so the check does
  // not rest on the converter's own arithmetic.
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<Date32Scalar>(19000)),
                        Eval("(pd.Timestamp('1970-01-01') + pd.Timedelta(19000, unit='d')).date()")));
}

TEST_F(ScalarToPyTest, Time64KeepsThePartBelowADay) {
  // 90000 s is 86400 + 3600: the whole day is dropped and one hour is left.
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<Time64Scalar>(90000, Unit::S)), Eval("datetime.time(1, 0)")));
  // 3723004 ms is 3723 s and 4 ms, that is 1 h 2 min 3 s and 4000 us.
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<Time64Scalar>(3723004, Unit::MS)),
                        Eval("datetime.time(1, 2, 3, 4000)")));
  // datetime.time holds no more than microseconds, so 1500 ns is cut to 1 us and the remaining 500
  // ns are lost.
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<Time64Scalar>(1500, Unit::NS)),
                        Eval("datetime.time(0, 0, 0, 1)")));
  // Counts far beyond a day keep their part below it without overflowing on the way.
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<Time64Scalar>(INT64_MAX, Unit::S)),
                        Eval("(datetime.datetime.min + datetime.timedelta(seconds=(2**63 - 1) % 86400)).time()")));
}

TEST_F(ScalarToPyTest, Time64BeforeMidnightIsRefused) {
  // The negative values nearest to and farthest from midnight; INT64_MIN has no positive
  // counterpart in int64_t, so code that negates the value would overflow on it.
  for (int64_t value : {int64_t{-1}, INT64_MIN}) {
    try {
      scalar_to_py(std::make_shared<Time64Scalar>(value, Unit::US));
      FAIL() << "no exception for " << value;
    } catch (const py::value_error& e) {
      // The message gives its bound in the scalar's own unit: a day is 86400 s, or 86400000000 us.
      EXPECT_EQ(std::string(e.what()), "time64 value " + std::to_string(value) +
                                           "us is not a time of day (0 <= value < 86400000000us)");
    }
  }
}

TEST_F(ScalarToPyTest, InvalidScalarsByKind) {
  // Scalars built without a value are invalid; these kinds share a float NaN as their missing
  // value.
  for (const auto& scalar : std::initializer_list<std::shared_ptr<velocane::Scalar>>{
           std::make_shared<Date32Scalar>(), std::make_shared<Time64Scalar>(), std::make_shared<I64Scalar>(),
           std::make_shared<UI8Scalar>(), std::make_shared<F32Scalar>(), std::make_shared<BoolScalar>()}) {
    py::object value = scalar_to_py(scalar);
    // np.float64 derives from Python's float and passes here, while a NaN of type np.float32 would
    // not, even for the F32 scalar.
    EXPECT_TRUE(py::isinstance<py::float_>(value)) << scalar->TypeName();
    EXPECT_TRUE(Eval("np.isnan")(value).cast<bool>()) << scalar->TypeName();
  }
  EXPECT_TRUE(scalar_to_py(std::make_shared<StringScalar>()).is_none());
  EXPECT_TRUE(scalar_to_py(std::make_shared<BinaryScalar>()).is_none());
  EXPECT_TRUE(scalar_to_py(velocane::Scalar::Null()).is_none());
  // Compared by identity because NaT is not equal to itself, so SameValue would fail even on the
  // right object.
  EXPECT_TRUE(scalar_to_py(std::make_shared<DurationScalar>()).is(Eval("pd.NaT")));
}

TEST_F(ScalarToPyTest, NumbersBecomeNumPyScalars) {
  // 2^64 - 1 does not fit in int64_t; a conversion that went through a signed integer would give
  // -1 or an error.
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<UI64Scalar>(18446744073709551615ull)),
                        Eval("np.uint64(18446744073709551615)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<UI32Scalar>(7)), Eval("np.uint32(7)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<UI16Scalar>(7)), Eval("np.uint16(7)")));
  // 255 is the top of the unsigned range and would come out as -1 if the byte were read as signed;
  // -128 below is the bottom of the signed one.
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<UI8Scalar>(255)), Eval("np.uint8(255)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<I32Scalar>(-7)), Eval("np.int32(-7)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<I16Scalar>(-7)), Eval("np.int16(-7)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<I8Scalar>(-128)), Eval("np.int8(-128)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<F32Scalar>(1.5f)), Eval("np.float32(1.5)")));
  EXPECT_TRUE(SameValue(scalar_to_py(std::make_shared<BoolScalar>(true)), Eval("np.True_")));
  // Python's own int and bool where the scalar asks for them (pandas' nunique is an int).
  auto native_count = std::make_shared<I64Scalar>(3);
  // The flag changes the resulting type, not the value: SameValue's type check tells 3 from
  // np.int64(3), and True from np.True_ further down.
  native_count->python_native = true;
  EXPECT_TRUE(SameValue(scalar_to_py(native_count), Eval("3")));
  auto native_truth = std::make_shared<BoolScalar>(true);
  native_truth->python_native = true;
  EXPECT_TRUE(SameValue(scalar_to_py(native_truth), Eval("True")));
}

TEST_F(ScalarToPyTest, InvalidUtf8RaisesTheDecodingError) {
  try {
    // The byte 0xff never occurs in valid UTF-8, so decoding has to fail at the first byte.
    scalar_to_py(std::make_shared<StringScalar>(std::string("\xff", 1)));
    FAIL() << "no exception";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_UnicodeDecodeError));
  }
}

TEST(ToUnitTest, OnlyTheThreeFinerUnitsAreNamed) {
  EXPECT_EQ(toUnit("ns"), Unit::NS);
  EXPECT_EQ(toUnit("us"), Unit::US);
  EXPECT_EQ(toUnit("ms"), Unit::MS);
  // "nsx" and "msec" begin with known units, so the whole text must match; "D" counts as seconds
  // too, not as days.
  for (const char* text : {"s", "D", "", "nsx", "msec"}) EXPECT_EQ(toUnit(text), Unit::S) << text;
}

}  // namespace
}  // namespace velocane::python
