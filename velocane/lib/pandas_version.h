// The process-wide pandas-below-2 switch: set from the compile options at the start of every
// `execute` call, read by kernels and passes.
#ifndef VELOCANE_LIB_PANDAS_VERSION_H_
#define VELOCANE_LIB_PANDAS_VERSION_H_

namespace velocane {

void _SetPdVersionUnder2(int value);
bool _GetPdVersionUnder2();

}  // namespace velocane

#endif  // VELOCANE_LIB_PANDAS_VERSION_H_
