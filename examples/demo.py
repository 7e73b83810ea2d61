"""The main job of velocane_ext: a pandas pipeline run step by step through `execute`.

The demo writes a data set of db-benchmark's group-by shape (3 million rows by default, made
with numpy and pyarrow) to Parquet in a temporary folder, then runs the pipeline a pandas user
would write on it:

    x = pd.read_parquet(path)
    f = x[x["v3"] > 20.0]
    m = f.merge(lookup, on="id4")
    g = m.groupby(["region", "id1"]).agg({"v1": "sum", "v3": "mean", "weight": "max"})
    s = m.sort_values(["id6", "v3"], kind="stable")
    r = s[["v3"]].rolling(100).mean()

Each step is one `execute` call that takes and gives table handles: the tables stay native
between the calls, as they do under the Python layer. The group-by's small result is exported
to pandas at the end. For every step the demo prints our time and pandas' time on the same data
(best of REPEATS) and whether the answers are equal; then the optimised IR of the read, filter,
merge and group-by as one program, and the path of a Chrome trace of its run.

    PYTHONPATH=build/python python examples/demo.py [--rows 3e6]
"""
import argparse
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pyarrow as pa
import pyarrow.parquet as pq

HERE = os.path.dirname(os.path.abspath(__file__))
# The tests' program builder (and the stand-in package the module's pandas checks import).
sys.path[:0] = [os.path.join(HERE, "..", "velocane", "python", "tests"),
                os.path.join(HERE, "..", "velocane", "python", "tests", "stubs")]
import velocane_ext as ext  # noqa: E402
from programs import Program, functions, optional_string  # noqa: E402

K = 100
REPEATS = 2
WINDOW = 100
# A small frame defined in the user's code: the region and weight of each id4.
LOOKUP = pd.DataFrame({"id4": np.arange(1, K + 1),
                       "region": np.array(["north", "east", "south", "west", "centre"])[np.arange(K) % 5],
                       "weight": np.round(np.linspace(0.5, 2.0, K), 3)})


