#include "zuna/src/zuna/elementwise/binop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/compute/type_reduction.h"
#include "zuna/src/zuna/common/type_predicates.h"

namespace zuna {
namespace internal {
namespace {

// ---------------------------------------------------------------------------------------
// Rules for one pair of values.

template <typename T>
constexpr bool Negative(T x) {
  if constexpr (std::is_signed_v<T>) {
    return x < 0;
  } else {
    return false;
  }
}

// |x| as an unsigned 64-bit number, exact also for the most negative value of a type.
template <typename T>
constexpr uint64_t Magnitude(T x) {
  const auto wide = static_cast<uint64_t>(static_cast<std::conditional_t<std::is_signed_v<T>,
                                                                          int64_t, uint64_t>>(x));
  return Negative(x) ? uint64_t{0} - wide : wide;
}

// x // 0 for an integer x.
template <typename T>
double ZeroDivisorQuotient(T x) {
  if (x == 0) return std::numeric_limits<double>::quiet_NaN();
  return Negative(x) ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
}

// The native type two integer operands of one signedness are divided in: 32 bits where
// both fit, else 64.
template <typename L, typename R>
using NativeOf = std::conditional_t<
    (sizeof(L) <= 4 && sizeof(R) <= 4),
    std::conditional_t<std::is_signed_v<L>, int32_t, uint32_t>,
    std::conditional_t<std::is_signed_v<L>, int64_t, uint64_t>>;

// The floor quotient and the remainder with the divisor's sign (Python's) of a by b != 0,
// exact modulo 2^bits: callers cast each to their result type, which wraps as numpy does.
// One signedness divides natively (one instruction for both); mixed signedness divides
// magnitudes unsigned. No pair of values traps.
template <typename L, typename R>
auto FloorDivMod(L a, R b) {
  if constexpr (std::is_signed_v<L> == std::is_signed_v<R>) {
    using W = NativeOf<L, R>;
    const W x = a;
    const W y = b;
    if constexpr (std::is_signed_v<W> && sizeof(L) == sizeof(W)) {
      // The minimum of W by -1 overflows: negate by hand, wrapping.
      using U = std::make_unsigned_t<W>;
      if (y == -1) return std::pair<W, W>(static_cast<W>(U{0} - static_cast<U>(x)), 0);
    }
    const W q = x / y;
    const W r = x % y;
    if (r != 0 && (r < 0) != (y < 0)) return std::pair<W, W>(q - 1, r + y);
    return std::pair<W, W>(q, r);
  } else {
    const uint64_t ua = Magnitude(a);
    const uint64_t ub = Magnitude(b);
    uint64_t q = ua / ub;
    uint64_t r = ua - q * ub;
    if (a != 0 && Negative(a) != Negative(b)) {
      q = r == 0 ? uint64_t{0} - q : uint64_t{0} - q - 1;
      r = r == 0 ? 0 : ub - r;
    }
    return std::pair<uint64_t, uint64_t>(q, Negative(b) ? uint64_t{0} - r : r);
  }
}

// Integer floor division; x // 0 is +inf or -inf by the sign of x, 0 // 0 NaN.
template <typename L, typename R, typename Out>
struct FloorDivide {
  using Left = L;
  using Right = R;
  using Value = Out;
  static constexpr bool kIntegerDivisor = true;
  static Out Apply(L a, R b) { return static_cast<Out>(FloorDivMod(a, b).first); }
  static double ApplyOrZero(L a, R b) {
    return b == 0 ? ZeroDivisorQuotient(a) : static_cast<double>(Apply(a, b));
  }
};

// Integer modulo; x % 0 is NaN.
template <typename L, typename R, typename Out>
struct Remainder {
  using Left = L;
  using Right = R;
  using Value = Out;
  static constexpr bool kIntegerDivisor = true;
  static Out Apply(L a, R b) { return static_cast<Out>(FloorDivMod(a, b).second); }
  static double ApplyOrZero(L a, R b) {
    return b == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(Apply(a, b));
  }
};

// fmod, which is exact. Integral operands below 2^63 (integers stored as floats) take the
// integer remainder, equal to fmod's result up to the sign of a zero and many times faster
// than the library's loop; other values call the library.
template <typename F>
F ExactFmod(F a, F b) {
  constexpr F kLimit = F(9223372036854775808.0);  // 2^63
  if (std::fabs(a) < kLimit && std::fabs(b) < kLimit) {
    const auto x = static_cast<int64_t>(a);
    const auto y = static_cast<int64_t>(b);
    if (y != 0 && static_cast<F>(x) == a && static_cast<F>(y) == b) {
      return static_cast<F>(x % y);
    }
  }
  return std::fmod(a, b);
}

// numpy's divmod of floating values: the remainder from fmod moved to the divisor's sign,
// the quotient (a - r) / b snapped to an integral value. The sign of a zero fmod result
// plays no part.
template <typename F>
F FloatFloorQuotient(F a, F b) {
  if (b == 0) return a / b;
  const F mod = ExactFmod(a, b);
  F div = (a - mod) / b;
  if (mod != 0 && (b < 0) != (mod < 0)) div -= F(1);
  if (div != 0) {
    F floor_div = std::floor(div);
    if (div - floor_div > F(0.5)) floor_div += F(1);
    return floor_div;
  }
  return std::copysign(F(0), a / b);
}

template <typename F>
F FloatRemainder(F a, F b) {
  F mod = ExactFmod(a, b);
  if (b == 0) return mod;
  if (mod != 0) {
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(F(0), b);
  }
  return mod;
}

template <typename F>
struct FloatFloorDivide {
  using Left = F;
  using Right = F;
  using Value = F;
  static constexpr bool kIntegerDivisor = false;
  static F Apply(F a, F b) { return FloatFloorQuotient(a, b); }
};

template <typename F>
struct FloatModulo {
  using Left = F;
  using Right = F;
  using Value = F;
  static constexpr bool kIntegerDivisor = false;
  static F Apply(F a, F b) { return FloatRemainder(a, b); }
};

// ---------------------------------------------------------------------------------------
// The kernel engine: one operation over two operands, each a scalar or a column.

arrow::Status NotScalarOrChunked() {
  return arrow::Status::Invalid("argument is not scalar or chunked_array");
}

bool IsScalarOrChunked(const arrow::Datum& d) {
  return d.kind() == arrow::Datum::SCALAR || d.kind() == arrow::Datum::CHUNKED_ARRAY;
}

arrow::Status UnsupportedTypes(const arrow::Datum& lhs, const arrow::Datum& rhs) {
  return arrow::Status::NotImplemented("Unsupported types: (", lhs.type()->ToString(), ", ",
                                       rhs.type()->ToString(), ")");
}

template <typename T>
using ScalarOf = typename arrow::CTypeTraits<T>::ScalarType;

template <typename T>
std::shared_ptr<arrow::DataType> TypeOf() {
  return arrow::CTypeTraits<T>::type_singleton();
}

// One operand, taken apart once per call.
template <typename T>
struct Operand {
  std::shared_ptr<arrow::ChunkedArray> column;  // null for a scalar
  T value{};
  bool valid = true;
};

template <typename T>
arrow::Result<Operand<T>> TakeOperand(const arrow::Datum& d) {
  if (!IsScalarOrChunked(d)) return NotScalarOrChunked();
  if (d.type()->id() != arrow::CTypeTraits<T>::ArrowType::type_id) {
    return arrow::Status::Invalid("operand of type ", d.type()->ToString(), " where ",
                                  TypeOf<T>()->ToString(), " is expected");
  }
  Operand<T> op;
  if (d.kind() == arrow::Datum::CHUNKED_ARRAY) {
    op.column = d.chunked_array();
  } else {
    const auto& scalar = static_cast<const ScalarOf<T>&>(*d.scalar());
    op.valid = scalar.is_valid;
    if (op.valid) op.value = scalar.value;
  }
  return op;
}

// An operand as the row driver sees it, whatever its type: a column, or a scalar's value.
struct OperandView {
  const arrow::ChunkedArray* column;  // null for a scalar
  const void* value;                  // the scalar's value
  bool valid;
  int width;                          // bytes per value
};

template <typename T>
OperandView ViewOf(const Operand<T>& op) {
  return {op.column.get(), &op.value, op.valid, static_cast<int>(sizeof(T))};
}

// The values of one chunk of an operand: a scalar is read at index 0 for every row.
struct ChunkSide {
  const void* values;
  const uint8_t* validity;  // null: every row valid
  int64_t offset;           // of `validity`
};

ChunkSide SideOf(const OperandView& op, int chunk) {
  if (op.column == nullptr) return {op.value, nullptr, 0};
  const arrow::Array& array = *op.column->chunk(chunk);
  const arrow::ArrayData& data = *array.data();
  const bool has_nulls = array.null_count() > 0;
  const uint8_t* values = data.buffers[1] != nullptr ? data.buffers[1]->data() : nullptr;
  if (values != nullptr) values += data.offset * op.width;
  return {values, has_nulls ? data.buffers[0]->data() : nullptr, data.offset};
}

// out[j] for j in [begin, end), each from the pair (a[j], b[j]).
template <typename Op, typename Stored, bool kAScalar, bool kBScalar>
void ComputeRows(const void* left, const void* right, void* stored, int64_t begin, int64_t end) {
  const auto* a = static_cast<const typename Op::Left*>(left);
  const auto* b = static_cast<const typename Op::Right*>(right);
  auto* out = static_cast<Stored*>(stored);
  for (int64_t j = begin; j < end; ++j) {
    const auto x = a[kAScalar ? 0 : j];
    const auto y = b[kBScalar ? 0 : j];
    if constexpr (std::is_same_v<Stored, typename Op::Value>) {
      out[j] = Op::Apply(x, y);
    } else {
      out[j] = Op::ApplyOrZero(x, y);
    }
  }
}

// One operation's typed loop over rows of one chunk; the driver below is shared by all.
using RowsFn = void (*)(const void*, const void*, void*, int64_t, int64_t);

template <typename Op, typename Stored>
RowsFn RowsFor(bool a_scalar, bool b_scalar) {
  if (a_scalar) return &ComputeRows<Op, Stored, true, false>;
  if (b_scalar) return &ComputeRows<Op, Stored, false, true>;
  return &ComputeRows<Op, Stored, false, false>;
}

bool HasNulls(const OperandView& op) {
  return op.column != nullptr ? op.column->null_count() > 0 : !op.valid;
}

// A new array of n rows of `type` (`width` bytes a value) from `rows`, walking the common
// chunks of the operands. Null rows hold 0; so do the bitmap's tail bits. Without a null
// anywhere there is no bitmap.
arrow::Result<arrow::Datum> FillRows(const OperandView& a, const OperandView& b, int64_t n,
                                     std::shared_ptr<arrow::DataType> type, int width, RowsFn rows) {
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateMutableBufferWithoutZeroPadding(n * width));
  auto* out = values->mutable_data();
  const arrow::ChunkedArray& drive = a.column != nullptr ? *a.column : *b.column;

