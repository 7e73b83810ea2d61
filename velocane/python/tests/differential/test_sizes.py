"""What a pandas user asks of a table's size against pandas on every dtype family: its shape, a
copy, and the bytes of its columns (memory_usage, with and without the index, deep or not)."""
import dataclasses

import pandas as pd
import pytest

from differential import matrix
from differential.matrix import ROWS, Case

FAMILY = ROWS
TIME_FAMILY = ROWS


def shape(p, t):
    return p.op("get_shape", t, result="!velocane.shape")


def frame_memory_usage(index, deep):
    return Case(f"DataFrame.memory_usage(index={index}, deep={deep})",
                lambda df: df.memory_usage(index=index, deep=deep),
                lambda p, t: p.op("get_table_memory_usage", t, attrs={"deep": deep, "include_index": index}),
                make=matrix.frame_with_key, variants=matrix.EDGES,
                post=lambda got: got.iloc[:, 0].rename(None))


def series_memory_usage(index, deep):
    return Case(f"Series.memory_usage(index={index}, deep={deep})", lambda s: s.memory_usage(index=index, deep=deep),
                lambda p, t: p.op("get_column_memory_usage", t, attrs={"deep": deep, "include_index": index},
                                  result="!velocane.scalar", chained=False),
                kind="!velocane.scalar", variants=matrix.EDGES)


CASES = [
    Case("shape", lambda df: df.shape, shape, kind="!velocane.shape", make=matrix.frame_with_key,
         variants=matrix.EDGES, post=lambda got: (got.y, got.x)),
    *(Case(f"copy(deep={deep})", lambda df, deep=deep: df.copy(deep=deep),
           lambda p, t, deep=deep: p.op("copy", t, p.i1(deep)), make=matrix.frame_with_key, variants=matrix.EDGES)
      for deep in [True, False]),
    *(frame_memory_usage(index, deep) for index in [True, False] for deep in [False, True]),
    *(series_memory_usage(index, deep) for index in [True, False] for deep in [False, True]),
]

# The deep bytes of objects of several kinds (numbers, bytes and texts beside each other,
# integers past 64 bits): each value's Python object is not sized.
# The same in Arrow's storage (pandas asks pyarrow for the bytes of its arrays).
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=matrix.IN_ARROW,
                              make=lambda s, case=case: case.input(matrix.in_arrow(s)), variants="hostile missing empty")
          for case in list(CASES) if "memory_usage" in case.name]

KNOWN = matrix.marks({ROWS: [f"*memory_usage(*deep=True) {column}" for column in
                             ["mixed/hostile", "mixed/one", "mixed/bytes", "mixed/nones", "bigint/hostile",
                              "bigint/one"]]})
REFUSED = matrix.marks({})


def non_ascii_texts(column):
    return any(isinstance(v, str) and not v.isascii() for v in column)


# pandas sizes its Python objects as they are at the call: a text outside ASCII grows by the
# UTF-8 copy CPython caches once the text is encoded (as by an earlier export or import), and
# a categorical by the hash table of its categories that pandas builds on their first lookup.
PANDAS_FAULTS = matrix.value_marks({
    matrix.ValueFault("pandas' deep bytes of a text outside ASCII count the UTF-8 copy CPython caches",
                      non_ascii_texts): ["*memory_usage(*deep=True) str/*", "*memory_usage(*deep=True) string/*"],
    matrix.ValueFault("pandas' bytes of a categorical count the hash table of its categories once built",
                      lambda column: isinstance(column.dtype, pd.CategoricalDtype)):
        ["*memory_usage(*) category*/*", "*memory_usage(*) ordered/*"],
})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, faults=PANDAS_FAULTS)
