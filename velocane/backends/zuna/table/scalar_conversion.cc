/*
 * Converts one value between velocane's scalars and Arrow's, in both directions. Towards velocane,
 * Arrow dispatches on the scalar's type to a visitor, which builds the matching scalar and gives
 * it up at the end. Towards Arrow, a switch on the scalar's own kind builds either a value or a
 * null of the matching Arrow type. A null keeps its type both ways, and a temporal count is passed
 * on as it is, with its unit translated beside it.
 */
#include "velocane/backends/zuna/table/scalar_conversion.h"

#include <string>
#include <type_traits>
#include <utility>

#include <arrow/api.h>
#include <arrow/visit_type_inline.h>

namespace zunabe {
namespace {

using velocane::Scalar;

// Translates only the name of the unit. Callers pass the count on unscaled, so 1500 in MILLI
// becomes 1500 in MS.
Scalar::TimeUnit FromArrowUnit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return Scalar::TimeUnit::S;
    case arrow::TimeUnit::MILLI: return Scalar::TimeUnit::MS;
    case arrow::TimeUnit::MICRO: return Scalar::TimeUnit::US;
    case arrow::TimeUnit::NANO: return Scalar::TimeUnit::NS;
  }
  // The cases cover Arrow's four units; a value outside the enum would otherwise run off the end
  // of the function.
  return Scalar::TimeUnit::S;
}

// S has no case of its own and takes the default, as does any unit not listed. ToArrow therefore
// checks the unit of a time64 before it calls this.
arrow::TimeUnit::type ToArrowUnit(Scalar::TimeUnit unit) {
  switch (unit) {
    case Scalar::TimeUnit::NS: return arrow::TimeUnit::NANO;
    case Scalar::TimeUnit::US: return arrow::TimeUnit::MICRO;
    case Scalar::TimeUnit::MS: return arrow::TimeUnit::MILLI;
    default: return arrow::TimeUnit::SECOND;
  }
}

// Makes the scalar of one Arrow type; keeps the scalar of the last visit.
class ToVelocaneVisitor {
 public:
  explicit ToVelocaneVisitor(const arrow::Scalar& scalar) : scalar_(scalar) {}

  arrow::Status Visit(const arrow::NullType&) {
    result_ = Scalar::Null();
    return arrow::Status::OK();
  }
  arrow::Status Visit(const arrow::BooleanType&) {
    return Primitive<velocane::BoolScalar, arrow::BooleanScalar>();
  }
  arrow::Status Visit(const arrow::UInt8Type&) {
    return Primitive<velocane::UI8Scalar, arrow::UInt8Scalar>();
  }
  arrow::Status Visit(const arrow::Int8Type&) {
    return Primitive<velocane::I8Scalar, arrow::Int8Scalar>();
  }
  arrow::Status Visit(const arrow::UInt16Type&) {
    return Primitive<velocane::UI16Scalar, arrow::UInt16Scalar>();
  }
  arrow::Status Visit(const arrow::Int16Type&) {
    return Primitive<velocane::I16Scalar, arrow::Int16Scalar>();
  }
  arrow::Status Visit(const arrow::UInt32Type&) {
    return Primitive<velocane::UI32Scalar, arrow::UInt32Scalar>();
  }
  arrow::Status Visit(const arrow::Int32Type&) {
    return Primitive<velocane::I32Scalar, arrow::Int32Scalar>();
  }
  arrow::Status Visit(const arrow::UInt64Type&) {
    return Primitive<velocane::UI64Scalar, arrow::UInt64Scalar>();
  }
  arrow::Status Visit(const arrow::Int64Type&) {
    return Primitive<velocane::I64Scalar, arrow::Int64Scalar>();
  }
  arrow::Status Visit(const arrow::FloatType&) {
    return Primitive<velocane::F32Scalar, arrow::FloatScalar>();
  }
  arrow::Status Visit(const arrow::DoubleType&) {
    return Primitive<velocane::F64Scalar, arrow::DoubleScalar>();
  }
  // Arrow derives StringType from BinaryType, so without this overload a text would go to the
  // binary one and come out as a BinaryScalar.
  arrow::Status Visit(const arrow::StringType&) {
    result_ = std::make_shared<velocane::StringScalar>(Bytes(), scalar_.is_valid);
    return arrow::Status::OK();
  }
  arrow::Status Visit(const arrow::BinaryType&) {
    result_ = std::make_shared<velocane::BinaryScalar>(Bytes(), scalar_.is_valid);
    return arrow::Status::OK();
  }
  arrow::Status Visit(const arrow::Date32Type&) {
    const auto& s = static_cast<const arrow::Date32Scalar&>(scalar_);
    result_ = std::make_shared<velocane::Date32Scalar>(s.is_valid ? s.value : 0, s.is_valid);
    return arrow::Status::OK();
  }
  // Built here and not through Temporal because the time zone goes in as a fourth argument;
  // ToArrow reads it back to rebuild the type.
  arrow::Status Visit(const arrow::TimestampType& type) {
    const auto& s = static_cast<const arrow::TimestampScalar&>(scalar_);
    result_ = std::make_shared<velocane::TimestampScalar>(s.is_valid ? s.value : 0, FromArrowUnit(type.unit()),
                                                          s.is_valid, type.timezone());
    return arrow::Status::OK();
  }
  arrow::Status Visit(const arrow::Time64Type& type) {
    return Temporal<velocane::Time64Scalar, arrow::Time64Scalar>(type.unit());
  }
  arrow::Status Visit(const arrow::DurationType& type) {
    return Temporal<velocane::DurationScalar, arrow::DurationScalar>(type.unit());
  }
  // Overload resolution lands here for a type without an exact overload above, such as
  // large_string, time32, date64 or a dictionary. A new kind needs its own Visit, or it is refused
  // here at run time.
  arrow::Status Visit(const arrow::DataType& type) {
    return arrow::Status::NotImplemented("Can not convert arrow::Scalar to velocane::Scalar: ",
                                         type.ToString());
  }