  if (!HasNulls(a) && !HasNulls(b)) {
    int64_t p = 0;
    for (int k = 0; k < drive.num_chunks(); ++k) {
      const int64_t m = drive.chunk(k)->length();
      if (m == 0) continue;
      rows(SideOf(a, k).values, SideOf(b, k).values, out + p * width, 0, m);
      p += m;
    }
    return arrow::Datum(arrow::MakeArray(arrow::ArrayData::Make(
        std::move(type), n, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(values))}, 0, 0)));
  }

  ARROW_ASSIGN_OR_RAISE(auto validity,
                        AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(n)));
  uint8_t* bits = validity->mutable_data();
  const bool all_null = !a.valid || !b.valid;
  int64_t p = 0;
  int64_t null_count = 0;
  for (int k = 0; k < drive.num_chunks(); ++k) {
    const int64_t m = drive.chunk(k)->length();
    if (m == 0) continue;
    uint8_t* chunk_out = out + p * width;
    if (all_null) {
      arrow::bit_util::SetBitsTo(bits, p, m, false);
      std::memset(chunk_out, 0, m * width);
      null_count += m;
      p += m;
      continue;
    }
    const ChunkSide x = SideOf(a, k);
    const ChunkSide y = SideOf(b, k);
    if (x.validity == nullptr && y.validity == nullptr) {
      arrow::bit_util::SetBitsTo(bits, p, m, true);
      rows(x.values, y.values, chunk_out, 0, m);
    } else {
      if (x.validity != nullptr && y.validity != nullptr) {
        arrow::internal::BitmapAnd(x.validity, x.offset, y.validity, y.offset, m, p, bits);
      } else if (x.validity != nullptr) {
        arrow::internal::CopyBitmap(x.validity, x.offset, m, bits, p);
      } else {
        arrow::internal::CopyBitmap(y.validity, y.offset, m, bits, p);
      }
      // Only rows valid on both sides are computed: a null divisor slot may hold 0.
      int64_t done = 0;
      arrow::internal::VisitSetBitRunsVoid(bits, p, m, [&](int64_t pos, int64_t len) {
        std::memset(chunk_out + done * width, 0, (pos - done) * width);
        rows(x.values, y.values, chunk_out, pos, pos + len);
        done = pos + len;
      });
      std::memset(chunk_out + done * width, 0, (m - done) * width);
      null_count += m - arrow::internal::CountSetBits(bits, p, m);
    }
    p += m;
  }
  if (n % 8 != 0) bits[n / 8] &= static_cast<uint8_t>((1u << (n % 8)) - 1);
  return arrow::Datum(arrow::MakeArray(arrow::ArrayData::Make(
      std::move(type), n, {std::shared_ptr<arrow::Buffer>(std::move(validity)),
                           std::shared_ptr<arrow::Buffer>(std::move(values))},
      null_count, 0)));
}

