"""astype to every dtype name of the cast table, and to names outside it (refused), against
pandas on every dtype family."""
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, Case

FAMILY = REDUCTIONS
# The names the cast table accepts; the others are refused with pandas' TypeError.
NAMES = ["bool", "int8", "uint8", "int32", "int64", "float32", "float64", "str", "category", "datetime64[ns]",
         "datetime64[us]", "datetime64[ms]", "datetime64[s]"]
OUTSIDE = ["int16", "uint64", "Int64", "string", "object", "timedelta64[ns]"]


def astype(name, variants=matrix.DEFAULT_VARIANTS, on="all"):
    return Case(f"astype({name})", lambda s: s.astype(name),
                lambda p, t: p.op("cast", t, p.names([]), p.strings([name])), on, variants=variants)


CASES = [astype(name, matrix.EDGES if name in ("int64", "str", "category", "bool") else matrix.DEFAULT_VARIANTS)
         for name in NAMES] + [astype(name, on=matrix.REPRESENTATIVE) for name in OUTSIDE]

KNOWN = matrix.marks({
    DATES: [
    ],
    REDUCTIONS: [
        'astype(datetime64[[]s[]]) datestr/random',
        'astype(datetime64[[]ms[]]) category/*',
        'astype(datetime64[[]ms[]]) ordered/*',
        'astype(datetime64[[]ms[]]) category_float/*',
        'astype(datetime64[[]ns[]]) category_float/*',
        'astype(datetime64[[]ns[]]) ordered/*',
        'astype(datetime64[[]ns[]]) category/*',
        'astype(datetime64[[]s[]]) category/*',
        'astype(datetime64[[]s[]]) category_float/*',
        'astype(datetime64[[]s[]]) ordered/*',
        'astype(datetime64[[]us[]]) category_float/*',
        'astype(datetime64[[]us[]]) category/*',
        'astype(datetime64[[]us[]]) ordered/*',
        'astype(float32) ordered/*',
        'astype(float32) str/*',
        'astype(float32) datestr/*',
        'astype(float32) category/*',
        'astype(float64) ordered/*',
        'astype(float64) datestr/*',
        'astype(float64) str/*',
        'astype(float64) category/*',
        'astype(int32) datestr/*',
        'astype(int32) category_float/*',
        'astype(int32) category_int/*',
        'astype(int32) category/*',
        'astype(int32) ordered/*',
        'astype(int32) str/*',
        'astype(int64) ordered/one',
        'astype(int64) ordered/hostile',
        'astype(int64) ordered/missing',
        'astype(int64) str/missing',
        'astype(int64) str/hostile',
        'astype(int64) str/numbers',
        'astype(int64) str/one',
        'astype(int64) category/one',
        'astype(int64) category/hostile',
        'astype(int64) category/inferred',
        'astype(int64) category/missing',
        'astype(int64) datestr/hostile',
        'astype(int64) datestr/iso',
        'astype(int64) datestr/missing',
        'astype(int64) datestr/one',
        'astype(int64) datestr/offsets',
        'astype(int64) category_float/hostile',
        'astype(int64) category_float/missing',
        'astype(int64) category_int/hostile',
        'astype(int64) category_int/missing',
        'astype(int8) ordered/*',
        'astype(int8) str/*',
        'astype(int8) datestr/*',
        'astype(int8) category_float/*',
        'astype(int8) category_int/*',
        'astype(int8) category/*',
        'astype(str) category_int/hostile',
        'astype(timedelta64[[]ns[]]) float64/*',
        'astype(timedelta64[[]ns[]]) category_float/*',
        'astype(timedelta64[[]ns[]]) category_int/*',
        'astype(timedelta64[[]ns[]]) ordered/*',
        'astype(timedelta64[[]ns[]]) int8/*',
        'astype(timedelta64[[]ns[]]) uint64/*',
        'astype(timedelta64[[]ns[]]) int64/*',
        'astype(timedelta64[[]ns[]]) float32/*',
        'astype(timedelta64[[]ns[]]) str/*',
        'astype(timedelta64[[]ns[]]) bool/*',
        'astype(timedelta64[[]ns[]]) category/*',
        'astype(uint8) category_float/*',
        'astype(uint8) category_int/*',
        'astype(uint8) ordered/*',
        'astype(uint8) float32/*',
        'astype(uint8) str/*',
        'astype(uint8) datestr/*',
        'astype(uint8) category/*',
        'astype(uint8) float64/*',


        'astype(int8) string/hostile',
        'astype(uint8) string/hostile',
        'astype(int32) string/hostile',
        'astype(int64) string/hostile',
        'astype(int64) string/one',
        'astype(int64) string/missing',
        'astype(float32) string/hostile',
        'astype(float64) string/hostile',
        'astype(category) Int64/hostile',
        'astype(category) Int64/empty',
        'astype(category) Int64/one',
        'astype(category) Int64/missing',
        'astype(category) Float64/hostile',
        'astype(category) Float64/empty',
        'astype(category) Float64/one',
        'astype(category) Float64/missing',
        'astype(category) boolean/hostile',
        'astype(category) boolean/empty',
        'astype(category) boolean/one',
        'astype(category) boolean/missing',
        'astype(category) string/hostile',
        'astype(category) string/empty',
        'astype(category) string/one',
        'astype(category) string/missing',
        'astype(timedelta64[[]ns[]]) Int64/hostile',
        'astype(timedelta64[[]ns[]]) boolean/hostile',
        'astype(timedelta64[[]ns[]]) string/hostile',
    ],
    FILES: [
        'astype(int32) bigint/random',
        'astype(int8) bigint/random',
        'astype(uint8) bigint/random',
        'astype(bool) mixed/bytes',
        'astype(int64) bigint/missing',
        'astype(int64) mixed/bytes',
        'astype(int64) mixed/missing',
        'astype(str) mixed/bytes',
        'astype(timedelta64[[]ns[]]) mixed/*',
    ],
})
REFUSED = matrix.marks({"a dtype name outside the cast table": [f"astype({name}) *" for name in OUTSIDE] + [
    # (the names' brackets are patterns of their own above)
    f"astype(timedelta64[[]ns[]]) {family}/*" for family in ["datetime_ns", "tz_berlin", "timedelta", "category_time"]],
    matrix.MIXED_VALUES: [
        'astype(category) bigint/hostile',
        'astype(category) mixed/hostile',
    ],
})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
