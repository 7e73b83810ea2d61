//===- VevoOps.td - operations of the vevo dialect ----------*- tablegen -*-===//
//
// The TableGen unit of the vevo dialect: its types and all its operations.
//
//===----------------------------------------------------------------------===//

#ifndef VEVO_COMPILER_VEVOOPS_TD
#define VEVO_COMPILER_VEVOOPS_TD

include "vevo_runtime/compiler/VevoDialect.td"
include "vevo_runtime/compiler/VevoTypes.td"

#endif // VEVO_COMPILER_VEVOOPS_TD