// A new array of n rows of `Stored` (Op's value type, or double on the zero-divisor path).
template <typename Op, typename Stored>
arrow::Result<arrow::Datum> FillColumn(const Operand<typename Op::Left>& a,
                                       const Operand<typename Op::Right>& b, int64_t n) {
  auto type = std::is_same_v<Stored, double> ? arrow::float64() : TypeOf<Stored>();
  return FillRows(ViewOf(a), ViewOf(b), n, std::move(type), static_cast<int>(sizeof(Stored)),
                  RowsFor<Op, Stored>(a.column == nullptr, b.column == nullptr));
}

template <typename Op>
arrow::Result<arrow::Datum> ScalarResult(const Operand<typename Op::Left>& a,
                                         const Operand<typename Op::Right>& b) {
  using Value = typename Op::Value;
  if (!a.valid || !b.valid) return arrow::Datum(arrow::MakeNullScalar(TypeOf<Value>()));
  // Scalars of the known class: arrow::MakeScalar(type, value) instantiates a visitor of
  // every Arrow type per value type.
  if constexpr (Op::kIntegerDivisor) {
    if (b.value == 0) {
      return arrow::Datum(std::shared_ptr<arrow::Scalar>(
          std::make_shared<arrow::DoubleScalar>(Op::ApplyOrZero(a.value, b.value))));
    }
  }
  return arrow::Datum(
      std::shared_ptr<arrow::Scalar>(std::make_shared<ScalarOf<Value>>(Op::Apply(a.value, b.value))));
}

