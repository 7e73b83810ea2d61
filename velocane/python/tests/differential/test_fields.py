"""The `.dt` fields a pandas user reads first against pandas on every family of times, durations
and a few others: the parts of a duration (days, seconds, ...), pandas' other spellings of the
fields of times, and the calendar flags."""
import dataclasses

import pandas as pd
import pytest

from differential import matrix
from differential.matrix import DATES, Case

FAMILY = DATES
ON = "datetime category_time timedelta int64 str"

# A duration's parts (pandas' TimedeltaProperties), the fields of times under their other names
# and the flags of the calendar.
DURATION_PARTS = ["days", "seconds", "microseconds", "nanoseconds"]
SPELLINGS = ["day_of_week", "day_of_year"]
FLAGS = ["is_month_start", "is_month_end", "is_quarter_start", "is_quarter_end", "is_year_start", "is_year_end"]


def field(name):
    return Case(f"dt.{name}", lambda s: getattr(s.dt, name), lambda p, t: p.op("datetime_extract", t, p.string(name)),
                ON, variants=matrix.EDGES)


def part_in(name, unit):
    """A duration's part of durations held in a coarser unit (NumPy keeps the unit)."""
    def make(s):
        return s.where(s.abs() < pd.Timedelta(days=100000)).astype(f"timedelta64[{unit}]")
    return dataclasses.replace(field(name), name=f"dt.{name} of durations in {unit}", on="timedelta", make=make,
                               variants="hostile small large")


CASES = [field(name) for name in DURATION_PARTS + SPELLINGS + FLAGS]
CASES += [part_in(name, unit) for name in DURATION_PARTS for unit in ["s", "ms", "us"]]
# The same on columns in Arrow's storage.
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on="datetime_ns timedelta int64",
                              make=lambda s, case=case: case.input(matrix.in_arrow(s)), variants="hostile missing empty")
          for case in list(CASES) if "durations in" not in case.name]

# Every case of zoned times on zones of odd offsets and rules too.
CASES = matrix.widened(CASES, matrix.ZONES, "tz_berlin")

KNOWN = matrix.marks({})
REFUSED = matrix.marks({})
# pandas' own faults on pd.ArrowDtype columns, where we answer or refuse soundly: the part of a
# duration read of times fails pandas' assertion (no text), and the fields of times read of
# durations pass on pyarrow's internal text of the kernel it lacks (or, where a flag is computed
# by rounding, answer a column without rows).
PANDAS_FAULTS = matrix.value_marks({
    matrix.ValueFault("pandas' accessor of pd.ArrowDtype times fails its own assertion on a duration's part",
                      lambda column: True): [f"dt.{name} in Arrow's storage datetime_ns/*" for name in DURATION_PARTS],
    matrix.ValueFault("pandas refuses in pyarrow's internal words", lambda column: True):
        [f"dt.{name} in Arrow's storage timedelta/*" for name in SPELLINGS + FLAGS],
})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, faults=PANDAS_FAULTS)