  // Callable only on an rvalue, since it moves the scalar out and leaves the visitor empty.
  std::shared_ptr<Scalar> result() && { return std::move(result_); }

 private:
  // The cast to In is unchecked: In must be the scalar class of the visited Arrow type. A null's
  // stored value is not read; a zero of the target's value type takes its place beside the false
  // validity flag.
  template <typename Out, typename In>
  arrow::Status Primitive() {
    const auto& s = static_cast<const In&>(scalar_);
    using Value = typename Out::ValueType;
    result_ = std::make_shared<Out>(s.is_valid ? static_cast<Value>(s.value) : Value{},
                                    s.is_valid);
    return arrow::Status::OK();
  }

  template <typename Out, typename In>
  arrow::Status Temporal(arrow::TimeUnit::type unit) {
    const auto& s = static_cast<const In&>(scalar_);
    result_ = std::make_shared<Out>(s.is_valid ? s.value : 0, FromArrowUnit(unit), s.is_valid);
    return arrow::Status::OK();
  }

  // Copies the bytes out, so the result does not depend on Arrow's buffer. A null, or a scalar
  // without a buffer, gives an empty string; callers pass is_valid separately, which tells a null
  // from an empty text.
  std::string Bytes() const {
    const auto& s = static_cast<const arrow::BaseBinaryScalar&>(scalar_);
    if (!s.is_valid || s.value == nullptr) return std::string();
    return s.value->ToString();
  }

  // Held by reference, so the scalar must outlive the visitor.
  const arrow::Scalar& scalar_;
  std::shared_ptr<Scalar> result_;
};

// An unchecked downcast: call it only after type() has shown that the scalar is a T.
template <typename T>
const T& As(const Scalar& scalar) {
  return static_cast<const T&>(scalar);
}

// A valid scalar of `type` holding `value`, or the null of `type`.
template <typename V>
arrow::Result<std::shared_ptr<arrow::Scalar>> Make(const std::shared_ptr<arrow::DataType>& type,
                                                   bool is_valid, V value) {
  // Validity is tested first, so whatever value a null carries is ignored. An invalid I32 scalar
  // holding 7 becomes a null of int32.
  if (!is_valid) return arrow::MakeNullScalar(type);
  return arrow::MakeScalar(type, std::move(value));
}

}  // namespace