// Op over two operands as they come: two scalars give a scalar, otherwise one contiguous
// array as long as the column(s). With an integer divisor a valid zero divisor anywhere in
// the call makes the whole result float64; the test runs before any row is divided.
template <typename Op>
arrow::Result<arrow::Datum> RunKernel(const arrow::Datum& lhs, const arrow::Datum& rhs) {
  ARROW_ASSIGN_OR_RAISE(auto a, TakeOperand<typename Op::Left>(lhs));
  ARROW_ASSIGN_OR_RAISE(auto b, TakeOperand<typename Op::Right>(rhs));
  if (a.column == nullptr && b.column == nullptr) return ScalarResult<Op>(a, b);
  if (a.column != nullptr && b.column != nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto both,
                          RechunkChunkedArraysConsistently({a.column, b.column}, 0, false, false));
    a.column = std::move(both[0]);
    b.column = std::move(both[1]);
  }
  const int64_t n = (a.column != nullptr ? a.column : b.column)->length();
  if constexpr (Op::kIntegerDivisor) {
    bool zero_divisor = false;
    if (b.column == nullptr) {
      // No row, no division: an empty column keeps the integer type, as in pandas.
      zero_divisor = n > 0 && b.valid && b.value == 0;
    } else {
      ARROW_ASSIGN_OR_RAISE(zero_divisor, hasZero<typename Op::Right>(b.column));
    }
    if (zero_divisor) return FillColumn<Op, double>(a, b, n);
  }
  return FillColumn<Op, typename Op::Value>(a, b, n);
}

// ---------------------------------------------------------------------------------------
// Type dispatch.

bool IsScalarOrChunkedPair(const arrow::Datum& lhs, const arrow::Datum& rhs) {
  return IsScalarOrChunked(lhs) && IsScalarOrChunked(rhs);
}

// Op<T, T, T> for two operands of one integer type T.
template <template <typename, typename, typename> class Op>
arrow::Result<arrow::Datum> SameIntegerDispatch(arrow::Datum lhs, arrow::Datum rhs) {
  if (!IsScalarOrChunkedPair(lhs, rhs)) return NotScalarOrChunked();
  auto unsupported = [&] { return UnsupportedTypes(lhs, rhs); };
  if (lhs.type()->id() != rhs.type()->id()) return unsupported();
  return VisitIntegerType(
      *lhs.type(),
      [&](auto tag) {
        using T = typename decltype(tag)::CType;
        return RunKernel<Op<T, T, T>>(lhs, rhs);
      },
      unsupported);
}

// Op<F> for two operands of one floating type F (float or double).
template <template <typename> class Op>
arrow::Result<arrow::Datum> SameFloatDispatch(arrow::Datum lhs, arrow::Datum rhs) {
  if (!IsScalarOrChunkedPair(lhs, rhs)) return NotScalarOrChunked();
  auto unsupported = [&] { return UnsupportedTypes(lhs, rhs); };
  if (lhs.type()->id() != rhs.type()->id()) return unsupported();
  return VisitFloatingType(
      *lhs.type(),
      [&](auto tag) {
        using F = typename decltype(tag)::CType;
        return RunKernel<Op<F>>(lhs, rhs);
      },
      unsupported);
}

// ---------------------------------------------------------------------------------------
// Slice-parallel driver: the rows of the column operand(s) cut into one slice per pool
// thread, `kernel` run on each slice as one pool task, the slices joined in order. When a
// slice came back floating (a zero divisor), integer slices are cast to float64.
template <typename Kernel>
arrow::Result<arrow::Datum> RunSliced(const arrow::Datum& lhs, const arrow::Datum& rhs,
                                      Kernel&& kernel) {
  if (!IsScalarOrChunkedPair(lhs, rhs)) return NotScalarOrChunked();
  const bool l_column = lhs.kind() == arrow::Datum::CHUNKED_ARRAY;
  const bool r_column = rhs.kind() == arrow::Datum::CHUNKED_ARRAY;
  if (!l_column && !r_column) return kernel(lhs, rhs);
  if (l_column && r_column && lhs.length() != rhs.length()) {
    return arrow::Status::Invalid("lengths of arguments are different");
  }
  const int64_t length = l_column ? lhs.length() : rhs.length();

  auto as_array = [](arrow::Datum r) -> arrow::Result<std::shared_ptr<arrow::Array>> {
    if (r.kind() != arrow::Datum::ARRAY) {
      return arrow::Status::Invalid("Unexpected result: ", r.ToString());
    }
    return r.make_array();
  };
  if (length == 0) {
    // The kernel on the empty operands gives the result type.
    ARROW_ASSIGN_OR_RAISE(auto r, kernel(lhs, rhs));
    ARROW_ASSIGN_OR_RAISE(auto array, as_array(std::move(r)));
    return arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(array)));
  }

  const int64_t n = std::max<int64_t>(arrow::GetCpuThreadPoolCapacity(), 1);
  const int64_t slice_size = (length + n - 1) / n;
  std::vector<arrow::Datum> slots(n);
  ARROW_RETURN_NOT_OK(ParallelFor(static_cast<int>(n), [&](int i) -> arrow::Status {
    const int64_t offset = i * slice_size;
    const int64_t count = std::min(length - offset, slice_size);
    if (count < 1) return arrow::Status::OK();
    auto piece = [&](const arrow::Datum& d) {
      return d.kind() == arrow::Datum::CHUNKED_ARRAY
                 ? arrow::Datum(d.chunked_array()->Slice(offset, count))
                 : d;
    };
    ARROW_ASSIGN_OR_RAISE(slots[i], kernel(piece(lhs), piece(rhs)));
    return arrow::Status::OK();
  }));

  arrow::ArrayVector chunks;
  bool floating = false;
  for (auto& slot : slots) {
    if (slot.kind() == arrow::Datum::NONE) continue;
    ARROW_ASSIGN_OR_RAISE(auto array, as_array(std::move(slot)));
    floating = floating || arrow::is_floating(array->type_id());
    chunks.push_back(std::move(array));
  }
  if (floating) {
    for (auto& chunk : chunks) {
      if (!arrow::is_integer(chunk->type_id())) continue;
      ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(chunk), arrow::float64(),
                                              /*safe=*/false, /*use_threads=*/false));
      chunk = cast.make_array();
    }
  }
  auto type = chunks.front()->type();
  return arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(chunks), std::move(type)));
}

