#!/usr/bin/env python3
"""Times string methods on a column of ASCII texts and on one of texts beyond ASCII.

    python bench/strings.py [--rows 1e7] [--wide-rows 1e6] [--runs 5]

Each column is imported once as a table; each method then runs on it in its own `execute`
call that returns the table (no export), once to warm up and --runs times, and the best time
counts. One line per method and column: seconds. The module comes from build/python, or from
the directory VELOCANE_EXT_DIR names (to compare two builds in one sitting).
"""
import argparse
import os
import sys

import pandas as pd

sys.path[:0] = [os.environ.get("VELOCANE_EXT_DIR", "build/python"), "velocane/python/tests",
                "velocane/python/tests/stubs"]
import velocane_ext as ext  # noqa: E402
from programs import Program  # noqa: E402
from timing import best  # noqa: E402

METHODS = {
    "upper": lambda p, t: p.op("str_unary_method", t, p.string("upper")),
    "lower": lambda p, t: p.op("str_unary_method", t, p.string("lower")),
    "title": lambda p, t: p.op("str_unary_method", t, p.string("title")),
    "len": lambda p, t: p.op("str_unary_method", t, p.string("len")),
    "isdigit": lambda p, t: p.op("str_unary_bool_returning_method", t, p.string("isdigit")),
    "isalpha": lambda p, t: p.op("str_unary_bool_returning_method", t, p.string("isalpha")),
    "contains(r'\\d')": lambda p, t: p.op("str_contains", t, p.string(r"\d"),
                                          attrs={"ignore_case": False, "na": -1, "regex": True}),
    "contains('AB', case=False)": lambda p, t: p.op("str_contains", t, p.string("AB"),
                                                    attrs={"ignore_case": True, "na": -1, "regex": False}),
    "replace(r'\\w+', '#')": lambda p, t: p.op("str_replace", t, p.string(r"\w+"), p.string("#"), p.i64(-1),
                                               attrs={"regex": True}),
    "split(r'[,;]')": lambda p, t: p.op("str_split", t, p.string("[,;]"), p.i64(-1),
                                        attrs={"expand": False, "regex": True, "reverse": False}),
}


def column(rows, wide):
    stem = "straße ΟΔΟΣ" if wide else "Id ab"
    values = pd.Series([f"{stem}{i % 100_000:05d},x;Cd" for i in range(rows)], name="s")
    p = Program(ext)
    return p.run(p.frame(values), kind="!velocane.table")


def method_on(context, table, build):
    def run():
        p = Program(ext, context)
        p.run(build(p, p._input("!velocane.table", table)), kind="!velocane.table")
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=float, default=1e7)
    parser.add_argument("--wide-rows", type=float, default=1e6)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    context = ext.VelocaneContext()
    for label, rows, wide in [("ascii", int(args.rows), False), ("unicode", int(args.wide_rows), True)]:
        table = column(rows, wide)
        for name, build in METHODS.items():
            seconds = best(method_on(context, table, build), args.runs)
            print(f"{label:<8}{rows:>10} {name:<28}{seconds:>9.4f}", flush=True)


if __name__ == "__main__":
    main()
