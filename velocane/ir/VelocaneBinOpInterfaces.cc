// The generated dispatch of the binary-operation interfaces.
#include "velocane/ir/VelocaneBinOpInterfaces.h"

#include "velocane/ir/VelocaneBinOpInterfaces.cpp.inc"