// ---------------------------------------------------------------------------------------
// Division and modulo with numpy's types.

arrow::Result<arrow::Datum> castToF64Unsafe(arrow::Datum d) {
  if (d.type()->id() == arrow::Type::DOUBLE) return d;
  return CastTo(std::move(d), arrow::float64(), /*safe=*/false, /*use_threads=*/true);
}

// The floating type numpy computes a pair in: float32 where the pair reduces to float32
// (a float32 with narrow integers or another float32), else float64.
std::shared_ptr<arrow::DataType> FloatTypeOf(
    const arrow::Result<std::shared_ptr<arrow::DataType>>& reduced) {
  return reduced.ok() && (*reduced)->id() == arrow::Type::FLOAT ? arrow::float32()
                                                                : arrow::float64();
}

arrow::Result<arrow::Datum> CastToFloat(arrow::Datum d, const std::shared_ptr<arrow::DataType>& f) {
  if (f->id() == arrow::Type::DOUBLE) return castToF64Unsafe(std::move(d));
  return CastTo(std::move(d), f, /*safe=*/false, /*use_threads=*/true);
}

arrow::Result<arrow::Datum> TruedivUnsafe(arrow::Datum lhs, arrow::Datum rhs) {
  const auto f = FloatTypeOf(ReduceDataTypes({lhs.type(), rhs.type()}));
  ARROW_ASSIGN_OR_RAISE(auto a, CastToFloat(std::move(lhs), f));
  ARROW_ASSIGN_OR_RAISE(auto b, CastToFloat(std::move(rhs), f));
  return zuna::CallFunction("divide", {std::move(a), std::move(b)});
}

// Floor division or modulo of a pair that is not computed in integers: in the pair's
// floating type, cast back to the pair's common type where that is not floating and the
// values fit.
template <template <typename> class Op>
arrow::Result<arrow::Datum> FloatPath(arrow::Datum lhs, arrow::Datum rhs) {
  const auto reduced = ReduceDataTypes({lhs.type(), rhs.type()});
  const auto f = FloatTypeOf(reduced);
  ARROW_ASSIGN_OR_RAISE(auto a, CastToFloat(std::move(lhs), f));
  ARROW_ASSIGN_OR_RAISE(auto b, CastToFloat(std::move(rhs), f));
  ARROW_ASSIGN_OR_RAISE(auto result, RunSliced(a, b, SameFloatDispatch<Op>));
  ARROW_RETURN_NOT_OK(reduced.status());
  if ((*reduced)->Equals(*f)) return result;
  auto options = arrow::compute::CastOptions::Safe(*reduced);
  auto back = zuna::CallFunction("cast", {result}, &options);
  return back.ok() ? *back : result;
}

// Whether the pair is computed in integers. A boolean beside an integer is cast to the
// integer's type first (numpy's promotion). uint64 beside a signed type is not: numpy
// promotes that pair to float64.
arrow::Result<bool> PrepareIntegerPair(arrow::Datum* lhs, arrow::Datum* rhs) {
  const auto lt = lhs->type();
  const auto rt = rhs->type();
  const bool l_int = arrow::is_integer(lt->id());
  const bool r_int = arrow::is_integer(rt->id());
  if (l_int && is_boolean(rt)) {
    ARROW_ASSIGN_OR_RAISE(*rhs, CastTo(std::move(*rhs), lt, /*safe=*/true, /*use_threads=*/true));
  } else if (r_int && is_boolean(lt)) {
    ARROW_ASSIGN_OR_RAISE(*lhs, CastTo(std::move(*lhs), rt, /*safe=*/true, /*use_threads=*/true));
  } else if (!l_int || !r_int) {
    return false;
  }
  const auto l = lhs->type()->id();
  const auto r = rhs->type()->id();
  const bool mixed_uint64 = (l == arrow::Type::UINT64 && arrow::is_signed_integer(r)) ||
                            (r == arrow::Type::UINT64 && arrow::is_signed_integer(l));
  return !mixed_uint64;
}

// Both operands cast to their common integer type.
arrow::Status CastToCommonInteger(arrow::Datum* lhs, arrow::Datum* rhs) {
  auto common = CommonInteger(*lhs->type(), *rhs->type());
  if (common == nullptr) return UnsupportedTypes(*lhs, *rhs);
  ARROW_ASSIGN_OR_RAISE(*lhs, CastTo(std::move(*lhs), common, /*safe=*/true, /*use_threads=*/true));
  ARROW_ASSIGN_OR_RAISE(*rhs, CastTo(std::move(*rhs), common, /*safe=*/true, /*use_threads=*/true));
  return arrow::Status::OK();
}

