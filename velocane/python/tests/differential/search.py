"""The matrix outside pytest: the long randomised search, and a listing of the fixed table.

    python -m differential.search --minutes 30 [--out FILE] [--modules test_strings ...]

runs hypothesis without derandomisation over every family module's cases for the given time,
in one worker process that a supervisor restarts when an input crashes it. Each difference is
written once per (case, dtype family, kind of difference) to FILE (JSON lines, default
`matrix-findings.jsonl`), classified into its family task, with the smallest input seen and
whether a mark already knows it; a crash is written with the input that caused it.

    python -m differential.search --table [--suggest] [--modules ...]

lists the fixed table's differences (marked or new, and marks that no longer fail);
`--suggest` prints marks for the new ones, grouped by family task, for the module's table.
Run from the repository root with PYTHONPATH=build/python:velocane/python/tests/stubs:velocane/python/tests.
"""
import argparse
import importlib
import json
import os
import re
import subprocess
import sys
import time

MODULES = ["test_elementwise", "test_casts", "test_reductions", "test_strings", "test_datetimes", "test_groupby",
           "test_merge", "test_rows", "test_labels", "test_windows", "test_files"]


def load(name):
    return importlib.import_module(f"differential.{name}")


def signature(text):
    """A difference without its values: what repeats across inputs of one fault."""
    text = re.sub(r"\[.*?\]|\(.*?\)|'.*?'|\".*?\"|-?\d[\d.e+-]*", "#", text)
    return text[:120]


# ---- the fixed table ----

def table(modules, suggest):
    import velocane_ext as ext

    from differential import columns as cols
    from differential import matrix

    for name in modules:
        module = load(name)
        known, refused = getattr(module, "KNOWN", {}), getattr(module, "REFUSED", {})
        new, ran = {}, {}
        for case in module.CASES:
            for column_id, family_key, _ in cols.fixed_columns(case.on, case.variants):
                ran.setdefault(case.name, []).append(column_id)
                if case.child:
                    found = matrix.child_difference(f"differential.{name}", case.name, column_id)
                else:
                    found, mine = matrix.run_case(ext, case, cols.column(column_id))
                    if found and matrix.lookup(refused, case.name, column_id) and matrix.clear_refusal(ext, mine):
                        found = None
                mark = matrix.lookup(known, case.name, column_id)
                if found and not mark:
                    print(f"NEW   {name} {case.name} | {column_id}: {found[:300]}")
                    task = matrix.family_of(family_key, found, module)
                    new.setdefault(task, {}).setdefault(case.name, []).append(column_id)
                elif mark and not found:
                    print(f"FIXED {name} {case.name} | {column_id}: marked for {mark!r}")
        if suggest:
            print(f"# {name}")
            for task, by_case in new.items():
                print(f"    {task!r}: [")
                for case_name, column_ids in by_case.items():
                    for pattern in compact(column_ids, ran[case_name]):
                        print(f"        {escape(case_name) + ' ' + pattern!r},")
                print("    ],")


def escape(name):
    """A case name as an fnmatch pattern that matches only itself."""
    return re.sub(r"([\[\]*?])", lambda m: "[" + m.group(1) + "]", name)


def compact(failing, ran):
    """Column patterns for the failing columns: "*" where every column fails, "family/*" where
    every column of the family fails, else the column itself."""
    if set(failing) == set(ran):
        return ["*"]
    out = []
    for family in dict.fromkeys(c.split("/")[0] for c in failing):
        mine = [c for c in failing if c.startswith(family + "/")]
        every = [c for c in ran if c.startswith(family + "/")]
        out += [f"{family}/*"] if len(mine) == len(every) else mine
    return out


# ---- the long search ----

def worker(modules, out, journal, seconds):
    import velocane_ext as ext
    from hypothesis import HealthCheck, given, settings
    from hypothesis import strategies as st

    from differential import matrix

    seen = set()
    if os.path.exists(out):
        for line in open(out):
            entry = json.loads(line)
            seen.add(entry["key"])
    deadline = time.time() + seconds
    loaded = [(name, load(name)) for name in modules]

    def record(entry):
        if entry["key"] in seen:
            return
        seen.add(entry["key"])
        with open(out, "a") as f:
            f.write(json.dumps(entry) + "\n")
        print(f"{entry['module']} {entry['case']} on {entry['family']}: {entry['difference'][:200]}", flush=True)

    while time.time() < deadline:
        for name, module in loaded:
            cases = [c for c in module.CASES if not c.child]
            known = getattr(module, "KNOWN", {})

            @settings(max_examples=200, derandomize=False, deadline=None, database=None,
                      suppress_health_check=list(HealthCheck), phases=["generate"])
            @given(data=st.data())
            def explore(data):
                case, family, series = matrix.draw_entry(data, cases)
                values = repr(list(series))
                with open(journal, "w") as f:
                    f.write(json.dumps({"module": name, "case": case.name, "family": family.key, "values": values,
                                        "dtype": str(series.dtype)}))
                found, _ = matrix.run_case(ext, case, series)
                if found is None:
                    return
                mark = matrix.lookup_family(known, case.name, family.key)
                record({"key": f"{name}|{case.name}|{family.key}|{signature(found)}", "module": name,
                        "case": case.name, "family": family.key, "values": values, "dtype": str(series.dtype),
                        "difference": found, "marked": mark,
                        "task": mark or matrix.family_of(family.key, found, module)})

            explore()
            if time.time() >= deadline:
                break


def supervise(modules, out, minutes):
    journal = out + ".current"
    deadline = time.time() + minutes * 60
    while time.time() < deadline:
        left = int(deadline - time.time())
        child = subprocess.run([sys.executable, "-m", "differential.search", "--worker", "--seconds", str(left),
                                "--out", out, "--modules", *modules])
        if child.returncode == 0:
            break
        crashed = json.load(open(journal)) if os.path.exists(journal) else {}
        entry = {"key": f"crash|{crashed.get('module')}|{crashed.get('case')}|{crashed.get('family')}",
                 **crashed, "difference": f"the worker died (exit {child.returncode}) on this input",
                 "marked": None, "task": None}
        with open(out, "a") as f:
            f.write(json.dumps(entry) + "\n")
        print(f"CRASH {entry}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--out", default="matrix-findings.jsonl")
    parser.add_argument("--modules", nargs="*", default=MODULES)
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--suggest", action="store_true")
    parser.add_argument("--worker", action="store_true")
    parser.add_argument("--seconds", type=int, default=0)
    args = parser.parse_args()
    if args.table:
        table(args.modules, args.suggest)
    elif args.worker:
        worker(args.modules, args.out, args.out + ".current", args.seconds)
    else:
        supervise(args.modules, args.out, args.minutes)


if __name__ == "__main__":
    main()
