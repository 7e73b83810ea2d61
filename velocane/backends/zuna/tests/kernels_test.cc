/*
 * Runs the backend's registered kernels one at a time on hand-made frames and checks their
 * results, error texts, console output, log lines and Parquet files. The fixture registers the
 * kernels once per test. A test then adds arguments, runs a kernel by name and reads the typed
 * results back from the frame. Arguments stay in the frame until they are reset, which some tests
 * use to feed one input to two kernels. The helpers around the kernels, such as error translation,
 * byte escaping and the per-column function call, are tested without a frame.
 */
#include "velocane/backends/zuna/kernels.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <gtest/gtest.h>
#include <parquet/arrow/reader.h>

#include "runa/platform/tests/child_process.h"
#include "velocane/backends/zuna/tests/test_util.h"
#include "velocane/lib/options.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace zunabe {
namespace {

using testing::Chunked;
using testing::Col;
using testing::Int64Col;
using testing::Name;
using velocane::ColumnName;
using velocane::ColumnNameLevel;
using velocane::Scalar;
using velocane::VectorOrScalarOf;
using ScalarPtr = std::shared_ptr<Scalar>;
using NamePtr = std::shared_ptr<ColumnName>;

// Takes the error by value because toString consumes it. An llvm::Error has to be handled before
// it is destroyed.
std::string ErrorText(llvm::Error error) { return llvm::toString(std::move(error)); }

// Statuses fall into three groups. NotImplemented and IOError get their name as a prefix. Invalid,
// KeyError and IndexError pass their message on alone, which lets an Invalid status carry a Python
// error name such as ValueError in its text. OutOfMemory is reworded unless it is in the wanted
// form already.
TEST(TranslateErrorTest, Prefixes) {
  EXPECT_EQ(ErrorText(TranslateError(arrow::Status::NotImplemented("x"))), "NotImplemented: x");
  EXPECT_EQ(ErrorText(TranslateError(arrow::Status::IOError("y"))), "IOError: y");
  EXPECT_EQ(ErrorText(TranslateError(arrow::Status::Invalid("ValueError: z"))), "ValueError: z");
  EXPECT_EQ(ErrorText(TranslateError(arrow::Status::KeyError("k"))), "k");
  EXPECT_EQ(ErrorText(TranslateError(arrow::Status::IndexError("i"))), "i");
  // Arrow's allocators word a failure with their own calls.
  EXPECT_EQ(ErrorText(TranslateError(arrow::Status::OutOfMemory("malloc of size 80 failed"))),
            "MemoryError: Unable to allocate memory");
  // A text that already begins with MemoryError is kept with its byte count.
  EXPECT_EQ(ErrorText(TranslateError(arrow::Status::OutOfMemory("MemoryError: Unable to allocate 8 bytes"))),
            "MemoryError: Unable to allocate 8 bytes");
}

TEST(NewHandleWithChainTest, SharesTheTable) {
  auto table = ZunaTable::Make({Int64Col("a", "[1]")});
  auto [handle, chain] = NewHandleWithChain(table);
  // The handle shares the pointer, so no table is copied.
  EXPECT_EQ(handle.table, table);
}

TEST(RunTablesKernelTest, EveryTableCheckedBeforeTheWork) {
  const TableHandle table{ZunaTable::Make({Int64Col("a", "[1]")})};
  const TableHandle none{};
  // Counts calls of the work, to tell a refusal before the work from an error after it.
  int runs = 0;
  auto work = [&] {
    ++runs;
    return table.table;
  };
  // The good table comes first and the empty handle second, so looking at the first handle alone
  // would let the work run.
  EXPECT_EQ(ErrorText(RunTablesKernel("k", {table, none}, work).takeError()), "no table given");
  EXPECT_EQ(runs, 0);
  TableResult result = RunTablesKernel("k", {table, table}, work);
  // An llvm::Expected must be tested before its value is read. The error text is taken only if the
  // assertion fails, since gtest evaluates the streamed part only then.
  ASSERT_TRUE(static_cast<bool>(result)) << ErrorText(result.takeError());
  EXPECT_EQ(result->first.table, table.table);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(TablesOf({table, none}).status().message(), "no table given");
  // The work itself fails here, and its Arrow status must reach the caller in translated form,
  // with the NotImplemented prefix.
  llvm::Expected<int> refused =
      RunValueKernel("k", {table}, [] { return arrow::Result<int>(arrow::Status::NotImplemented("x")); });
  EXPECT_EQ(ErrorText(refused.takeError()), "NotImplemented: x");
}

// Runs one registered kernel on a hand-made frame.
class KernelTest : public ::testing::Test {
 protected:
  // Registration fills the registry in the constructor body, after the members have been built, so
  // each test starts with its own full registry and a frame without arguments.
  KernelTest() : frame_(host_.MakeExecutionContext()) { RegisterCcKernels(registry_); }