// Pairs with a 64-bit integer go to the 64-bit kernels (the narrower side widened there);
// narrower pairs are computed in their common type and wrap in it, as numpy does.
arrow::Result<arrow::Datum> FloordivUnsafe(arrow::Datum lhs, arrow::Datum rhs) {
  if (!IsScalarOrChunkedPair(lhs, rhs)) return NotScalarOrChunked();
  ARROW_ASSIGN_OR_RAISE(bool integers, PrepareIntegerPair(&lhs, &rhs));
  if (!integers) return FloatPath<FloatFloorDivide>(std::move(lhs), std::move(rhs));
  if (lhs.type()->bit_width() == 64 || rhs.type()->bit_width() == 64) {
    return FloordivInteger(std::move(lhs), std::move(rhs));
  }
  ARROW_RETURN_NOT_OK(CastToCommonInteger(&lhs, &rhs));
  return RunSliced(lhs, rhs, SameIntegerDispatch<FloorDivide>);
}

// The remainder is computed in integers and becomes float64 only for a zero divisor.
arrow::Result<arrow::Datum> ModuloUnsafe(arrow::Datum lhs, arrow::Datum rhs) {
  if (!IsScalarOrChunkedPair(lhs, rhs)) return NotScalarOrChunked();
  ARROW_ASSIGN_OR_RAISE(bool integers, PrepareIntegerPair(&lhs, &rhs));
  if (!integers) return FloatPath<FloatModulo>(std::move(lhs), std::move(rhs));
  ARROW_RETURN_NOT_OK(CastToCommonInteger(&lhs, &rhs));
  return RunSliced(lhs, rhs, SameIntegerDispatch<Remainder>);
}

// ---------------------------------------------------------------------------------------
// binop's own steps.

// Clears the bits of `bits` [0, length) where `column` rows [offset, offset + length) are
// null.
void ClearNullBits(const arrow::ChunkedArray& column, int64_t offset, int64_t length,
                   uint8_t* bits) {
  int64_t chunk_start = 0;
  for (const auto& chunk : column.chunks()) {
    const int64_t chunk_end = chunk_start + chunk->length();
    const int64_t begin = std::max(offset, chunk_start);
    const int64_t end = std::min(offset + length, chunk_end);
    if (begin < end && chunk->null_count() > 0) {
      const auto& data = *chunk->data();
      arrow::internal::BitRunReader reader(data.buffers[0]->data(),
                                           data.offset + (begin - chunk_start), end - begin);
      int64_t pos = begin - offset;
      for (auto run = reader.NextRun(); run.length > 0; run = reader.NextRun()) {
        if (!run.set) arrow::bit_util::SetBitsTo(bits, pos, run.length, false);
        pos += run.length;
      }
    }
    chunk_start = chunk_end;
    if (chunk_start >= offset + length) break;
  }
}

// x % a boolean, for x not floating: zeros of x's type (int8 for a boolean x) in the
// column operand's chunk layout; a row missing on either side stays missing.
arrow::Result<arrow::Datum> ModuloByBoolean(const arrow::Datum& lhs, const arrow::Datum& rhs) {
  const auto type = is_boolean(lhs.type()) ? arrow::int8() : lhs.type();
  ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(type, 0));
  const bool null_scalar = (lhs.is_scalar() && !lhs.scalar()->is_valid) ||
                           (rhs.is_scalar() && !rhs.scalar()->is_valid);
  if (lhs.is_scalar() && rhs.is_scalar()) {
    return arrow::Datum(null_scalar ? arrow::MakeNullScalar(type) : zero);
  }
  const auto& layout = lhs.kind() == arrow::Datum::CHUNKED_ARRAY ? lhs.chunked_array()
                                                                  : rhs.chunked_array();
  if (null_scalar) return MakeChunkedArrayOfNull(layout, type, /*parallel=*/false);
  ARROW_ASSIGN_OR_RAISE(auto zeros, MakeChunkedArrayFromScalar(*zero, layout, /*parallel=*/false));

  std::vector<const arrow::ChunkedArray*> with_nulls;
  for (const auto* d : {&lhs, &rhs}) {
    if (d->kind() == arrow::Datum::CHUNKED_ARRAY && d->null_count() > 0) {
      with_nulls.push_back(d->chunked_array().get());
    }
  }
  if (with_nulls.empty()) return zeros;
  arrow::ArrayVector chunks;
  int64_t offset = 0;
  for (const auto& chunk : zeros->chunks()) {
    const int64_t m = chunk->length();
    const int64_t bytes = arrow::bit_util::BytesForBits(m);
    ARROW_ASSIGN_OR_RAISE(auto validity, AllocateMutableBufferWithoutZeroPadding(bytes));
    uint8_t* bits = validity->mutable_data();
    std::memset(bits, 0, bytes);
    arrow::bit_util::SetBitsTo(bits, 0, m, true);
    for (const auto* column : with_nulls) ClearNullBits(*column, offset, m, bits);
    auto data = chunk->data()->Copy();
    data->buffers[0] = std::move(validity);
    data->null_count = arrow::kUnknownNullCount;
    chunks.push_back(arrow::MakeArray(std::move(data)));
    offset += m;
  }
  return arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(chunks), type));
}

// The type each operand is cast to before the operation; null: not cast.
struct BinopTypes {
  std::shared_ptr<arrow::DataType> lhs_type;
  std::shared_ptr<arrow::DataType> rhs_type;
};

