/*
 * Computes variance, skewness and kurtosis of a chunked column from sums of powers of the
 * deviations from its mean. Each entry point checks its arguments, reads the options, and returns
 * early when the counts, or for the two higher moments a constant column, already decide the
 * answer. Otherwise ComputeCentralSums casts the column to double, takes the mean and fills one
 * partial per chunk, which SumPartials merges before the closing formula. The mean must be
 * complete before the first deviation is taken, so the data is read in two passes.
 */
#include "zuna/src/zuna/compute/moments.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <arrow/array/builder_base.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/scalar.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/constant.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna::internal {
namespace {

namespace cp = arrow::compute;

// What the caller's options say beyond the statistic itself.
struct MomentOptions {
  // Subtracted from the count of valid values to give the variance's divisor; the higher moments
  // leave it at 0 and do not read it.
  int ddof = 0;
  bool skip_nulls = true;
  uint32_t min_count = 0;
};

// Null options mean the defaults above. A record of another class gives NotImplemented, which the
// call gate takes as leave to try Arrow.
arrow::Result<MomentOptions> ReadVarianceOptions(const cp::FunctionOptions* options) {
  if (options == nullptr) return MomentOptions{};
  const auto* variance = dynamic_cast<const cp::VarianceOptions*>(options);
  if (variance == nullptr) {
    return arrow::Status::NotImplemented("variance options are not VarianceOptions: ",
                                         options->type_name());
  }
  return MomentOptions{variance->ddof, variance->skip_nulls, variance->min_count};
}

arrow::Result<MomentOptions> ReadSkewOptions(const cp::FunctionOptions* options) {
  if (options == nullptr) return MomentOptions{};
  if (const auto* skew = dynamic_cast<const cp::SkewOptions*>(options)) {
    return MomentOptions{0, skew->skip_nulls, skew->min_count};
  }
  if (const auto* agg = dynamic_cast<const cp::ScalarAggregateOptions*>(options)) {
    return MomentOptions{0, agg->skip_nulls, agg->min_count};
  }
  return arrow::Status::NotImplemented("moment options are not SkewOptions: ",
                                       options->type_name());
}

arrow::Datum NullDouble() { return arrow::MakeNullScalar(arrow::float64()); }
arrow::Datum Double(double value) { return std::make_shared<arrow::DoubleScalar>(value); }

// The count of valid values and the merged sums of the squared and of the `power`-th
// (3 or 4; 0 for none) powers of the deviations from the mean; a sum is nullopt when no
// chunk had a valid value.
struct CentralSums {
  int64_t n = 0;
  std::optional<double> m2;
  std::optional<double> mp;
};

// Arrow's "sum" of the partials, merged in chunk order; nullopt when every one is null.
arrow::Result<std::optional<double>> SumPartials(const arrow::ScalarVector& partials,
                                                 cp::ExecContext* ctx) {
  // Arrow's sum skips nulls by default, so a chunk without valid values adds nothing: partials
  // 2.5, null and 2.5 give 5.
  std::unique_ptr<arrow::ArrayBuilder> builder;
  ARROW_RETURN_NOT_OK(arrow::MakeBuilder(ctx->memory_pool(), arrow::float64(), &builder));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(partials));
  ARROW_ASSIGN_OR_RAISE(auto array, builder->Finish());
  ARROW_ASSIGN_OR_RAISE(auto sum, arrow::compute::CallFunction("sum", {array}, ctx));
  const auto& scalar = sum.scalar_as<arrow::DoubleScalar>();
  if (!scalar.is_valid) return std::nullopt;
  return scalar.value;
}

