// The row loop of an object array made from codes: one pointer store per row, kept apart from
// the Python calls around it so that it compiles with the backend's hot loops.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_OBJECT_FILL_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_OBJECT_FILL_H_

#include <cstdint>

// CPython's object, declared as Python.h declares it: the loop touches no object.
struct _object;

namespace zunabe::internal {

// out[i] = by_code[codes[i]] for every row i < rows, on the CPU pool for long columns. The
// caller has released the interpreter lock and owns `out`, which no other thread can reach.
void FillObjectsByCode(_object** out, const int32_t* codes, int64_t rows, _object* const* by_code);

}  // namespace zunabe::internal

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_OBJECT_FILL_H_
