"""astype to every dtype name of the cast table, and to names outside it (refused), against
pandas on every dtype family."""
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, Case

FAMILY = REDUCTIONS
# The names the cast table accepts; the others are refused with pandas' TypeError.
NAMES = ["bool", "int8", "uint8", "int32", "int64", "float32", "float64", "str", "category", "datetime64[ns]",
         "datetime64[us]", "datetime64[ms]", "datetime64[s]", "timedelta64[ns]"]
OUTSIDE = ["int16", "uint64", "Int64", "string", "object"]


def astype(name, variants=matrix.DEFAULT_VARIANTS, on="all"):
    return Case(f"astype({name})", lambda s: s.astype(name),
                lambda p, t: p.op("cast", t, p.names([]), p.strings([name])), on, variants=variants)


CASES = [astype(name, matrix.EDGES if name in ("int64", "str", "category", "bool") else matrix.DEFAULT_VARIANTS,
                on=matrix.REPRESENTATIVE if name == "timedelta64[ns]" else "all")
         for name in NAMES] + [astype(name, on=matrix.REPRESENTATIVE) for name in OUTSIDE]

KNOWN = matrix.marks({
    DATES: [
    ],
    REDUCTIONS: [
        'astype(datetime64[[]s[]]) datestr/random',
        '* Float64/missing',
        '* boolean/missing',
        '* Int64/missing',
        '* string/missing',
        'astype(bool) string/hostile',
        'astype(bool) Float64/hostile',
        'astype(bool) boolean/hostile',
        'astype(bool) Int64/hostile',
        'astype(category) string/*',
        'astype(category) Float64/*',
        'astype(category) boolean/*',
        'astype(category) Int64/*',
        'astype(float32) string/*',
        'astype(float64) string/*',
        'astype(int32) boolean/*',
        'astype(int32) string/*',
        'astype(int32) Float64/*',
        'astype(int32) Int64/*',
        'astype(int64) string/one',
        'astype(int64) string/hostile',
        'astype(int64) Float64/hostile',
        'astype(int64) Int64/hostile',
        'astype(int64) boolean/hostile',
        'astype(int8) Float64/*',
        'astype(int8) boolean/*',
        'astype(int8) Int64/*',
        'astype(int8) string/*',
        'astype(str) Int64/hostile',
        'astype(str) string/hostile',
        'astype(str) boolean/hostile',
        'astype(str) Float64/hostile',
        'astype(uint8) boolean/*',
        'astype(uint8) Float64/*',
        'astype(uint8) Int64/*',
        'astype(uint8) string/*',
    ],
    FILES: [
        'astype(int32) bigint/random',
        'astype(int8) bigint/random',
        'astype(uint8) bigint/random',
        'astype(bool) mixed/bytes',
        'astype(datetime64[[]ms[]]) uint64/*',
        'astype(datetime64[[]ms[]]) int32/*',
        'astype(datetime64[[]ms[]]) timedelta/*',
        'astype(datetime64[[]ms[]]) int8/*',
        'astype(datetime64[[]ms[]]) int16/*',
        'astype(datetime64[[]ms[]]) uint8/*',
        'astype(datetime64[[]ms[]]) bool/*',
        'astype(datetime64[[]ms[]]) boolean/*',
        'astype(datetime64[[]ns[]]) boolean/*',
        'astype(datetime64[[]ns[]]) int32/*',
        'astype(datetime64[[]ns[]]) timedelta/*',
        'astype(datetime64[[]ns[]]) int8/*',
        'astype(datetime64[[]ns[]]) int16/*',
        'astype(datetime64[[]ns[]]) bool/*',
        'astype(datetime64[[]ns[]]) uint8/*',
        'astype(datetime64[[]s[]]) int16/*',
        'astype(datetime64[[]s[]]) bool/*',
        'astype(datetime64[[]s[]]) uint8/*',
        'astype(datetime64[[]s[]]) boolean/*',
        'astype(datetime64[[]s[]]) int32/*',
        'astype(datetime64[[]s[]]) timedelta/*',
        'astype(datetime64[[]s[]]) int8/*',
        'astype(datetime64[[]s[]]) uint64/*',
        'astype(datetime64[[]us[]]) uint8/*',
        'astype(datetime64[[]us[]]) bool/*',
        'astype(datetime64[[]us[]]) boolean/*',
        'astype(datetime64[[]us[]]) uint64/*',
        'astype(datetime64[[]us[]]) int32/*',
        'astype(datetime64[[]us[]]) timedelta/*',
        'astype(datetime64[[]us[]]) int8/*',
        'astype(datetime64[[]us[]]) int16/*',
        'astype(float32) timedelta/*',
        'astype(float32) datetime_s/*',
        'astype(float32) tz_fixed/*',
        'astype(float32) tz_berlin/*',
        'astype(float32) datetime_us/*',
        'astype(float32) datetime_ns/*',
        'astype(float32) datetime_ms/*',
        'astype(float32) tz_utc/*',
        'astype(float64) timedelta/*',
        'astype(float64) tz_fixed/*',
        'astype(float64) tz_berlin/*',
        'astype(float64) datetime_us/*',
        'astype(float64) tz_utc/*',
        'astype(float64) datetime_ns/*',
        'astype(float64) datetime_s/*',
        'astype(float64) datetime_ms/*',
        'astype(int64) mixed/bytes',
        'astype(str) mixed/bytes',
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