BinopTypes PlanCasts(const std::string& name, const std::shared_ptr<arrow::DataType>& lt,
                     const std::shared_ptr<arrow::DataType>& rt) {
  if (name == "or" || name == "and" || name == "xor") return {arrow::boolean(), arrow::boolean()};
  if (is_boolean(lt) && is_boolean(rt)) return {arrow::int8(), arrow::int8()};
  if (is_boolean(lt)) return {rt, nullptr};
  if (is_boolean(rt)) return {nullptr, lt};
  return {nullptr, nullptr};
}

bool IsComparison(const std::string& name) {
  return name == "equal" || name == "not_equal" || name == "less" || name == "less_equal" ||
         name == "greater" || name == "greater_equal";
}

bool IsNumber(const arrow::DataType& type) { return IsTypeIn<NumericTypes>(type); }

bool IsUInt64WithSigned(const arrow::DataType& a, const arrow::DataType& b) {
  return (a.id() == arrow::Type::UINT64 && arrow::is_signed_integer(b.id())) ||
         (b.id() == arrow::Type::UINT64 && arrow::is_signed_integer(a.id()));
}

// Two numbers of different types that Arrow would bring together with a safe cast (refusing
// an int64 beyond 2^53 beside a float, or uint64 beside a signed type) are brought to
// numpy's common type first, rounding as numpy does. uint64 and a signed type compare by
// value, in a decimal type that holds both.
arrow::Status PromoteNumbers(const std::string& name, arrow::Datum* lhs, arrow::Datum* rhs) {
  const auto& lt = *lhs->type();
  const auto& rt = *rhs->type();
  if (!IsNumber(lt) || !IsNumber(rt) || lt.Equals(rt)) return arrow::Status::OK();
  const bool floating = arrow::is_floating(lt.id()) || arrow::is_floating(rt.id());
  const bool mixed = IsUInt64WithSigned(lt, rt);
  if (!floating && !mixed) return arrow::Status::OK();
  std::shared_ptr<arrow::DataType> common;
  bool safe = false;
  if (mixed && IsComparison(name)) {
    common = arrow::decimal128(20, 0);
    safe = true;
  } else {
    ARROW_ASSIGN_OR_RAISE(common, ReduceDataTypes({lhs->type(), rhs->type()}));
  }
  for (arrow::Datum* side : {lhs, rhs}) {
    if (safe && side->is_scalar()) {
      // Arrow casts no integer scalar to a decimal: cast it as a one-row array.
      ARROW_ASSIGN_OR_RAISE(auto row, arrow::MakeArrayFromScalar(*side->scalar(), 1, EngineMemoryPool()));
      ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(row), common, true, false));
      ARROW_ASSIGN_OR_RAISE(auto scalar, cast.make_array()->GetScalar(0));
      *side = arrow::Datum(std::move(scalar));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(*side, CastTo(std::move(*side), common, safe, /*use_threads=*/true));
  }
  return arrow::Status::OK();
}

}  // namespace

// ---------------------------------------------------------------------------------------

template <typename T>
arrow::Result<bool> hasZero(std::shared_ptr<arrow::ChunkedArray> column) {
  // Blocks without an early exit inside vectorise; the walk still ends at the first block
  // that holds a zero.
  auto any_zero = [](const T* values, int64_t begin, int64_t end) {
    constexpr int64_t kBlock = 256;
    for (int64_t start = begin; start < end; start += kBlock) {
      const int64_t stop = std::min(end, start + kBlock);
      bool found = false;
      for (int64_t j = start; j < stop; ++j) found |= values[j] == 0;
      if (found) return true;
    }
    return false;
  };
  for (const auto& chunk : column->chunks()) {
    const auto& data = *chunk->data();
    const T* values = data.GetValues<T>(1);
    if (values == nullptr) continue;  // an empty chunk may have no values buffer
    if (chunk->null_count() == 0) {
      if (any_zero(values, 0, data.length)) return true;
      continue;
    }
    bool found = false;
    arrow::internal::VisitSetBitRunsVoid(
        data.buffers[0]->data(), data.offset, data.length,
        [&](int64_t pos, int64_t len) { found = found || any_zero(values, pos, pos + len); });
    if (found) return true;
  }
  return false;
}

template arrow::Result<bool> hasZero<uint8_t>(std::shared_ptr<arrow::ChunkedArray>);
template arrow::Result<bool> hasZero<uint16_t>(std::shared_ptr<arrow::ChunkedArray>);
template arrow::Result<bool> hasZero<uint32_t>(std::shared_ptr<arrow::ChunkedArray>);
template arrow::Result<bool> hasZero<uint64_t>(std::shared_ptr<arrow::ChunkedArray>);
template arrow::Result<bool> hasZero<int8_t>(std::shared_ptr<arrow::ChunkedArray>);
template arrow::Result<bool> hasZero<int16_t>(std::shared_ptr<arrow::ChunkedArray>);
template arrow::Result<bool> hasZero<int32_t>(std::shared_ptr<arrow::ChunkedArray>);
template arrow::Result<bool> hasZero<int64_t>(std::shared_ptr<arrow::ChunkedArray>);

namespace floordiv_mixed {

// The 64-bit type that a narrower integer operand is divided as beside a 64-bit one: uint64
// for an unsigned operand beside uint64, else int64. The quotient is exact in either (the
// mixed-sign path works on magnitudes), and the result's type, uint64 only when both sides
// are unsigned, is the same.
std::shared_ptr<arrow::DataType> DivisionTypeOf(const arrow::DataType& type,
                                                const arrow::DataType& other) {
  if (arrow::bit_width(type.id()) == 64) return nullptr;
  return arrow::is_unsigned_integer(type.id()) && other.id() == arrow::Type::UINT64 ? arrow::uint64()
                                                                                    : arrow::int64();
}

}  // namespace floordiv_mixed

