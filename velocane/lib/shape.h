// A table's shape as the "!velocane.shape" value carries it.
#ifndef VELOCANE_LIB_SHAPE_H_
#define VELOCANE_LIB_SHAPE_H_

#include <cstdint>

namespace velocane {

struct Shape {
  int64_t x = 0;  // number of data columns
  int64_t y = 0;  // number of rows
};

}  // namespace velocane

#endif  // VELOCANE_LIB_SHAPE_H_