  // Appends a value that is available at once. The payload type is exactly T, so T is spelled out
  // where deduction would pick another one: Arg<ScalarPtr> on a new StringScalar stores the base
  // pointer, not a shared_ptr to StringScalar.
  template <typename T>
  void Arg(T value) {
    auto ref = runa::MakeAvailableAsyncValueRef<T>(std::move(value));
    frame_.AddArg(ref.GetAsyncValue());
  }

  // Calls the kernel on the current arguments. The result count is set before the call so that the
  // kernel has slots to fill. The assertion leaves only Run, so a wrong name lets the calling test
  // go on.
  void Run(const std::string& name, size_t num_results = 1) {
    auto kernel = registry_.GetKernel(name);
    ASSERT_TRUE(std::holds_alternative<vevo::AsyncKernelImplementation>(kernel)) << name;
    frame_.SetNumResults(num_results);
    std::get<vevo::AsyncKernelImplementation>(kernel)(&frame_);
  }

  // Returns a reference into the result rather than a copy. A test that runs another kernel and
  // still needs the earlier value copies it first, as NullScalars does.
  template <typename T>
  T& Result(size_t index = 0) {
    runa::AsyncValue* value = frame_.GetResultAt(index).get();
    EXPECT_TRUE(value->IsReady());
    EXPECT_FALSE(value->HasError()) << value->ErrorStatus();
    return value->Payload<T>();
  }

