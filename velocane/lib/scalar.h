// The scalar model: one typed value of the system (a column label or one level of it, a fill
// value, an operand, the payload of `!velocane.scalar`).
//
// Scalars are immutable and shared by `std::shared_ptr<Scalar>`; every conversion makes a new
// one. Each carries a validity flag: a scalar that is not valid is the null of its kind, and
// `NullScalar` is the value None.
#ifndef VELOCANE_LIB_SCALAR_H_
#define VELOCANE_LIB_SCALAR_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "velocane/lib/metadata/status.h"

namespace velocane {

class Scalar {
 public:
  enum class Type : int32_t {
    Null = 0,
    String = 1,
    F32 = 2,
    F64 = 3,
    I8 = 4,
    I16 = 5,
    I32 = 6,
    I64 = 7,
    UI8 = 8,
    UI16 = 9,
    UI32 = 10,
    UI64 = 11,
    Bool = 12,
    Timestamp = 13,
    Duration = 14,
    Time64 = 15,
    Binary = 16,
    Date32 = 17,
  };

  // Finest first; a number outside 0..3 counts as seconds.
  enum class TimeUnit : int32_t { NS = 0, US = 1, MS = 2, S = 3 };

  virtual ~Scalar() = default;

  virtual Type type() const = 0;
  // Text for messages and logs.
  virtual std::string ToString() const = 0;
  // The type's name, as Arrow spells it ("int64", "utf8", "timestamp", ...).
  virtual std::string TypeName() const = 0;

  // A new None on every call; calls never share an object.
  static std::shared_ptr<Scalar> Null();
  // "ns", "us", "ms", and "s" for every other unit.
  static std::string ToUnitStr(TimeUnit unit);

  const bool is_valid;
  // A number or bool that reaches Python as Python's own int, float or bool rather than NumPy's
  // (pandas answers nunique with an int, any/all/min/max of booleans with NumPy's bool); a
  // missing value that reaches it as pandas' NA (a reduction of a nullable dtype) rather than
  // NaN.
  bool python_native = false;

 protected:
  explicit Scalar(bool is_valid) : is_valid(is_valid) {}
};

// The value type held by each primitive kind.
template <Scalar::Type T>
struct ScalarValue;
template <> struct ScalarValue<Scalar::Type::String> { using type = std::string; };
template <> struct ScalarValue<Scalar::Type::F32> { using type = float; };
template <> struct ScalarValue<Scalar::Type::F64> { using type = double; };
template <> struct ScalarValue<Scalar::Type::I8> { using type = int8_t; };
template <> struct ScalarValue<Scalar::Type::I16> { using type = int16_t; };
template <> struct ScalarValue<Scalar::Type::I32> { using type = int32_t; };
template <> struct ScalarValue<Scalar::Type::I64> { using type = int64_t; };
template <> struct ScalarValue<Scalar::Type::UI8> { using type = uint8_t; };
template <> struct ScalarValue<Scalar::Type::UI16> { using type = uint16_t; };
template <> struct ScalarValue<Scalar::Type::UI32> { using type = uint32_t; };
template <> struct ScalarValue<Scalar::Type::UI64> { using type = uint64_t; };
template <> struct ScalarValue<Scalar::Type::Bool> { using type = bool; };

// One primitive kind: the value and its text. The concrete class of each kind adds its name.
template <Scalar::Type T>
class PrimitiveScalarBase : public Scalar {
 public:
  using ValueType = typename ScalarValue<T>::type;

  // Not valid, zero value (empty text).
  PrimitiveScalarBase() : Scalar(false), value() {}
  explicit PrimitiveScalarBase(ValueType value, bool is_valid = true)
      : Scalar(is_valid), value(std::move(value)) {}

  Type type() const override { return T; }
  // "invalid" when not valid; else a quoted text, a float in fixed notation with six decimals,
  // an integer in decimal, or a bool as 1 or 0.
  std::string ToString() const override;

  const ValueType value;
};

class StringScalar final : public PrimitiveScalarBase<Scalar::Type::String> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "utf8"; }
};
class F32Scalar final : public PrimitiveScalarBase<Scalar::Type::F32> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "float"; }
};
class F64Scalar final : public PrimitiveScalarBase<Scalar::Type::F64> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "double"; }
};
class I8Scalar final : public PrimitiveScalarBase<Scalar::Type::I8> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "int8"; }
};
class I16Scalar final : public PrimitiveScalarBase<Scalar::Type::I16> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "int16"; }
};
class I32Scalar final : public PrimitiveScalarBase<Scalar::Type::I32> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "int32"; }
};
class I64Scalar final : public PrimitiveScalarBase<Scalar::Type::I64> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "int64"; }
};
class UI8Scalar final : public PrimitiveScalarBase<Scalar::Type::UI8> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "uint8"; }
};
class UI16Scalar final : public PrimitiveScalarBase<Scalar::Type::UI16> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "uint16"; }
};
class UI32Scalar final : public PrimitiveScalarBase<Scalar::Type::UI32> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "uint32"; }
};
class UI64Scalar final : public PrimitiveScalarBase<Scalar::Type::UI64> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "uint64"; }
};
class BoolScalar final : public PrimitiveScalarBase<Scalar::Type::Bool> {
 public:
  using PrimitiveScalarBase::PrimitiveScalarBase;
  std::string TypeName() const override { return "bool"; }
};