// The scalar must not be a null pointer, as it is dereferenced at once; a missing value is a
// scalar with is_valid false. On an unsupported type the visitor's error returns before its empty
// result could be taken.
arrow::Result<std::shared_ptr<velocane::Scalar>> ToVelocane(std::shared_ptr<arrow::Scalar> scalar) {
  ToVelocaneVisitor visitor(*scalar);
  ARROW_RETURN_NOT_OK(arrow::VisitTypeInline(*scalar->type, &visitor));
  return std::move(visitor).result();
}

// Also needs a non-null pointer. Make serves the kinds whose value goes straight into MakeScalar;
// texts and bytes test validity themselves and build their scalar classes directly.
arrow::Result<std::shared_ptr<arrow::Scalar>> ToArrow(
    const std::shared_ptr<velocane::Scalar>& scalar) {
  const bool valid = scalar->is_valid;
  switch (scalar->type()) {
    case Scalar::Type::Null:
      return arrow::MakeNullScalar(arrow::null());
    case Scalar::Type::String: {
      if (!valid) return arrow::MakeNullScalar(arrow::utf8());
      return std::make_shared<arrow::StringScalar>(As<velocane::StringScalar>(*scalar).value);
    }
    case Scalar::Type::F32:
      return Make(arrow::float32(), valid, As<velocane::F32Scalar>(*scalar).value);
    case Scalar::Type::F64:
      return Make(arrow::float64(), valid, As<velocane::F64Scalar>(*scalar).value);
    case Scalar::Type::I8:
      return Make(arrow::int8(), valid, As<velocane::I8Scalar>(*scalar).value);
    case Scalar::Type::I16:
      return Make(arrow::int16(), valid, As<velocane::I16Scalar>(*scalar).value);
    case Scalar::Type::I32:
      return Make(arrow::int32(), valid, As<velocane::I32Scalar>(*scalar).value);
    case Scalar::Type::I64:
      return Make(arrow::int64(), valid, As<velocane::I64Scalar>(*scalar).value);
    case Scalar::Type::UI8:
      return Make(arrow::uint8(), valid, As<velocane::UI8Scalar>(*scalar).value);
    case Scalar::Type::UI16:
      return Make(arrow::uint16(), valid, As<velocane::UI16Scalar>(*scalar).value);
    case Scalar::Type::UI32:
      return Make(arrow::uint32(), valid, As<velocane::UI32Scalar>(*scalar).value);
    case Scalar::Type::UI64:
      return Make(arrow::uint64(), valid, As<velocane::UI64Scalar>(*scalar).value);
    case Scalar::Type::Bool:
      return Make(arrow::boolean(), valid, As<velocane::BoolScalar>(*scalar).value);
    case Scalar::Type::Timestamp: {
      const auto& s = As<velocane::TimestampScalar>(*scalar);
      // Unit and zone are part of the Arrow type, so even a null timestamp keeps them.
      return Make(arrow::timestamp(ToArrowUnit(s.unit), s.timezone), valid, s.value);
    }
    case Scalar::Type::Duration: {
      const auto& s = As<velocane::DurationScalar>(*scalar);
      return Make(arrow::duration(ToArrowUnit(s.unit)), valid, s.value);
    }
    case Scalar::Type::Time64: {
      const auto& s = As<velocane::Time64Scalar>(*scalar);
      // Arrow's time64 holds only us and ns; its factory does not check the unit.
      if (s.unit != Scalar::TimeUnit::US && s.unit != Scalar::TimeUnit::NS) {
        // The unit is checked before validity, so a null time64 in seconds is refused as well.
        return arrow::Status::Invalid("time64 needs the unit us or ns, not ",
                                      Scalar::ToUnitStr(s.unit));
      }
      return Make(arrow::time64(ToArrowUnit(s.unit)), valid, s.value);
    }
    case Scalar::Type::Binary: {
      if (!valid) return arrow::MakeNullScalar(arrow::binary());
      // FromString gives the buffer its own copy of the bytes, so the Arrow scalar can outlive the
      // source.
      return std::make_shared<arrow::BinaryScalar>(
          arrow::Buffer::FromString(As<velocane::BinaryScalar>(*scalar).value));
    }
    case Scalar::Type::Date32:
      return Make(arrow::date32(), valid, As<velocane::Date32Scalar>(*scalar).value);
  }
  // Reached when type() matches no case. The switch has no default, which lets the compiler warn
  // about an enumerator left out.
  return arrow::Status::Invalid("unexpected type");
}

}  // namespace zunabe