def generate(rows, path):
    """A table of db-benchmark's group-by shape (K groups, no missing values), written to `path`
    with pyarrow: strings are picked from a dictionary of ids, which takes a second."""
    rng = np.random.default_rng(108)

    def ids(count, width, size):
        dictionary = pa.array([f"id{i:0{width}d}" for i in range(1, count + 1)])
        codes = pa.array(rng.integers(0, count, size))
        return pa.DictionaryArray.from_arrays(codes, dictionary).cast(pa.string())

    pq.write_table(pa.table({
        "id1": ids(K, 3, rows),
        "id2": ids(K, 3, rows),
        "id3": ids(rows // K, 10, rows),
        "id4": rng.integers(1, K + 1, rows),
        "id5": rng.integers(1, K + 1, rows),
        "id6": rng.integers(1, rows // K + 1, rows),
        "v1": rng.integers(1, 6, rows),
        "v2": rng.integers(1, 16, rows),
        "v3": np.round(rng.uniform(0, 100, rows), 6),
    }), path)


# ---- the steps: each builds one program on table handles --------------------------------------

def read(path):
    p = Program(ext)
    return p, p.op("read_parquet", p.string(path), p.const_names([]), chained=False)


def keep(p, t, column, threshold):
    """t[t[column] > threshold]"""
    mask = p.op("gt.vector.scalar", p.op("project", t, p.const_name_list(column)), p.scalar(threshold))
    return p.op("filter", t, mask, attrs={"no_align": False})


def merge(p, left, right, key):
    """left.merge(right, on=key)"""
    return p.op("join", left, right, p.string("inner"), p.const_names([key]), p.const_names([]),
                p.const_names([]), optional_string(p, "_x"), optional_string(p, "_y"),
                attrs={"leftIndex": False, "rightIndex": False})


def aggregate(p, t, keys, aggs):
    """t.groupby(keys).agg(aggs)"""
    return p.op("groupby_agg", t, p.const_names(keys), functions(p, list(aggs.values())),
                p.const_names(list(aggs)), p.const_names([]),
                attrs={"as_index": True, "dropna": True, "sort": True})


def sort(p, t, by):
    """t.sort_values(by, kind="stable")"""
    ascending = p._tuple("i1", [p.i1(True) for _ in by], "i1")
    return p.op("sort_values", t, p.const_names(by), ascending,
                attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": True})


def rolling_mean(p, t, column, window):
    """t[[column]].rolling(window).mean()"""
    t = p.op("project", t, p.const_name_list([column]))
    return p.op("rolling_aggregate", t, p.i64(window), p.i64(-1), p.str_list("mean"))


def on_handle(table, build, *args):
    """Runs `build` on a program whose input is the native `table`; keeps the result native."""
    p = Program(ext)
    result = build(p, p._input("!velocane.table", table), *args)
    return p.run(result, kind="!velocane.table")


def export(table):
    """The table as a pandas frame (its labels restored from the metadata)."""
    p = Program(ext)
    return p.run(p._input("!velocane.table", table))


def best(run):
    """Best wall time of REPEATS calls, and the result of the last."""
    times, out = [], None
    for _ in range(REPEATS):
        start = time.perf_counter()
        out = run()
        times.append(time.perf_counter() - start)
    return min(times), out


def equal(got, want):
    try:
        pdt.assert_frame_equal(got, want, check_exact=False)
        return "yes"
    except AssertionError as error:
        return "NO: " + " ".join(str(error).split())


def pipeline(path):
    """Runs each step on both sides and prints a row per step; answers whether all were equal
    and gives pandas' group-by result."""
    print(f"{'step':<40}{'velocane s':>11}{'pandas s':>10}{'speed-up':>10}  equal to pandas")
    verdicts = []

    def row(name, ours, theirs, same):
        theirs_text = f"{theirs:>10.3f}{theirs / ours:>10.1f}" if theirs is not None else f"{'-':>10}{'':>10}"
        print(f"{name:<40}{ours:>11.3f}{theirs_text}  {same}", flush=True)
        verdicts.append(same == "yes")

    def read_step():
        p, t = read(path)
        return p.run(t, kind="!velocane.table")

    ours, x = best(read_step)
    theirs, xp = best(lambda: pd.read_parquet(path))
    row(f"read_parquet ({len(xp):,} rows)", ours, theirs, equal(export(x), xp))

    ours, f = best(lambda: on_handle(x, keep, "v3", 20.0))
    theirs, fp = best(lambda: xp[xp["v3"] > 20.0])
    row('x[x["v3"] > 20.0]', ours, theirs, equal(export(f), fp))

    # The small right frame enters from pandas inside the merge's program.
    ours, m = best(lambda: on_handle(f, lambda p, t: merge(p, t, p.frame(LOOKUP), "id4")))
    theirs, mp = best(lambda: fp.merge(LOOKUP, on="id4"))
    row(f'merge(lookup, on="id4") ({len(mp):,} rows)', ours, theirs, equal(export(m), mp))

    keys, aggs = ["region", "id1"], {"v1": "sum", "v3": "mean", "weight": "max"}
    ours, g = best(lambda: on_handle(m, aggregate, keys, aggs))
    theirs, gp = best(lambda: mp.groupby(keys).agg(aggs))
    row("groupby([region, id1]).agg(...)", ours, theirs, equal(export(g), gp))

    ours, s = best(lambda: on_handle(m, sort, ["id6", "v3"]))
    theirs, sp = best(lambda: mp.sort_values(["id6", "v3"], kind="stable"))
    row("sort_values([id6, v3])", ours, theirs, equal(export(s), sp))

    ours, r = best(lambda: on_handle(s, rolling_mean, "v3", WINDOW))
    theirs, rp = best(lambda: sp[["v3"]].rolling(WINDOW).mean())
    row(f"[[v3]].rolling({WINDOW}).mean()", ours, theirs, equal(export(r), rp))

    ours, gx = best(lambda: export(g))
    row(f"export the group-by ({len(gx)} rows)", ours, None, equal(gx, gp))
    return all(verdicts), gp


def whole_program(path):
    """The read, filter, merge and group-by as one program."""
    p, x = read(path)
    m = merge(p, keep(p, x, "v3", 20.0), p.frame(LOOKUP), "id4")
    return p, aggregate(p, m, ["region", "id1"], {"v1": "sum", "v3": "mean", "weight": "max"})


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=lambda s: int(float(s)), default=3_000_000)
    parser.add_argument("--trace", default=os.path.join(tempfile.gettempdir(), "velocane-demo-trace.json"),
                        help="where the Chrome trace is written")
    args = parser.parse_args()
    print(f"velocane_ext on {os.cpu_count()} cores; pandas {pd.__version__}, numpy {np.__version__}")

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "x.parquet")
        start = time.perf_counter()
        generate(args.rows, path)
        print(f"generated {args.rows:,} rows of db-benchmark shape into {path} "
              f"in {time.perf_counter() - start:.1f} s\n")
        all_equal, gp = pipeline(path)

        # As one program the optimiser sees every step: it narrows the tables to the columns
        # the group-by needs before the filter and the join.
        p, g = whole_program(path)
        logger = ext.ExecutionLogger()
        ext.tracing.enable_tracing(ext.tracing.TracingLevel.Default)
        try:
            got = p.run(g, logger=logger)
        finally:
            ext.tracing.disable_tracing()
        with open(args.trace, "w") as out:
            out.write(ext.tracing.to_json())
        print(f"\nThe same steps as one program (equal to pandas: {equal(got, gp)}), optimised:\n")
        print(logger.optimized_pretty_ir)
        print(f"Chrome trace of its run: {args.trace} (open it in ui.perfetto.dev or chrome://tracing)")
    return 0 if all_equal else 1


if __name__ == "__main__":
    sys.exit(main())