// Integer floor division of operands of which one is 64-bit; the narrower one, if any, is
// widened first (within a slice task: no threads).
arrow::Result<arrow::Datum> FloordivIntegerDispatch(arrow::Datum lhs, arrow::Datum rhs) {
  if (!IsScalarOrChunkedPair(lhs, rhs)) return NotScalarOrChunked();
  auto unsupported = [&] { return UnsupportedTypes(lhs, rhs); };
  const auto lt = lhs.type();
  const auto rt = rhs.type();
  if (!arrow::is_integer(lt->id()) || !arrow::is_integer(rt->id()) ||
      (arrow::bit_width(lt->id()) != 64 && arrow::bit_width(rt->id()) != 64)) {
    return unsupported();
  }
  if (auto to = floordiv_mixed::DivisionTypeOf(*lt, *rt)) {
    ARROW_ASSIGN_OR_RAISE(lhs, CastTo(std::move(lhs), std::move(to), /*safe=*/true, /*use_threads=*/false));
  }
  if (auto to = floordiv_mixed::DivisionTypeOf(*rt, *lt)) {
    ARROW_ASSIGN_OR_RAISE(rhs, CastTo(std::move(rhs), std::move(to), /*safe=*/true, /*use_threads=*/false));
  }
  return VisitInteger64Type(*lhs.type(), [&](auto l_tag) {
    return VisitInteger64Type(*rhs.type(), [&](auto r_tag) -> arrow::Result<arrow::Datum> {
      using L = typename decltype(l_tag)::CType;
      using R = typename decltype(r_tag)::CType;
      using Out = std::conditional_t<std::is_unsigned_v<L> && std::is_unsigned_v<R>, uint64_t, int64_t>;
      return RunKernel<FloorDivide<L, R, Out>>(lhs, rhs);
    }, unsupported);
  }, unsupported);
}

arrow::Result<arrow::Datum> FloordivInteger(arrow::Datum lhs, arrow::Datum rhs) {
  return RunSliced(lhs, rhs, FloordivIntegerDispatch);
}

}  // namespace internal

arrow::Result<arrow::Datum> binop(const std::string& name, arrow::Datum lhs, arrow::Datum rhs) {
  ZUNA_LOG(4) << "binop: func=" << name << "\n";
  if (lhs.kind() == arrow::Datum::NONE || rhs.kind() == arrow::Datum::NONE) {
    return internal::NotScalarOrChunked();
  }
  const auto lt = lhs.type();
  const auto rt = rhs.type();
  if (lt == nullptr || rt == nullptr) return internal::NotScalarOrChunked();

  if (internal::is_boolean(lt) && internal::is_boolean(rt)) {
    if (name == "subtract") {
      return arrow::Status::Invalid(
          "numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, "
          "the `^` operator, or the logical_xor function instead.");
    }
    // pandas refuses these for two boolean operands of any shape.
    if (name == "power") {
      return arrow::Status::Invalid("operator 'pow' not implemented for bool dtypes");
    }
    if (name == "floordiv-unsafe") {
      return arrow::Status::Invalid("operator 'floordiv' not implemented for bool dtypes");
    }
    if (name == "truediv-unsafe") {
      return arrow::Status::Invalid("operator 'truediv' not implemented for bool dtypes");
    }
    if (name == "add") return binop("or", std::move(lhs), std::move(rhs));
    if (name == "multiply") return binop("and", std::move(lhs), std::move(rhs));
  }
  if (name == "modulo-unsafe" && !internal::is_floatingpoint(lt) && internal::is_boolean(rt)) {
    return internal::ModuloByBoolean(lhs, rhs);
  }

  const internal::BinopTypes plan = internal::PlanCasts(name, lt, rt);
  if (plan.lhs_type != nullptr) {
    ARROW_ASSIGN_OR_RAISE(lhs, CastTo(std::move(lhs), plan.lhs_type, true, true));
  }
  if (plan.rhs_type != nullptr) {
    ARROW_ASSIGN_OR_RAISE(rhs, CastTo(std::move(rhs), plan.rhs_type, true, true));
  }

  if (name == "modulo-unsafe") return internal::ModuloUnsafe(std::move(lhs), std::move(rhs));
  if (name == "floordiv-unsafe") return internal::FloordivUnsafe(std::move(lhs), std::move(rhs));
  if (name == "truediv-unsafe") return internal::TruedivUnsafe(std::move(lhs), std::move(rhs));
  if (name == "add" || name == "subtract" || name == "multiply" || name == "power" ||
      name == "divide" || internal::IsComparison(name)) {
    ARROW_RETURN_NOT_OK(internal::PromoteNumbers(name, &lhs, &rhs));
  }

  const bool scalars = lhs.is_scalar() && rhs.is_scalar();
  ARROW_ASSIGN_OR_RAISE(auto result, zuna::CallFunction(name, {std::move(lhs), std::move(rhs)}));
  if (result.kind() == arrow::Datum::CHUNKED_ARRAY || (scalars && result.is_scalar())) {
    return result;
  }
  return arrow::Status::Invalid("Unexpected result: ", result.ToString());
}

}  // namespace zuna
