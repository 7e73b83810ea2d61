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
           "test_merge", "test_rows", "test_labels", "test_windows", "test_files",
           "test_maps", "test_sorts", "test_drops", "test_fields",
           "test_dummies", "test_ranges", "test_sizes"]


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
                    if found and matrix.beyond_pandas(getattr(module, "PANDAS_LIMITS", None), case.name, column_id,
                                                      found):
                        found = None
                mark = matrix.lookup(known, case.name, column_id)
                fault = found and matrix.value_fault(getattr(module, "PANDAS_FAULTS", None), case.name, column_id,
                                                     cols.column(column_id))
                if fault:
                    mark = fault.reason
                if found and not mark:
                    print(f"NEW   {name} {case.name} | {column_id}: {found[:300]}")
                    task = matrix.family_of(family_key, found, module)
                    new.setdefault(task, []).append((case.name, column_id))
                elif mark and not found:
                    print(f"FIXED {name} {case.name} | {column_id}: marked for {mark!r}")
        if suggest:
            print(f"# {name}")
            for task, failing in new.items():
                print(f"    {task!r}: [")
                for mark in compact(failing, ran):
                    print(f"        {mark!r},")
                print("    ],")


def escape(name):
    """A case name as an fnmatch pattern that matches only itself."""
    return re.sub(r"([\[\]*?])", lambda m: "[" + m.group(1) + "]", name)


def compact(failing, ran):
    """Marks for the failing (case, column) pairs of one task: "* column" for a column that
    fails in every case run on it, "* family/*" where that holds for each of the family's
    columns, "case family/*" or "case *" where every column of the case (of the family)
    fails, else "case column"."""
    failing = set(failing)
    cases_on = {}
    for case_name, column_ids in ran.items():
        for column_id in column_ids:
            cases_on.setdefault(column_id, []).append(case_name)
    whole = {c for c, names in cases_on.items() if all((n, c) in failing for n in names)}
    out = []
    for family in dict.fromkeys(c.split("/")[0] for c in whole):
        columns = [c for c in cases_on if c.startswith(family + "/")]
        if all(c in whole for c in columns):
            out.append(f"* {family}/*")
        else:
            out += [f"* {c}" for c in columns if c in whole]
    for case_name in dict.fromkeys(n for n, _ in sorted(failing)):
        mine = [c for n, c in failing if n == case_name and c not in whole]
        if not mine:
            continue
        every = ran[case_name]
        if all((case_name, c) in failing for c in every):
            out.append(f"{escape(case_name)} *")
            continue
        for family in dict.fromkeys(c.split("/")[0] for c in mine):
            columns = [c for c in every if c.startswith(family + "/")]
            if all((case_name, c) in failing for c in columns):
                out.append(f"{escape(case_name)} {family}/*")
            else:
                out += [f"{escape(case_name)} {c}" for c in mine if c.startswith(family + "/")]
    return out


# ---- CI's derandomised budget ----

def ci_marks(modules):
    """The differences CI's derandomised hypothesis examples meet that no mark knows, as
    "case family/random" marks grouped by task (such columns are not in the fixed table)."""
    import velocane_ext as ext

    from differential import matrix

    for name in modules:
        module = load(name)
        new = {}

        def report(case, family, series, found):
            task = matrix.family_of(family.key, found, module)
            new.setdefault(task, set()).add(f"{escape(case.name)} {family.key}/random")
            print(f"NEW   {name} {case.name} | {family.key} {list(series)!r}: {found[:200]}")

        explore = matrix.explorer(module.CASES, getattr(module, "KNOWN", {}), getattr(module, "REFUSED", {}),
                                  matrix.CI_EXAMPLES, True, report, getattr(module, "PANDAS_LIMITS", None),
                                  getattr(module, "PANDAS_FAULTS", None))
        explore(ext=ext)
        print(f"# {name}")
        for task, marks in new.items():
            print(f"    {task!r}: [")
            for mark in sorted(marks):
                print(f"        {mark!r},")
            print("    ],")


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
            known, refused = getattr(module, "KNOWN", {}), getattr(module, "REFUSED", {})

            @settings(max_examples=200, derandomize=False, deadline=None, database=None,
                      suppress_health_check=list(HealthCheck), phases=["generate"])
            @given(data=st.data())
            def explore(data):
                case, family, series = matrix.draw_entry(data, cases)
                values = repr(list(series)) if hasattr(series, "dtype") else repr(series)
                dtype = str(getattr(series, "dtype", "frame"))
                with open(journal + ".new", "w") as f:
                    f.write(json.dumps({"module": name, "case": case.name, "family": family.key, "values": values,
                                        "dtype": dtype}))
                os.replace(journal + ".new", journal)
                found, mine = matrix.run_case(ext, case, series)
                if found is None or (matrix.lookup_family(refused, case.name, family.key)
                                     and matrix.clear_refusal(ext, mine)):
                    return
                if matrix.beyond_pandas(getattr(module, "PANDAS_LIMITS", None), case.name, family.key, found,
                                        by_family=True):
                    return
                fault = matrix.value_fault(getattr(module, "PANDAS_FAULTS", None), case.name, family.key, series)
                mark = fault.reason if fault else matrix.lookup_family(known, case.name, family.key)
                record({"key": f"{name}|{case.name}|{family.key}|{signature(found)}", "module": name,
                        "case": case.name, "family": family.key, "values": values, "dtype": dtype,
                        "difference": found, "marked": mark,
                        "task": mark or matrix.family_of(family.key, found, module)})

            try:
                explore()
            except Exception as error:  # noqa: BLE001 - a fault of the harness: go on with the next module
                print(f"harness error in {name}: {type(error).__name__}: {error}"[:500], flush=True)
            if time.time() >= deadline:
                break


def supervise(modules, out, minutes):
    journal = out + ".current"
    deadline = time.time() + minutes * 60
    while time.time() < deadline:
        left = int(deadline - time.time())
        child = subprocess.run([sys.executable, "-m", "differential.search", "--worker", "--seconds", str(left),
                                "--out", out, "--modules", *modules])
        if child.returncode >= 0:
            break
        try:
            crashed = json.load(open(journal))
        except (OSError, ValueError):
            crashed = {}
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
    parser.add_argument("--ci-marks", action="store_true")
    parser.add_argument("--worker", action="store_true")
    parser.add_argument("--seconds", type=int, default=0)
    args = parser.parse_args()
    if args.table:
        table(args.modules, args.suggest)
    elif args.ci_marks:
        ci_marks(args.modules)
    elif args.worker:
        worker(args.modules, args.out, args.out + ".current", args.seconds)
    else:
        supervise(args.modules, args.out, args.minutes)


if __name__ == "__main__":
    main()
