#include "vevo_runtime/compiler/VevoInterfaces.h"

#include "vevo_runtime/compiler/VevoInterfaces.cpp.inc"