  // Must stay above frame_: members are initialised in the order of their declaration, and frame_
  // gets its execution context from host_.
  vevo::testing::TestHost host_;
  vevo::KernelFrameBuilder frame_;
  vevo::KernelRegistry registry_;
};

TEST_F(KernelTest, ValueScalars) {
  Arg<int64_t>(-1);
  Run("velocane.make_scalar.i64");
  auto& i64 = Result<ScalarPtr>();
  // The type tag is asserted before the static_cast below, which has no check of its own at run
  // time.
  ASSERT_EQ(i64->type(), Scalar::Type::I64);
  EXPECT_TRUE(i64->is_valid);
  EXPECT_EQ(static_cast<velocane::I64Scalar&>(*i64).value, -1);
}

TEST_F(KernelTest, LargestUnsigned) {
  // The value 2^64 - 1 needs the full 64 bits. A detour through double would round it to 2^64.
  Arg<uint64_t>(std::numeric_limits<uint64_t>::max());
  Run("velocane.make_scalar.ui64");
  EXPECT_EQ(static_cast<velocane::UI64Scalar&>(*Result<ScalarPtr>()).value,
            std::numeric_limits<uint64_t>::max());
}

TEST_F(KernelTest, EmptyStringIsValid) {
  Arg<std::string>("");
  Run("velocane.make_scalar.str");
  auto& s = Result<ScalarPtr>();
  ASSERT_EQ(s->type(), Scalar::Type::String);
  // An empty string is a value, not a null.
  EXPECT_TRUE(s->is_valid);
  EXPECT_EQ(s->ToString(), "''");
}

TEST_F(KernelTest, BinaryKeepsEveryByte) {
  // The length is given because a std::string built from the bare literal would stop at the zero
  // byte and hold only "a".
  Arg<std::string>(std::string("a\0b", 3));
  Run("velocane.make_scalar.binary");
  auto& b = Result<ScalarPtr>();
  ASSERT_EQ(b->type(), Scalar::Type::Binary);
  EXPECT_EQ(static_cast<velocane::BinaryScalar&>(*b).value, std::string("a\0b", 3));
}

TEST_F(KernelTest, TemporalScalars) {
  struct Case {
    const char* kernel;
    Scalar::Type type;
    Scalar::TimeUnit unit;
    int64_t value;
  };
  // The raw integer is stored unchanged, and the unit comes from the kernel that was chosen.
  // Negative values are valid: timestamp -5 lies 5 ns before the epoch.
  const Case cases[] = {
      {"velocane.make_scalar.time64_us", Scalar::Type::Time64, Scalar::TimeUnit::US, 5},
      {"velocane.make_scalar.timestamp_ns", Scalar::Type::Timestamp, Scalar::TimeUnit::NS, -5},
      {"velocane.make_scalar.duration_ns", Scalar::Type::Duration, Scalar::TimeUnit::NS, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel);
    // Without the reset the argument of the previous case would stay in first place and the new
    // one would come second.
    frame_.ResetArguments();
    Arg<int64_t>(c.value);
    Run(c.kernel);
    auto& scalar = Result<ScalarPtr>();
    ASSERT_EQ(scalar->type(), c.type);
    const auto& temporal = static_cast<velocane::TemporalScalar&>(*scalar);
    EXPECT_EQ(temporal.value, c.value);
    EXPECT_EQ(temporal.unit, c.unit);
    EXPECT_TRUE(scalar->is_valid);
  }
}

TEST_F(KernelTest, NullScalars) {
  const std::pair<const char*, Scalar::Type> cases[] = {
      {"velocane.make_null_scalar.null", Scalar::Type::Null},
      {"velocane.make_null_scalar.f32", Scalar::Type::F32},
      {"velocane.make_null_scalar.f64", Scalar::Type::F64},
      {"velocane.make_null_scalar.timestamp_ns", Scalar::Type::Timestamp},
      {"velocane.make_null_scalar.duration_ns", Scalar::Type::Duration},
  };
  // These kernels take no arguments, so the frame needs no reset between runs.
  for (auto [kernel, type] : cases) {
    SCOPED_TRACE(kernel);
    Run(kernel);
    // Keeping the first scalar alive stops the second from being allocated at the same address,
    // which would make the pointer comparison meaningless.
    ScalarPtr first = Result<ScalarPtr>();
    Run(kernel);
    ScalarPtr second = Result<ScalarPtr>();
    EXPECT_NE(first, second);  // a new object on every call
    EXPECT_EQ(first->type(), type);
    // A null scalar still reports its type; only the validity flag marks it as null.
    EXPECT_FALSE(first->is_valid);
  }
}

TEST_F(KernelTest, ColumnNamesFromOneElement) {
  // One string element serves both kernels below. As a vector it gives a multi-level name that
  // happens to have one level, as a scalar a single-level name, and the two must stay
  // distinguishable.
  auto element = ColumnNameLevel(ScalarPtr(std::make_shared<velocane::StringScalar>("a")));
  Arg<ColumnNameLevel>(element);
  Run("velocane.make_column_name.from_vector");
  NamePtr multi = Result<NamePtr>();
  EXPECT_FALSE(multi->IsSingleLevel());
  EXPECT_EQ(multi->LevelCount(), 1);
  Run("velocane.make_column_name.from_scalar");
  NamePtr single = Result<NamePtr>();
  EXPECT_TRUE(single->IsSingleLevel());
  EXPECT_TRUE(single->Equals(*ColumnName::Single("a"), -1));
  EXPECT_EQ(single->ToString(), "'a'");
}

TEST_F(KernelTest, ElementsAndTupleLabels) {
  Arg<ScalarPtr>(std::make_shared<velocane::StringScalar>("a"));
  Arg<ScalarPtr>(std::make_shared<velocane::I64Scalar>(1));
  Run("velocane.make_column_name_element.from_vector");
  ColumnNameLevel tuple = Result<ColumnNameLevel>();
  // Alternative 1 of the level is the tuple form, a vector of scalars. It is asserted first
  // because std::get throws on the wrong alternative.
  ASSERT_EQ(tuple.index(), 1u);
  EXPECT_EQ(std::get<1>(tuple).size(), 2u);

  frame_.ResetArguments();
  // The tuple becomes one level of a single-level name, so it prints as one label, ('a', 1), and
  // not as two levels.
  Arg<ColumnNameLevel>(tuple);
  Run("velocane.make_column_name.from_scalar");
  EXPECT_EQ(Result<NamePtr>()->ToString(), "('a', 1)");

  // Without arguments both kernels still succeed: the element is an empty tuple, and the name has
  // zero levels yet does not count as single-level.
  frame_.ResetArguments();
  Run("velocane.make_column_name_element.from_vector");
  EXPECT_TRUE(std::get<1>(Result<ColumnNameLevel>()).empty());
  Run("velocane.make_column_name.from_vector");
  EXPECT_EQ(Result<NamePtr>()->LevelCount(), 0);
  EXPECT_FALSE(Result<NamePtr>()->IsSingleLevel());
}

TEST_F(KernelTest, TuplesAndVectorOrScalarOfNames) {
  // The frame has no arguments yet, so these two runs show that an empty list is accepted and
  // stays a list.
  Run("velocane.make_tuple.column_name");
  EXPECT_TRUE(Result<std::vector<NamePtr>>().empty());
  Run("velocane.make_vector_or_scalar_of_column_name.from_vector");
  EXPECT_TRUE(Result<VectorOrScalarOf<NamePtr>>().values.empty());
  EXPECT_FALSE(Result<VectorOrScalarOf<NamePtr>>().is_scalar);

  NamePtr a = Name("a"), b = Name("b");
  // Added once and used by the next two runs, so both forms are built from the same name.
  Arg<NamePtr>(a);
  Run("velocane.make_vector_or_scalar_of_column_name.from_scalar");
  VectorOrScalarOf<NamePtr> scalar_form = Result<VectorOrScalarOf<NamePtr>>();
  EXPECT_TRUE(scalar_form.is_scalar);
  Run("velocane.make_vector_or_scalar_of_column_name.from_vector");
  VectorOrScalarOf<NamePtr> vector_form = Result<VectorOrScalarOf<NamePtr>>();
  EXPECT_FALSE(vector_form.is_scalar);
  // The values are equal, so is_scalar alone records whether the caller passed one name or a list
  // of one.
  EXPECT_EQ(vector_form.values, scalar_form.values);

  // Joins a in the frame, so the tuple kernel now sees a, b in that order.
  Arg<NamePtr>(b);
  Run("velocane.make_tuple.column_name");
  EXPECT_EQ(Result<std::vector<NamePtr>>(), (std::vector<NamePtr>{a, b}));

  // Either form unpacks to the same one-element tuple, so the flag is lost at this point.
  for (const auto& operand : {scalar_form, vector_form}) {
    frame_.ResetArguments();
    Arg<VectorOrScalarOf<NamePtr>>(operand);
    Run("velocane.make_tuple_from_vector_or_scalar_of_column_name");
    EXPECT_EQ(Result<std::vector<NamePtr>>(), (std::vector<NamePtr>{a}));
  }
}

TEST_F(KernelTest, TablesAndOptionals) {
  TableHandle t1{ZunaTable::Make({Int64Col("a", "[1]")})};
  TableHandle t2{ZunaTable::Make({Int64Col("b", "[2]")})};
  Arg<TableHandle>(t1);
  Arg<TableHandle>(t2);
  Run("velocane.make_tuple.table");
  auto& tables = Result<std::vector<TableHandle>>();
  ASSERT_EQ(tables.size(), 2u);
  // Comparing table pointers shows both that the order is kept and that the tables are shared.
  EXPECT_EQ(tables[1].table, t2.table);

  frame_.ResetArguments();
  Arg<TableHandle>(t1);
  Arg<runa::Chain>(runa::Chain());
  // Asks for two results: the optional at 0 and a chain at 1.
  Run("velocane.make_optional.table", 2);
  ASSERT_TRUE(Result<std::optional<TableHandle>>(0).has_value());
  EXPECT_EQ(Result<std::optional<TableHandle>>(0)->table, t1.table);
  // Called for its checks alone: the chain must be ready and free of errors.
  Result<runa::Chain>(1);

  frame_.ResetArguments();
  Run("velocane.make_nullopt.table");
  EXPECT_FALSE(Result<std::optional<TableHandle>>().has_value());
  Run("velocane.make_nullopt.string");
  EXPECT_FALSE(Result<std::optional<std::string>>().has_value());
  // The empty string is given on purpose: an optional that holds "" must differ from the nullopt
  // made just above.
  Arg<std::string>("");
  Run("velocane.make_optional.string");
  ASSERT_TRUE(Result<std::optional<std::string>>().has_value());
  EXPECT_EQ(*Result<std::optional<std::string>>(), "");
}

// In a child at framework level 4: the logging constructors' lines, bytes escaped.
TEST(KernelLogTest, ConstructorLines) {
  // The same test body runs in two processes. The parent starts this binary again for this one
  // test with the log level set, then searches the child's error output and returns. The child
  // skips this branch and runs the kernels below.
  if (!runa::testing::IsChild()) {
    auto child = runa::testing::RunSelf("KernelLogTest.ConstructorLines", {{"LUMO_LOG_LEVEL", "4"}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // Fragments, not whole lines, so whatever else the logger writes around them does not matter.
    // The binary kernel's line shows both forms: the input keeps the printable a and escapes the
    // rest, while the scalar's own text escapes a as well, as \x61.
    for (const char* line : {"make_scalar_time64_us: from 5 to 5us",
                             "make_scalar_timestamp_ns: from 0 to 1970-01-01 00:00:00",
                             "make_scalar_binary: from a\\x00\\xff\\x0a to b'\\x61\\x00\\xff\\x0a'",
                             "make_column_name_from_vector", "velocane/backends/zuna/kernels"}) {
      EXPECT_NE(child.err.find(line), std::string::npos) << line << "\n" << child.err;
    }
    return;
  }
  vevo::testing::TestHost host;
  vevo::KernelRegistry registry;
  RegisterCcKernels(registry);
  // Builds a fresh frame for each call, so no argument carries over. A null arg stands for a
  // kernel run without arguments.
  auto run = [&](const char* name, runa::AsyncValue* arg) {
    vevo::KernelFrameBuilder frame(host.MakeExecutionContext());
    if (arg != nullptr) frame.AddArg(arg);
    frame.SetNumResults(1);
    std::get<vevo::AsyncKernelImplementation>(registry.GetKernel(name))(&frame);
  };
  auto five = runa::MakeAvailableAsyncValueRef<int64_t>(5);
  run("velocane.make_scalar.time64_us", five.GetAsyncValue());
  auto zero = runa::MakeAvailableAsyncValueRef<int64_t>(0);
  run("velocane.make_scalar.timestamp_ns", zero.GetAsyncValue());
  // Four bytes with an explicit length, as the second one is zero. The line feed must come out as
  // \x0a, or it would break the log line in two.
  auto bytes = runa::MakeAvailableAsyncValueRef<std::string>(std::string("a\0\xff\n", 4));
  run("velocane.make_scalar.binary", bytes.GetAsyncValue());
  run("velocane.make_column_name.from_vector", nullptr);
}

TEST(EscapeBytesTest, Cases) {
  // Printable ASCII from space to ~ stays as it is. The backslash is printable too but becomes
  // \x5c, so a backslash in the output always starts an escape. 0x7f and 0x80 lie just outside the
  // printable range.
  EXPECT_EQ(internal::EscapeBytes(std::string("ab\0\\\x7f\x80 ~", 8)), "ab\\x00\\x5c\\x7f\\x80 ~");
}

TEST(CallFunctionForEachDataColumnTest, NullTestAndStringAccessor) {
  // One string and one integer column: the null test accepts both, while the string accessor must
  // refuse the table because of i.
  auto table = ZunaTable::Make({Col(Name("s"), arrow::utf8(), {R"(["ab", null])"}),
                                Int64Col("i", "[1, null]")},
                               Name("x"), false, -1);
  ASSERT_OK_AND_ASSIGN_ZB(isnull, internal::CallFunctionForEachDataColumn(table, "is_null", nullptr, false));
  ASSERT_EQ(isnull->data_columns.size(), 2u);
  ASSERT_OK_AND_ASSIGN_ZB(nulls, isnull->data_columns[1]->ToChunkedArray());
  EXPECT_TRUE(nulls->Equals(*Chunked(arrow::boolean(), {"[false, true]"})));
  EXPECT_EQ(isnull->data_columns[1]->name->ToString(), "'i'");
  // Equal vectors of pointers: the result shares the index columns of its input.
  EXPECT_EQ(isnull->index_columns, table->index_columns);

  // The last argument turns on the rules of the string accessor, under which one column of another
  // type refuses the whole call.
  auto refused = internal::CallFunctionForEachDataColumn(table, "utf8_upper", nullptr, true);
  ASSERT_TRUE(refused.status().IsInvalid());
  EXPECT_EQ(refused.status().message(), "AttributeError: Can only use .str accessor with string values!");

  // A dictionary column is decoded before the string function runs.
  auto dict = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                 testing::Array(arrow::int32(), "[1, 0]"),
                                                 testing::Array(arrow::utf8(), R"(["x", "yz"])"));
  ASSERT_TRUE(dict.ok());
  auto dict_table = ZunaTable::Make({ChunkedArrayColumn::Make(Name("d"), std::make_shared<arrow::ChunkedArray>(*dict))});
  ASSERT_OK_AND_ASSIGN_ZB(upper, internal::CallFunctionForEachDataColumn(dict_table, "utf8_upper", nullptr, true));
  ASSERT_OK_AND_ASSIGN_ZB(up, upper->data_columns[0]->ToChunkedArray());
  // Indices [1, 0] into x, yz read as yz, x, and upper-casing gives YZ, X. The result is compared
  // as a plain string array, not as a dictionary.
  EXPECT_TRUE(up->Equals(*Chunked(arrow::utf8(), {R"(["YZ", "X"])"})));

  auto lists = ZunaTable::Make({Col(Name("l"), arrow::list(arrow::int64()), {"[[1, 2], [], null]"})});
  // On a list column this function counts elements: [1, 2] gives 2, the empty list 0, and a null
  // list stays null. Other string functions are refused for lists, as the next call shows.
  ASSERT_OK_AND_ASSIGN_ZB(lengths, internal::CallFunctionForEachDataColumn(lists, "utf8_length", nullptr, true));
  ASSERT_OK_AND_ASSIGN_ZB(len, lengths->data_columns[0]->ToChunkedArray());
  EXPECT_TRUE(len->Equals(*Chunked(arrow::int64(), {"[2, 0, null]"}))) << len->ToString();
  auto list_refused = internal::CallFunctionForEachDataColumn(lists, "utf8_upper", nullptr, true);
  ASSERT_TRUE(list_refused.status().IsNotImplemented());
  // The status message lacks the NotImplemented prefix; TranslateError adds it.
  EXPECT_EQ(ErrorText(TranslateError(list_refused.status())),
            "NotImplemented: utf8_upper: is not supported for list-like columns");

  // With no data columns the row count can only come from the index, so the result has to carry
  // over its 2 rows.
  auto no_data = ZunaTable::Make({}, {Int64Col("k", "[4, 5]")}, Name("x"), false, -1);
  ASSERT_OK_AND_ASSIGN_ZB(same_shape, internal::CallFunctionForEachDataColumn(no_data, "is_null", nullptr, false));
  EXPECT_TRUE(same_shape->data_columns.empty());
  EXPECT_EQ(same_shape->num_rows, 2);
  EXPECT_EQ(same_shape->index_columns, no_data->index_columns);
}

// ---- The CSV option update ---------------------------------------------------------------------

TEST_F(KernelTest, UpdateReadCsvOptionsKeepsOnlyTheNamedColumns) {
  velocane::ReadCSVOptions options;
  // An old list is set first, to show that the names replace it and are not added to it. The
  // delimiter and skiprows must come through unchanged.
  options.include_columns = {"old"};
  options.delimiter = ";";
  options.skiprows = 2;
  Arg(options);
  // The repeated a is kept, and so is the order of the names.
  Arg(std::vector<NamePtr>{Name("a"), Name("b"), Name("a")});
  Run("velocane.update_read_csv_options");
  const auto& updated = Result<velocane::ReadCSVOptions>();
  EXPECT_EQ(updated.include_columns, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(updated.delimiter, ";");
  EXPECT_EQ(updated.skiprows, 2);

  frame_.ResetArguments();
  Arg(options);
  // An empty list of names clears include_columns too, instead of leaving old in place.
  Arg(std::vector<NamePtr>{});
  Run("velocane.update_read_csv_options");
  EXPECT_TRUE(Result<velocane::ReadCSVOptions>().include_columns.empty());
}

TEST_F(KernelTest, UpdateReadCsvOptionsRefusesNamesThatAreNotStrings) {
  // Three ways to fail: an integer label behind a good one, a name with two levels, and a single
  // level that holds a tuple. One bad name is enough to refuse the whole list.
  const std::vector<NamePtr> bad_names[] = {
      {Name("a"), ColumnName::Single(std::make_shared<velocane::I64Scalar>(1, true))},
      {testing::Multi({"a", "b"})},
      {testing::Tuple({"a", "b"})},
  };
  for (const auto& names : bad_names) {
    frame_.ResetArguments();
    Arg(velocane::ReadCSVOptions());
    Arg(names);
    Run("velocane.update_read_csv_options");
    // Reads the raw async value because Result expects success and would report the wanted error
    // as a failure.
    runa::AsyncValue* value = frame_.GetResultAt(0).get();
    ASSERT_TRUE(value->HasError());
    EXPECT_EQ(value->ErrorStatus().message(), "InternalError: column name must be string");
  }
}

// ---- Console and Parquet output ----------------------------------------------------------------

TEST_F(KernelTest, PrintTableListsTheColumns) {
  // No index is given, so the table prints a default range index. Both columns report 24 bytes,
  // which is 3 rows of 8 bytes each.
  Arg(TableHandle{ZunaTable::Make({Int64Col("a", "[1, 2, 3]")})});
  Arg(runa::Chain());
  ::testing::internal::CaptureStdout();
  Run("velocane.print.table");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Checked after the capture has ended, so that a failure message is not caught with the kernel's
  // output.
  Result<runa::Chain>();
  EXPECT_EQ(out,
            "--- index columns: ---\n"
            "RangeColumn(name=Null,Range(start=0,stop=3,step=1)); memory_usage: 24bytes.\n"
            "--- data columns: ---\n"
            "ChunkedArrayColumn(name='a',dtype=int64); memory_usage: 24bytes.\n");
}

// Adds a round trip to the kernel fixture: a table is written through the kernel and read back
// with Arrow's Parquet reader, so the tests judge the file and not only the kernel's result.
class WriteParquetTest : public KernelTest {
 protected:
  // Each test passes its own name, while repeated writes within a test go to the same file and
  // replace it.
  std::string Path(const std::string& name) {
    return ::testing::TempDir() + "zunabe_write_parquet_" + name + ".parquet";
  }

  // Runs the kernel; the error text, or "" on success.
  std::string Write(const std::shared_ptr<ZunaTable>& table, const std::string& path,
                    const velocane::WriteParquetOptions& options) {
    // The kernel reads its arguments by position: table, path, options, chain. The reset keeps
    // those of an earlier Write from shifting them.
    frame_.ResetArguments();
    Arg(TableHandle{table});
    Arg(path);
    Arg(options);
    Arg(runa::Chain());
    Run("velocane.write_parquet");
    runa::AsyncValue* value = frame_.GetResultAt(0).get();
    // Only the first result is looked at, since an error shows up there as well.
    return value->HasError() ? std::string(value->ErrorStatus().message()) : "";
  }

  std::shared_ptr<arrow::Table> Read(const std::string& path) {
    auto file = arrow::io::ReadableFile::Open(path);
    EXPECT_TRUE(file.ok()) << file.status().ToString();
    auto reader = parquet::arrow::OpenFile(*file, arrow::default_memory_pool());
    EXPECT_TRUE(reader.ok()) << reader.status().ToString();
    arrow::Result<std::shared_ptr<arrow::Table>> table = (*reader)->ReadTable();
    EXPECT_TRUE(table.ok()) << table.status().ToString();
    return table.ok() ? *table : nullptr;
  }
};

TEST_F(WriteParquetTest, DataColumnsAndTheIndexAsAsked) {
  // The index k is an ordinary column, so it is left out by default and has to be asked for.
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2]"), Col(Name("b"), arrow::utf8(), {R"(["x", null])"})},
                               {Int64Col("k", "[7, 8]")}, ColumnName::None(), false, -1);
  velocane::WriteParquetOptions options;
  const std::string path = Path("index");
  ASSERT_EQ(Write(table, path, options), "");
  auto read = Read(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->schema()->field_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read->column(1)->Equals(*Chunked(arrow::utf8(), {R"(["x", null])"})));

  options.preserve_index = true;
  options.compression = "gzip";
  options.metadata = R"({"index_columns": ["k"]})";
  ASSERT_EQ(Write(table, path, options), "");
  read = Read(path);
  // The index column follows the data columns and keeps its own name.
  EXPECT_EQ(read->schema()->field_names(), (std::vector<std::string>{"a", "b", "k"}));
  EXPECT_TRUE(read->column(2)->Equals(*Chunked(arrow::int64(), {"[7, 8]"})));
  ASSERT_TRUE(read->schema()->metadata());
  // The metadata text is stored verbatim under the schema key pandas.
  EXPECT_EQ(read->schema()->metadata()->Get("pandas").ValueOr(""), options.metadata);
}

TEST_F(WriteParquetTest, RangeIndexWrittenOutUnlessKept) {
  // The default index has no name and holds no array. When it is written out, it gets the
  // generated name __index_level_0__ and the values 0, 1.
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2]")});
  velocane::WriteParquetOptions options;
  options.preserve_index = true;
  const std::string path = Path("range");
  ASSERT_EQ(Write(table, path, options), "");
  auto read = Read(path);
  EXPECT_EQ(read->schema()->field_names(), (std::vector<std::string>{"a", "__index_level_0__"}));
  EXPECT_TRUE(read->column(1)->Equals(*Chunked(arrow::int64(), {"[0, 1]"})));

  // Overrides the part of preserve_index that concerns a range: the index is then not written as a
  // column.
  options.keep_range = true;
  ASSERT_EQ(Write(table, path, options), "");
  EXPECT_EQ(Read(path)->schema()->field_names(), (std::vector<std::string>{"a"}));
}

TEST_F(WriteParquetTest, Refusals) {
  velocane::WriteParquetOptions options;
  auto table = ZunaTable::Make({Int64Col("a", "[1]")});
  options.compression = "nonesuch";
  EXPECT_EQ(Write(table, Path("refused"), options), "ArrowException: Unsupported compression: nonesuch");
  // Clears the bad codec name, or the next write would fail on it and never reach the missing
  // directory.
  options.compression = "";
  const std::string error = Write(table, ::testing::TempDir() + "no/such/dir/x.parquet", options);
  // Only the start of the text is compared, because the rest depends on the path and the operating
  // system.
  EXPECT_EQ(error.rfind("IOError: ", 0), 0u) << error;
}

}  // namespace
}  // namespace zunabe
