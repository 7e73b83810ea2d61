// Dispatch on a family of Arrow types, written once for every kernel that is a template over
// a type family.
//
// A family is a TypeList of Arrow type classes. VisitType<Family>(type, visit, otherwise)
// calls visit(TypeTag<ArrowType>{}) for the member whose id `type` has, otherwise() for any
// other type; the tag names both the Arrow type (for builders, scalars, traits) and its C
// type. The dispatch runs once per column or chunk, never per row: the per-type work is the
// template it selects.
#pragma once

#include <type_traits>

#include <arrow/type.h>

namespace zuna::internal {

namespace type_dispatch {

template <typename T, typename = void>
struct CTypeOf {
  using type = void;
};

template <typename T>
struct CTypeOf<T, std::void_t<typename T::c_type>> {
  using type = typename T::c_type;
};

}  // namespace type_dispatch

// CType is the type's c_type (the storage type of a temporal type), void for a type without
// one (strings, binaries).
template <typename T>
struct TypeTag {
  using ArrowType = T;
  using CType = typename type_dispatch::CTypeOf<T>::type;
};

template <typename... ArrowTypes>
struct TypeList {};

using IntegerTypes = TypeList<arrow::Int8Type, arrow::UInt8Type, arrow::Int16Type, arrow::UInt16Type,
                              arrow::Int32Type, arrow::UInt32Type, arrow::Int64Type, arrow::UInt64Type>;
using SignedIntegerTypes = TypeList<arrow::Int8Type, arrow::Int16Type, arrow::Int32Type, arrow::Int64Type>;
using FloatingTypes = TypeList<arrow::FloatType, arrow::DoubleType>;
// The integer and floating types; half floats have no C arithmetic and are not in it.
using NumericTypes = TypeList<arrow::Int8Type, arrow::UInt8Type, arrow::Int16Type, arrow::UInt16Type,
                              arrow::Int32Type, arrow::UInt32Type, arrow::Int64Type, arrow::UInt64Type,
                              arrow::FloatType, arrow::DoubleType>;
// The numeric types of 32 and 64 bits: those the partitioning, repeat and rolling kernels take
// typed.
using NumericTypes32Or64 = TypeList<arrow::Int32Type, arrow::UInt32Type, arrow::Int64Type,
                                    arrow::UInt64Type, arrow::FloatType, arrow::DoubleType>;
// int64 and uint64: the types that kernels widen narrower integers to before a typed loop.
using Integer64Types = TypeList<arrow::Int64Type, arrow::UInt64Type>;
// int32, int64, float and double: the value and key types of the engines' typed paths.
using SignedNumericTypes32Or64 =
    TypeList<arrow::Int32Type, arrow::Int64Type, arrow::FloatType, arrow::DoubleType>;

namespace type_dispatch {

template <typename Family>
struct FirstOf;

template <typename T, typename... Rest>
struct FirstOf<TypeList<T, Rest...>> {
  using type = T;
};

template <typename Result, typename Visit, typename Otherwise>
Result VisitIn(TypeList<>, arrow::Type::type, Visit&, Otherwise& otherwise) {
  return otherwise();
}

template <typename Result, typename T, typename... Rest, typename Visit, typename Otherwise>
Result VisitIn(TypeList<T, Rest...>, arrow::Type::type id, Visit& visit, Otherwise& otherwise) {
  if (id == T::type_id) return visit(TypeTag<T>{});
  return VisitIn<Result>(TypeList<Rest...>{}, id, visit, otherwise);
}

template <typename... Ts>
constexpr bool Contains(TypeList<Ts...>, arrow::Type::type id) {
  return ((id == Ts::type_id) || ...);
}

}  // namespace type_dispatch

// visit(TypeTag<T>{}) for the member T of `Family` that `type` is, else otherwise(). The result
// has the type of visit's result; otherwise()'s converts to it (a Status to a Result).
template <typename Family, typename Visit, typename Otherwise>
auto VisitType(const arrow::DataType& type, Visit&& visit, Otherwise&& otherwise) {
  using First = typename type_dispatch::FirstOf<Family>::type;
  using Result = decltype(visit(TypeTag<First>{}));
  return type_dispatch::VisitIn<Result>(Family{}, type.id(), visit, otherwise);
}

// Whether `type` is a member of `Family`.
template <typename Family>
constexpr bool IsTypeIn(const arrow::DataType& type) {
  return type_dispatch::Contains(Family{}, type.id());
}

template <typename Visit, typename Otherwise>
auto VisitIntegerType(const arrow::DataType& type, Visit&& visit, Otherwise&& otherwise) {
  return VisitType<IntegerTypes>(type, visit, otherwise);
}

template <typename Visit, typename Otherwise>
auto VisitInteger64Type(const arrow::DataType& type, Visit&& visit, Otherwise&& otherwise) {
  return VisitType<Integer64Types>(type, visit, otherwise);
}

template <typename Visit, typename Otherwise>
auto VisitFloatingType(const arrow::DataType& type, Visit&& visit, Otherwise&& otherwise) {
  return VisitType<FloatingTypes>(type, visit, otherwise);
}

template <typename Visit, typename Otherwise>
auto VisitNumericType(const arrow::DataType& type, Visit&& visit, Otherwise&& otherwise) {
  return VisitType<NumericTypes>(type, visit, otherwise);
}

}  // namespace zuna::internal
