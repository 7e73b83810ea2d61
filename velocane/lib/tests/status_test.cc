/*
 * Exercises the success-or-error types of the metadata library through their public behaviour. A
 * `Status` keeps an ok flag apart from its text, and a `Result` holds either a value or a
 * `Status`. The tests follow both along the path that callers use: build a result from a value or
 * a status, check `has_value()`, then dereference it or pass the status on with
 * `internal::_getStatus`. They also pin what happens when a caller skips the check.
 */
#include "velocane/lib/metadata/status.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velocane {
namespace {

TEST(StatusTest, OkCarriesNoTextAndErrorKeepsItsTextExactly) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status::OK().ok());
  EXPECT_EQ(Status::OK().message(), "");

  const Status error = Status::Error("KeyError: Column not found: 'a'");
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.message(), "KeyError: Column not found: 'a'");
  const Status copy = error;
  EXPECT_FALSE(copy.ok());
  EXPECT_EQ(copy.message(), error.message());

  // An error with an empty text is still an error, so success has to be read from `ok()` and not
  // from an empty `message()`.
  const Status empty_error = Status::Error("");
  EXPECT_FALSE(empty_error.ok());
  EXPECT_EQ(empty_error.message(), "");
}

TEST(ResultTest, ValueIsAnOrdinaryValueEvenWhenMinusOne) {
  // -1 must not act as a marker for failure: the result holds it like any other integer and its
  // status is ok.
  const Result<int> r = -1;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, -1);
  EXPECT_TRUE(internal::_getStatus(r).ok());
  EXPECT_EQ(internal::_getStatus(r).message(), "");
}

TEST(ResultTest, HoldsMoveOnlyAndConvertibleValues) {
  Result<std::vector<int>> v = std::vector<int>{1, 2, 3};
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->size(), 3u);
  std::vector<int> taken = *std::move(v);
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));

  // A pointer to a derived class converts into the result of a base pointer.
  struct Base { virtual ~Base() = default; };
  struct Derived : Base {};
  auto derived = std::make_shared<Derived>();
  Result<std::shared_ptr<Base>> b = derived;
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->get(), derived.get());

  // A `unique_ptr` cannot be copied, so this compiles only while the value is moved into the
  // result. `*u` is the pointer and `**u` the 7.
  Result<std::unique_ptr<int>> u = std::make_unique<int>(7);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(**u, 7);
}

TEST(ResultTest, ErrorTextTravelsUnchangedThroughCallers) {
  auto lookup = []() -> Result<int> { return Status::Error("KeyError: Column not found: 'k'"); };
  auto plan = [&]() -> Result<std::vector<int>> {
    Result<int> position = lookup();
    // The two results hold different value types, int and vector, so the failed one cannot be
    // returned as it is. Its status is taken out and starts the new result; `outer` does the same
    // once more from vector to string.
    if (!position.has_value()) return internal::_getStatus(position);
    return std::vector<int>{*position};
  };
  auto outer = [&]() -> Result<std::string> {
    Result<std::vector<int>> p = plan();
    if (!p.has_value()) return internal::_getStatus(p);
    return std::string("unreachable");
  };
  const Result<std::string> r = outer();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(internal::_getStatus(r).ok());
  EXPECT_EQ(internal::_getStatus(r).message(), "KeyError: Column not found: 'k'");
  EXPECT_EQ(r.error().message(), "KeyError: Column not found: 'k'");
}

TEST(ResultTest, MadeFromAnOkStatusHasNoValue) {
  // An ok status still fills the error side. Such a result has no value although its status
  // reports ok, so callers must test `has_value()` before they dereference.
  const Result<int> r = Status::OK();
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(static_cast<bool>(r));
  EXPECT_TRUE(internal::_getStatus(r).ok());
  EXPECT_EQ(internal::_getStatus(r).message(), "");
}

TEST(ResultTest, DereferencingWithoutValueThrowsWithTheStatus) {
  Result<std::string> r = Status::Error("ValueError: bad");
  const Result<std::string>& cr = r;
  try {
    (void)*cr;
    FAIL() << "no exception";
  } catch (const tl::bad_expected_access<Status>& e) {
    // `what()` is the fixed text of the exception type; the message of the status is reachable
    // only through `error()`.
    EXPECT_STREQ(e.what(), "Bad expected access");
    EXPECT_FALSE(e.error().ok());
    EXPECT_EQ(e.error().message(), "ValueError: bad");
  }
  // The const access is checked above; these three cover the mutable, arrow and rvalue accesses,
  // each of which has to check for a value by itself.
  EXPECT_THROW((void)*r, tl::bad_expected_access<Status>);
  EXPECT_THROW((void)r->size(), tl::bad_expected_access<Status>);
  EXPECT_THROW((void)*std::move(r), tl::bad_expected_access<Status>);

  Result<int> ok_made = Status::OK();
  EXPECT_THROW((void)*ok_made, tl::bad_expected_access<Status>);
}

TEST(ResultTest, CopiesAndMovesKeepValueOrError) {
  const Result<std::string> value = std::string("x");
  const Result<std::string> error = Status::Error("MergeError: m");
  Result<std::string> value_copy = value;
  Result<std::string> error_copy = error;
  EXPECT_EQ(*value_copy, "x");
  EXPECT_EQ(error_copy.error().message(), "MergeError: m");
  Result<std::string> moved = std::move(error_copy);
  EXPECT_EQ(moved.error().message(), "MergeError: m");
  // Assigning a value over a held error switches the result to its value side.
  moved = value_copy;
  EXPECT_EQ(*moved, "x");
}

}  // namespace
}  // namespace velocane
