#!/usr/bin/env python3
"""Times the export of results to pandas (`to_pandas.frame.metadata`) against pyarrow's
`Table.to_pandas()` of the same tables.

    PYTHONPATH=build/python:velocane/python/tests/stubs python bench/export.py /work/data

Two results of the db-benchmark 1e7-row data are built once by our own `execute` calls (not
timed): the join q1 result (J1_1e7_NA_0 merged inner with J1_1e7_1e1_0 on id1) and the sort
s2 result (G1_1e7_1e2_5 sorted by id4, v3, its permuted index kept). Each is then exported
(best of 3) beside pyarrow's `to_pandas()` of the same table built with pyarrow (best of 3);
the exports are checked equal to pandas' frames. Then every column alone, imported from pandas
as a one-column table: our export beside pyarrow's. Last, the export's own step timers (a
child process at log level 4) for each result and string column; the floor of a string column
is its "create" step, the creation of its distinct strings alone. Previous results are freed
outside the timings. The exit status is non-zero only on a wrong result.
"""
import os
import re
import subprocess
import sys
import time
import warnings

import pandas as pd
import pandas.testing as tm
import pyarrow as pa
import pyarrow.parquet as pq

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "velocane", "python", "tests")]
import velocane_ext as ext  # noqa: E402
from frames import restore  # noqa: E402
from program import Program, table_of  # noqa: E402
from test_merge import optional_string  # noqa: E402


def best_of_3(run):
    """The best wall time of three calls of `run` and the last call's result; the previous
    result is dropped before each call, so that freeing it is not timed."""
    best, out = float("inf"), None
    for _ in range(3):
        out = None
        start = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - start)
    return best, out


EXPORT = """module {
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""
STEP = re.compile(r"to_pandas step (\S+) (\S+) s")


class Session:
    def __init__(self):
        self.context, self.options = ext.VelocaneContext(), ext.VelocaneCompileOptions()

    def run(self, inv):
        return ext.execute(self.context, self.options, inv, None)

    def table(self, df):
        return table_of(ext, self.context, self.options, df)

    def export(self, table):
        inv = ext.FunctionInvocation()
        inv.ir, inv.input_types, inv.input_values = EXPORT, ["!velocane.table", "!vevo.chain"], [table, None]
        inv.output_types = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
        return self.run(inv)[:2]

    def join_q1(self, left, small):
        p = Program(ext)
        lt, rt = p.table(self.table(left)), p.table(self.table(small))
        g = p._ssa("how")
        p.lines.append(f'{g} = "lumo.get_string"() {{value = "inner"}} : () -> !vevo.string')
        operands = [(lt, "!velocane.table"), (rt, "!velocane.table"), (g, "!vevo.string"), p.names(["id1"]),
                    p.names([]), p.names([]), optional_string(p, "_x"), optional_string(p, "_y")]
        return self.run(p.table_invocation(p.op("join", operands, "leftIndex = false, rightIndex = false")))[0]

    def sort_s2(self, df):
        p = Program(ext)
        attrs = "ignore_index = false, is_series = false, na_pos = true, stable = true"
        t = p.table(self.table(df))
        result = p.op("sort_values", [(t, "!velocane.table"), p.names(["id4", "v3"]), p.flags([True, True])], attrs)
        return self.run(p.table_invocation(result))[0]


def join_q1(session, directory):
    """Our join q1 table, pandas' frame of it."""
    left = pq.read_table(os.path.join(directory, "J1_1e7_NA_0.parquet")).to_pandas()
    small = pq.read_table(os.path.join(directory, "J1_1e7_1e1_0.parquet")).to_pandas()
    return session.join_q1(left, small), left.merge(small, on="id1", how="inner")


def sort_s2(session, directory):
    """Our sort s2 table, pandas' frame of it."""
    groups = pq.read_table(os.path.join(directory, "G1_1e7_1e2_5.parquet")).to_pandas()
    return session.sort_s2(groups), groups.sort_values(["id4", "v3"], kind="stable")


RESULTS = {"join q1": join_q1, "sort s2": sort_s2}


def step_figures(directory):
    """The export's step timers of both results and of each string column, from a child
    process at log level 4: {label: {step: seconds}}."""
    env = dict(os.environ, LUMO_LOG_LEVEL="4")
    out = subprocess.run([sys.executable, __file__, directory, "--steps"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, check=True)
    figures, label = {}, None
    for line in out.stdout.splitlines():
        if line.startswith("== "):
            label = line[3:]
            figures[label] = {}
        match = STEP.search(line)
        if match and label is not None:
            figures[label][match.group(1)] = figures[label].get(match.group(1), 0.0) + float(match.group(2))
    return figures


def steps_only(directory):
    session = Session()
    for name, build in RESULTS.items():
        table, frame = build(session, directory)
        print(f"== {name}", file=sys.stderr, flush=True)
        session.export(table)
        del table
        for column in frame.columns:
            if frame[column].dtype == object:
                single = session.table(frame[[column]].reset_index(drop=True))
                print(f"== {name} {column}", file=sys.stderr, flush=True)
                session.export(single)
                del single


def main(directory):
    session = Session()
    wrong = 0
    print(f"{'result / column':<22}{'rows':>10}{'distinct':>10}{'ours s':>10}{'pyarrow s':>11}{'ratio':>8}", flush=True)
    for name, build in RESULTS.items():
        table, frame = build(session, directory)
        arrow_table = pa.Table.from_pandas(frame, preserve_index=name == "sort s2")
        ours, exported = best_of_3(lambda: session.export(table))
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", FutureWarning)  # NaN (ours) beside None (pyarrow's)
                tm.assert_frame_equal(restore(*exported), frame, check_dtype=False, check_index_type=False)
        except AssertionError as error:
            wrong += 1
            print(f"{name}: wrong result: {error}")
        del table, exported
        theirs, _ = best_of_3(lambda: arrow_table.to_pandas())
        del arrow_table, _
        print(f"{name:<22}{len(frame):>10}{'':>10}{ours:>10.3f}{theirs:>11.3f}{ours / theirs:>8.2f}", flush=True)
        for column in frame.columns:
            single = frame[[column]].reset_index(drop=True)
            table = session.table(single)
            arrow_table = pa.Table.from_pandas(single, preserve_index=False)
            ours, _ = best_of_3(lambda: session.export(table))
            theirs, _ = best_of_3(lambda: arrow_table.to_pandas())
            del table, arrow_table, _
            distinct = single[column].nunique() if single[column].dtype == object else ""
            print(f"{'  ' + column:<22}{len(single):>10}{distinct:>10}{ours:>10.3f}{theirs:>11.3f}"
                  f"{ours / theirs:>8.2f}", flush=True)
        del frame
    # The step figures last, in a child process at log level 4.
    figures = step_figures(directory)
    print("\nexport steps (s), one export each, from the step timers; for a string column the floor is"
          " its 'create' step, the creation of its distinct strings:")
    for label, steps in figures.items():
        print(f"  {label:<20}" + "  ".join(f"{k} {v:.3f}" for k, v in steps.items()), flush=True)
    return 1 if wrong else 0

if __name__ == "__main__":
    if "--steps" in sys.argv:
        steps_only(sys.argv[1])
        sys.exit(0)
    sys.exit(main(*sys.argv[1:]))