arrow::Result<CentralSums> ComputeCentralSums(const std::shared_ptr<arrow::ChunkedArray>& input,
                                              int power,
                                              cp::ExecContext* ctx) {
  // The unsafe cast lets large integers round to a nearby double where a safe one would fail the
  // call.
  auto to_double = cp::CastOptions::Unsafe(arrow::float64());
  ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CallFunction("cast", {input}, &to_double, ctx));
  if (!cast.is_chunked_array()) {
    return arrow::Status::Invalid("moments: cast gave ", cast.ToString());
  }
  // From here on the chunks are those of the cast column, which may be cut differently from the
  // input's.
  const auto column = cast.chunked_array();
  ARROW_ASSIGN_OR_RAISE(auto mean, zuna::CallFunction("mean", {column}, ctx));

  CentralSums sums;
  sums.n = column->length() - column->null_count();

  const int num_chunks = column->num_chunks();
  // Sized before the tasks start. A task writes only its own index, so no lock is needed and the
  // merge order does not depend on which task ends first.
  arrow::ScalarVector m2_partials(num_chunks), mp_partials(num_chunks);
  // A null row stays null through the subtraction and the products and is then skipped by the sum.
  // For chunks [1, 2] and [3, 4] the mean is 2.5, the squares are 2.25, 0.25 and 0.25, 2.25, and
  // both partials are 2.5, so m2 becomes 5.
  auto deviations = [&](int i) -> arrow::Status {
    cp::ExecContext task_ctx(EngineMemoryPool());
    // The chunks are already spread over the pool, so Arrow must not split the work again inside a
    // task.
    task_ctx.set_use_threads(false);
    auto call = [&](const char* name, std::vector<arrow::Datum> args) {
      return arrow::compute::CallFunction(name, args, &task_ctx);
    };
    ARROW_ASSIGN_OR_RAISE(auto d, call("subtract", {column->chunk(i), mean}));
    ARROW_ASSIGN_OR_RAISE(auto d2, call("multiply", {d, d}));
    ARROW_ASSIGN_OR_RAISE(auto m2, call("sum", {d2}));
    m2_partials[i] = m2.scalar();
    if (power == 3 || power == 4) {
      ARROW_ASSIGN_OR_RAISE(auto dp, power == 3 ? call("multiply", {d2, d})
                                                : call("multiply", {d2, d2}));
      ARROW_ASSIGN_OR_RAISE(auto mp, call("sum", {dp}));
      mp_partials[i] = mp.scalar();
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(ctx->use_threads(), num_chunks, deviations));

  ARROW_ASSIGN_OR_RAISE(sums.m2, SumPartials(m2_partials, ctx));
  if (power == 3 || power == 4) {
    ARROW_ASSIGN_OR_RAISE(sums.mp, SumPartials(mp_partials, ctx));
  }
  return sums;
}

