// The names of the built-in vevo kernels, by group, in registration order.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TESTS_BUILTIN_KERNEL_NAMES_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TESTS_BUILTIN_KERNEL_NAMES_H_

namespace vevo::testing {

// Each array takes its length from its initializer, so a name added to a list needs no count
// changed beside it. `inline` lets several test files include the header and share one definition.
inline const char* const kBooleanKernels[] = {"vevo.constant.i1", "vevo.and.i1"};

// These names carry no type suffix except vevo.repeat.i32.
inline const char* const kControlFlowKernels[] = {
    "vevo.new.chain", "vevo.merge.chains", "vevo.alias.value", "vevo.repeat.i32", "vevo.call",
    "vevo.if",        "vevo.cond",         "vevo.case",        "vevo.while",      "vevo.once"};

// f32 and f64 have the same five constant and arithmetic kernels; f16, bf16 and the complex types
// have no arithmetic here.
inline const char* const kFloatKernels[] = {
    "vevo.print.f16",          "vevo.print.f32",     "vevo.print.f64",     "vevo.print.complex64",
    "vevo.print.complex128",   "vevo.constant.f16",  "vevo.constant.bf16", "vevo.constant.complex64",
    "vevo.constant.complex128", "vevo.constant.f32", "vevo.add.f32",       "vevo.minimum.f32",
    "vevo.div.f32",            "vevo.multiply.f32",  "vevo.constant.f64",  "vevo.add.f64",
    "vevo.minimum.f64",        "vevo.div.f64",       "vevo.multiply.f64"};

// vevo.print.i1 belongs to this group, not to the boolean one. The unsigned types have constants
// only.
inline const char* const kIntegerKernels[] = {
    "vevo.constant.i32",    "vevo.constant.i64",    "vevo.constant.ui32", "vevo.constant.ui64",
    "vevo.add.i32",         "vevo.add.i64",         "vevo.minus.i32",     "vevo.minus.i64",
    "vevo.equal.i32",       "vevo.equal.i64",       "vevo.lessequal.i32", "vevo.lessequal.i64",
    "vevo.div.i32",         "vevo.div.i64",         "vevo.mul.i32",       "vevo.mul.i64",
    "vevo.print.i1",        "vevo.print.i32",       "vevo.print.i64",     "vevo.cast.i64_to_f32",
    "vevo.cast.f32_to_i64", "vevo.cast.i64_to_f64", "vevo.cast.f64_to_i64"};

}  // namespace vevo::testing

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TESTS_BUILTIN_KERNEL_NAMES_H_