extern template class PrimitiveScalarBase<Scalar::Type::String>;
extern template class PrimitiveScalarBase<Scalar::Type::F32>;
extern template class PrimitiveScalarBase<Scalar::Type::F64>;
extern template class PrimitiveScalarBase<Scalar::Type::I8>;
extern template class PrimitiveScalarBase<Scalar::Type::I16>;
extern template class PrimitiveScalarBase<Scalar::Type::I32>;
extern template class PrimitiveScalarBase<Scalar::Type::I64>;
extern template class PrimitiveScalarBase<Scalar::Type::UI8>;
extern template class PrimitiveScalarBase<Scalar::Type::UI16>;
extern template class PrimitiveScalarBase<Scalar::Type::UI32>;
extern template class PrimitiveScalarBase<Scalar::Type::UI64>;
extern template class PrimitiveScalarBase<Scalar::Type::Bool>;

// A signed 64-bit count of `unit`: an instant, a length of time or a time of day.
class TemporalScalar : public Scalar {
 public:
  const int64_t value;
  const TimeUnit unit;

 protected:
  TemporalScalar() : Scalar(false), value(0), unit(TimeUnit::NS) {}
  TemporalScalar(int64_t value, TimeUnit unit, bool is_valid)
      : Scalar(is_valid), value(value), unit(unit) {}
};

// An instant since 1970-01-01 00:00:00 UTC, and the time zone (Arrow's name of it) that a
// value of a zoned column is shown in; empty for a naive time. `zoneinfo`: pandas holds the
// zone as a zoneinfo.ZoneInfo, as the column the value came from did.
class TimestampScalar final : public TemporalScalar {
 public:
  const std::string timezone;
  bool zoneinfo = false;

  TimestampScalar() = default;
  TimestampScalar(int64_t value, TimeUnit unit, bool is_valid = true, std::string timezone = {})
      : TemporalScalar(value, unit, is_valid), timezone(std::move(timezone)) {}

  Type type() const override { return Type::Timestamp; }
  // "%Y-%m-%d %H:%M:%S" in UTC, whole seconds truncated toward zero; "invalid" when not valid.
  // An instant too far from the epoch to be dated prints as its count and unit ("123s").
  std::string ToString() const override;
  std::string TypeName() const override { return "timestamp"; }
};

class DurationScalar final : public TemporalScalar {
 public:
  DurationScalar() = default;
  DurationScalar(int64_t value, TimeUnit unit, bool is_valid = true)
      : TemporalScalar(value, unit, is_valid) {}

  Type type() const override { return Type::Duration; }
  // The count and its unit ("5ms"), valid or not.
  std::string ToString() const override;
  std::string TypeName() const override { return "duration"; }
};

// A time of day since midnight.
class Time64Scalar final : public TemporalScalar {
 public:
  Time64Scalar() = default;
  Time64Scalar(int64_t value, TimeUnit unit, bool is_valid = true)
      : TemporalScalar(value, unit, is_valid) {}

  Type type() const override { return Type::Time64; }
  // The count and its unit ("5ms"), valid or not.
  std::string ToString() const override;
  std::string TypeName() const override { return "time64"; }
};

// A byte string.
class BinaryScalar final : public Scalar {
 public:
  BinaryScalar() : Scalar(false) {}
  explicit BinaryScalar(std::string value, bool is_valid = true)
      : Scalar(is_valid), value(std::move(value)) {}

  Type type() const override { return Type::Binary; }
  // b'\x00\xff': every byte escaped, valid or not.
  std::string ToString() const override;
  std::string TypeName() const override { return "binary"; }

  const std::string value;
};

// A calendar date as days since 1970-01-01.
class Date32Scalar final : public Scalar {
 public:
  Date32Scalar() : Scalar(false), value(0) {}
  explicit Date32Scalar(int32_t value, bool is_valid = true) : Scalar(is_valid), value(value) {}

  Type type() const override { return Type::Date32; }
  // "date32[day]: <days> days since epoch\n", valid or not.
  std::string ToString() const override;
  std::string TypeName() const override { return "date32[day]"; }

  const int32_t value;
};

// None; never valid.
class NullScalar final : public Scalar {
 public:
  NullScalar() : Scalar(false) {}

  Type type() const override { return Type::Null; }
  std::string ToString() const override { return "Null"; }
  std::string TypeName() const override { return "null"; }
};

// The length of a day counted in `unit`.
int64_t DayCount(Scalar::TimeUnit unit);

// Ok when `value` counted in `unit` is a time of day (at least 0, less than 24 hours), else a
// "ValueError: " text naming the value.
Status CheckTimeOfDay(int64_t value, Scalar::TimeUnit unit);

// A `StringScalar` holding a copy of `text` (a null pointer reads as the empty text).
std::shared_ptr<Scalar> MakeScalar(const char* text, bool is_valid);

// A new T holding `scalar`'s count in unit `to` (truncated toward zero when `to` is coarser),
// with the same validity. Refused with a "ValueError: " text when the count leaves the signed
// 64-bit range.
template <typename T>
  requires std::derived_from<T, TemporalScalar>
Result<std::shared_ptr<T>> ConvertTimeUnit(const std::shared_ptr<T>& scalar, Scalar::TimeUnit to);

extern template Result<std::shared_ptr<TimestampScalar>> ConvertTimeUnit(
    const std::shared_ptr<TimestampScalar>&, Scalar::TimeUnit);
extern template Result<std::shared_ptr<DurationScalar>> ConvertTimeUnit(
    const std::shared_ptr<DurationScalar>&, Scalar::TimeUnit);

}  // namespace velocane

#endif  // VELOCANE_LIB_SCALAR_H_