// The checks shared by skewness and kurtosis, in pandas' order: the count of valid values
// before the constant test, so that [1.0, 1.0] has no skewness rather than 0.
// Returns the answer when one of them decides it.
arrow::Result<std::optional<arrow::Datum>> HigherMomentShortcut(
    const std::shared_ptr<arrow::ChunkedArray>& input, int64_t min_values,
    const MomentOptions& options, cp::ExecContext* ctx) {
  const int64_t n = input->length() - input->null_count();
  if (n == 0) return NullDouble();
  if (!options.skip_nulls && input->null_count() > 0) return NullDouble();
  // min_values keeps the divisors of the formulas above zero: skewness divides by n - 2 and needs
  // 3 values, kurtosis divides by n - 3 and needs 4.
  if (n < min_values || n < static_cast<int64_t>(options.min_count)) return NullDouble();
  // The mean of a constant floating column can be off by rounding, and the tiny deviations left
  // over would give a ratio of noise. Other types skip the test and rely on the zero checks after
  // the sums.
  if (arrow::is_floating(input->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(bool constant, is_constant_vector(input, ctx));
    if (constant) return Double(0.0);
  }
  return std::nullopt;
}

// pandas takes sums below 1e-14 in magnitude for rounding noise, and zero.
double ZeroOutFpErr(double value) { return std::abs(value) < 1e-14 ? 0.0 : value; }

// Returns a reference into args, so args must outlive its use, and CheckArgs must have run first
// because neither the index nor the kind is checked here.
const std::shared_ptr<arrow::ChunkedArray>& Column(const std::vector<arrow::Datum>& args) {
  return args[0].chunked_array();
}

arrow::Status CheckArgs(const std::vector<arrow::Datum>& args, cp::ExecContext* ctx) {
  if (ctx == nullptr) return arrow::Status::Invalid("moments: no execution context");
  if (args.size() != 1 || !args[0].is_chunked_array()) {
    return arrow::Status::Invalid("moments: expected one chunked column");
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<arrow::Datum> calculateVariance(const std::vector<arrow::Datum>& args,
                                              const cp::FunctionOptions* options,
                                              cp::ExecContext* ctx) {
  ARROW_RETURN_NOT_OK(CheckArgs(args, ctx));
  if (ctx->use_threads()) {
    ZUNA_LOG(4) << "zuna::CallFunction: Parallelize func=var\n";
  }
  ARROW_ASSIGN_OR_RAISE(auto opts, ReadVarianceOptions(options));
  const auto& input = Column(args);
  const int64_t n = input->length() - input->null_count();
  // With 3 values and ddof 3 the divisor is 0 and the answer null. The count is tested on its own
  // as well, because a negative ddof would leave the divisor positive for a column without values.
  const int64_t dof = n - static_cast<int64_t>(opts.ddof);
  if (dof <= 0 || n == 0) return NullDouble();
  if (!opts.skip_nulls && input->null_count() > 0) return NullDouble();
  if (n < static_cast<int64_t>(opts.min_count)) return NullDouble();

  ARROW_ASSIGN_OR_RAISE(auto sums, ComputeCentralSums(input, /*power=*/0, ctx));
  if (!sums.m2) return NullDouble();
  // For [1, 2, 3, 4] m2 is 5, so ddof 1 gives 5 / 3 and ddof 0 gives 1.25.
  return Double(*sums.m2 / static_cast<double>(dof));
}

arrow::Result<arrow::Datum> calculateSkewness(const std::vector<arrow::Datum>& args,
                                              const cp::FunctionOptions* options,
                                              cp::ExecContext* ctx) {
  ARROW_RETURN_NOT_OK(CheckArgs(args, ctx));
  if (ctx->use_threads()) {
    ZUNA_LOG(4) << "zuna::CallFunction: Parallelize func=skew\n";
  }
  ARROW_ASSIGN_OR_RAISE(auto opts, ReadSkewOptions(options));
  ARROW_ASSIGN_OR_RAISE(auto shortcut, HigherMomentShortcut(Column(args), 3, opts, ctx));
  if (shortcut) return *shortcut;

  ARROW_ASSIGN_OR_RAISE(auto sums, ComputeCentralSums(Column(args), /*power=*/3, ctx));
  if (!sums.m2 || !sums.mp) return NullDouble();
  const double m2 = ZeroOutFpErr(*sums.m2), m3 = ZeroOutFpErr(*sums.mp);
  // A zero m2 would make v zero and a divisor below, so the answer is settled first.
  if (m2 == 0.0 || m3 == 0.0) return Double(0.0);
  const double n = static_cast<double>(sums.n);
  const double n1 = static_cast<double>(sums.n - 1);
  const double n2 = static_cast<double>(sums.n - 2);
  // n * sqrt(n - 1) * M3 / ((n - 2) * M2^1.5), in this order of operations.
  const double v = m2 / n1;
  const double s = std::sqrt(v);
  const double t = (m3 / v) / s;
  const double c = (n / n1) / n2;
  // For [1, 2, 6] the mean is 3, m2 is 14 and m3 is 18, so v is 7, t about 0.972, c is 1.5 and the
  // result about 1.458.
  return Double(c * t);
}

arrow::Result<arrow::Datum> calculateKurtosis(const std::vector<arrow::Datum>& args,
                                              const cp::FunctionOptions* options,
                                              cp::ExecContext* ctx) {
  ARROW_RETURN_NOT_OK(CheckArgs(args, ctx));
  if (ctx->use_threads()) {
    ZUNA_LOG(4) << "zuna::CallFunction: Parallelize func=kurt\n";
  }
  ARROW_ASSIGN_OR_RAISE(auto opts, ReadSkewOptions(options));
  ARROW_ASSIGN_OR_RAISE(auto shortcut, HigherMomentShortcut(Column(args), 4, opts, ctx));
  if (shortcut) return *shortcut;

  ARROW_ASSIGN_OR_RAISE(auto sums, ComputeCentralSums(Column(args), /*power=*/4, ctx));
  if (!sums.m2 || !sums.mp) return NullDouble();
  const double m2 = *sums.m2, m4 = *sums.mp;
  if (m4 == 0.0) return Double(0.0);
  const double n = static_cast<double>(sums.n);
  const double n_plus_1 = static_cast<double>(sums.n + 1);
  const double n1 = static_cast<double>(sums.n - 1);
  const double n2 = static_cast<double>(sums.n - 2);
  const double n3 = static_cast<double>(sums.n - 3);
  // This product is the denominator of the leading term, so a value near zero is answered before
  // anything is divided by it.
  if (ZeroOutFpErr(n2 * n3 * m2 * m2) == 0.0) return Double(0.0);
  // n (n + 1) (n - 1) M4 / ((n - 2) (n - 3) M2^2) - 3 (n - 1)^2 / ((n - 2) (n - 3)).
  const double a = n * n_plus_1;
  const double b = n2 * n3;
  const double c = n1 * b;
  const double f = a / c;
  const double v = m2 / n1;
  const double g = m4 / (v * v);
  const double h = f * g;
  const double k = (n1 * n1) * 3.0;
  // For [1, 2, 3, 4] m2 is 5 and m4 is 10.25: f is 20 / 6, g is 3.69, h is 12.3 and k / b is 27 /
  // 2, so the result is -1.2.
  return Double(h - k / b);
}

}  // namespace zuna::internal
