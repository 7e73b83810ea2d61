#!/usr/bin/env python3
"""One question per fresh process, ours beside the peers: the time, the extra peak memory and
the loaded footprint, at any size (1e8 rows included).

    PYTHONPATH=build/python:velocane/python/tests/stubs .venv/bin/python bench/peak_memory.py \
        --rows 1e8 [--nas 0] [--suites groupby,sort,join] [--questions q1,s1] \
        [--engines ours,polars,duckdb,pyarrow] [--data /work/data] [--cap-gb 18]

Each (engine, question) runs in a process of its own (ours in this interpreter, the peers in
the venv of ../shared/bench/peers.sh), started only once the machine has --need-gb free, and
killed when its resident size passes --cap-gb or the machine has less than --reserve-gb left
(its address space is limited to twice the cap): a runaway fails rather than pushing others
out. The process reads its inputs, notes its resident size, resets the peak (`echo 5 >
/proc/self/clear_refs`), runs the question once and reads VmHWM: "extra peak" is VmHWM less
the resident size before the question, "loaded" the resident size the read added (beside the
Arrow data's size, which the pyarrow engine reports). The question then runs --runs more
times; the best of all counts as its time. Each answer is reduced to the peers' fingerprint
(row count, sums, position-weighted sums) and checked against DuckDB's. Each result notes the
one-minute load average before and after its question. Results print as one table per suite
and as JSON lines (--json FILE appends them).
"""
import argparse
import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = next((d for d in (os.path.join(HERE, "..", "..", "shared", "bench"),
                           os.path.join(HERE, "..", "..", "..", "shared", "bench")) if os.path.isdir(d)),
              os.path.join(HERE, "..", "..", "shared", "bench"))
PEERS_PYTHON = os.path.join(os.environ.get("VELOCANE_PEERS_VENV", os.path.expanduser("~/.cache/velocane-peers")),
                            "bin", "python")
GB = 1 << 30
SLOW_S = 60.0  # a first run slower than this is the only run


def status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def count_text(n):
    return f"{n:.0e}".replace("+0", "").replace("+", "")


def input_paths(suite, question, rows, nas, data):
    """The files a question reads: {"x": G1 or left J1, right name: right J1}."""
    import peers

    if suite in ("groupby", "sort"):
        return {"x": os.path.join(data, f"G1_{count_text(rows)}_1e2_{nas}.parquet")}
    left = os.path.join(data, f"J1_{count_text(rows)}_NA_{nas}.parquet")
    right = peers.JOIN_Q[question][0]
    return {"x": left, right: peers.right_paths(left)[right]}


def lean_fingerprint(columns, ordered):
    """peers.fingerprint block by block: at 1e8 rows its whole-column temporaries would cost
    gigabytes beside the answer."""
    import numpy as np

    fp, block = {}, 1 << 22
    for name, values in columns.items():
        values = np.asarray(values)
        fp["rows"] = int(values.shape[0])
        count, total, weighted = 0, 0.0, 0.0
        for start in range(0, values.shape[0], block):
            part = values[start:start + block].astype(np.float64)
            count += int(np.count_nonzero(~np.isnan(part)))
            total += float(np.nansum(part))
            if ordered:
                weights = ((np.arange(start, start + part.shape[0]) % 7) + 1).astype(np.float64)
                weighted += float(np.nansum(part * weights))
        fp[f"{name}.n"], fp[f"{name}.sum"] = count, total
        if ordered:
            fp[f"{name}.wsum"] = weighted
    return fp


# ---- ours -------------------------------------------------------------------------------------


class Ours:
    name = "ours"

    def __init__(self, flags=None):
        import native

        self.native = native
        self.context = native.ext.VelocaneContext()
        self.flags = flags or None

    def load(self, paths):
        return {k: self.native.read_parquet(self.context, p) for k, p in paths.items()}

    def run(self, state, suite, q):
        import peers

        n, x = self.native, state["x"]
        if suite == "groupby":
            keys, aggs = peers.GROUPBY_Q[q]
            return n.groupby(self.context, x, keys, aggs, self.flags)
        if suite == "sort":
            return n.sort_values(self.context, x, peers.SORT_Q[q])
        right, key, how = peers.JOIN_Q[q]
        return n.merge(self.context, x, state[right], how, key)

    def check(self, state, suite, q, res):
        import peers

        columns = {"groupby": lambda: list(peers.GROUPBY_Q[q][1]), "sort": lambda: peers.SORT_Q[q],
                   "join": lambda: ["v1", "v2"]}[suite]()
        fp = {}
        for c in columns:  # one column at a time: a copy of each beside the answer
            fp.update(lean_fingerprint({c: self.native.columns_array(self.context, res, [c]).reshape(-1)},
                                       ordered=suite != "join"))
        return fp


def make_engine(name, flags=None):
    if name == "ours":
        return Ours(flags)
    import peers

    engines, skipped = peers.make_engines([name], 0)
    if skipped:
        raise SystemExit(f"{name}: {skipped[name]}")
    return engines[0]


def worker(args):
    """Runs one question in this process and prints one JSON line."""
    sys.path.insert(0, SHARED)
    import peers

    peers.fingerprint = lean_fingerprint
    engine = make_engine(args.engine, args.flags)
    paths = json.loads(args.paths)
    gc.collect()
    base = status_bytes("VmRSS")
    start = time.perf_counter()
    state = engine.load(paths)
    load_s = time.perf_counter() - start
    gc.collect()
    loaded = status_bytes("VmRSS")
    out = {"engine": args.engine, "suite": args.suite, "q": args.question, "base": base,
           "loaded": loaded - base, "load_s": load_s}
    if args.engine == "pyarrow":
        out["arrow_bytes"] = sum(t.get_total_buffer_size() for t in state.values())
    # The machine's one-minute load around the question: times taken under load are not
    # comparable with quiet ones, and the ratios of one sitting only with each other.
    out["load_avg"] = [os.getloadavg()[0]]
    reset_peak()
    before = status_bytes("VmRSS")
    usage = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    res = engine.run(state, args.suite, args.question)
    times = [time.perf_counter() - start]
    out["extra_peak"] = status_bytes("VmHWM") - before
    after = resource.getrusage(resource.RUSAGE_SELF)
    # CPU seconds and page faults of the measured run: on a loaded machine they tell more
    # about the work than the wall time.
    out["user_s"], out["sys_s"] = after.ru_utime - usage.ru_utime, after.ru_stime - usage.ru_stime
    out["faults"] = after.ru_minflt - usage.ru_minflt
    out["fingerprint"] = engine.check(state, args.suite, args.question, res)
    for _ in range(args.runs if times[0] < SLOW_S else 0):
        if hasattr(engine, "release"):
            engine.release(res)
        res = None
        gc.collect()
        start = time.perf_counter()
        res = engine.run(state, args.suite, args.question)
        times.append(time.perf_counter() - start)
    out["seconds"] = min(times)
    out["times"] = times
    out["load_avg"].append(os.getloadavg()[0])
    print("RESULT " + json.dumps(out), flush=True)


# ---- driver -----------------------------------------------------------------------------------


def resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def wait_for_memory(need, patience_s):
    """Waits until `need` bytes are available; False after `patience_s`."""
    deadline = time.monotonic() + patience_s
    while available_bytes() < need:
        if time.monotonic() > deadline:
            return False
        time.sleep(10)
    return True


def run_one(engine, suite, question, paths, args):
    python = sys.executable if engine == "ours" else PEERS_PYTHON
    command = [python, os.path.abspath(__file__), "--worker", "--engine", engine, "--suite", suite,
               "--question", question, "--paths", json.dumps(paths), "--runs", str(args.runs)]
    if engine == "ours" and args.flags:
        command.append(f"--flags={args.flags}")
    need = int(args.need_gb * GB)
    if not wait_for_memory(need, args.patience):
        return {"engine": engine, "suite": suite, "q": question, "error": "not enough free memory"}
    cap = int(args.cap_gb * GB)

    def limit():  # allocators reserve address space beyond what they touch: twice the cap
        resource.setrlimit(resource.RLIMIT_AS, (2 * cap, 2 * cap))

    env = dict(os.environ)
    paths = [HERE, SHARED] + [os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        # Run elsewhere than here: DuckDB leaves its spill folder in the working directory.
        process = subprocess.Popen(command, env=env, preexec_fn=limit, stdout=out, stderr=err, text=True,
                                   cwd=tempfile.gettempdir())
        killed = ""
        while process.poll() is None:
            if resident_bytes(process.pid) > cap:
                killed = f"killed at {args.cap_gb:g} GB resident"
            elif available_bytes() < args.reserve_gb * GB:
                killed = f"killed: less than {args.reserve_gb:g} GB left on the machine"
            if killed:
                process.kill()
            time.sleep(0.05)
        out.seek(0)
        err.seek(0)
        done = subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())
    if killed:
        return {"engine": engine, "suite": suite, "q": question, "error": killed, "load_avg": [os.getloadavg()[0]]}
    for line in done.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    tail = (done.stderr.strip().splitlines() or [f"exit {done.returncode}"])[-1]
    return {"engine": engine, "suite": suite, "q": question, "error": tail[:120]}


def print_tables(results, engines):
    import peers

    by = {(r["suite"], r["q"], r["engine"]): r for r in results}
    for suite in dict.fromkeys(r["suite"] for r in results):
        questions = list(dict.fromkeys(r["q"] for r in results if r["suite"] == suite))
        print(f"\n## {suite}: seconds / extra peak GB (check against duckdb)\n")
        print(f"{'q':4}" + "".join(f"{e:>24}" for e in engines) + "   ours/best")
        for q in questions:
            cells, peer_times = [], []
            ref = by.get((suite, q, "duckdb"), {}).get("fingerprint")
            for e in engines:
                r = by.get((suite, q, e))
                if r is None or "error" in r:
                    cells.append(f"{'-' if r is None else r['error'][:22]:>24}")
                    continue
                check = "" if ref is None or e == "duckdb" else (" ok" if peers.compare(ref, r["fingerprint"]) == "ok" else " BAD")
                cells.append(f"{r['seconds']:>10.3f}s {r['extra_peak'] / GB:>6.2f}GB{check:>4}")
                if e != "ours":
                    peer_times.append(r["seconds"])
            ours = by.get((suite, q, "ours"))
            ratio = (f"{ours['seconds'] / min(peer_times):9.2f}" if ours and "error" not in ours and peer_times
                     else f"{'-':>9}")
            loads = [a for e in engines for a in by.get((suite, q, e), {}).get("load_avg", [])]
            load = f"   load {min(loads):.0f}-{max(loads):.0f}" if loads else ""
            print(f"{q:4}" + "".join(cells) + ratio + load)
        # Each question loads its own tables (a join reads the big table only for q5), so the
        # footprint is set against the Arrow data of the same question.
        arrow = {r["q"]: r["arrow_bytes"] for r in results if r["suite"] == suite and "arrow_bytes" in r}
        print("\nloaded GB, resident after the read" + (f" (Arrow data up to {max(arrow.values()) / GB:.2f} GB)" if arrow else ""))
        for e in engines:
            loads = [r for r in results if r["suite"] == suite and r["engine"] == e and "loaded" in r]
            if loads:
                ratios = [r["loaded"] / arrow[r["q"]] for r in loads if r["q"] in arrow]
                ratio = f"  up to {max(ratios):.2f}x the data" if ratios else ""
                print(f"  {e:8} {max(r['loaded'] for r in loads) / GB:6.2f}{ratio}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=lambda s: int(float(s)), default=10_000_000)
    parser.add_argument("--nas", type=int, default=0)
    parser.add_argument("--data", default="/work/data")
    parser.add_argument("--suites", default="groupby,sort,join")
    parser.add_argument("--questions", default="", help="e.g. q1,s2 (default: all)")
    parser.add_argument("--engines", default="ours,polars,duckdb,pyarrow")
    parser.add_argument("--runs", type=int, default=3, help="timed runs after the measured one")
    parser.add_argument("--cap-gb", type=float, default=18.0, help="resident-size cap of each process")
    parser.add_argument("--need-gb", type=float, default=19.0, help="free memory to wait for before a process")
    parser.add_argument("--reserve-gb", type=float, default=1.5,
                        help="a process is killed when the machine has less than this left")
    parser.add_argument("--patience", type=float, default=1800.0, help="seconds to wait for that memory")
    parser.add_argument("--json", default="", help="append each result to this file")
    parser.add_argument("--flags", default="", help='our group-by compile flags, e.g. "-Bzuna,groupby.algo=Zuna"')
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--engine", help=argparse.SUPPRESS)
    parser.add_argument("--suite", help=argparse.SUPPRESS)
    parser.add_argument("--question", help=argparse.SUPPRESS)
    parser.add_argument("--paths", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return worker(args)
    sys.path.insert(0, SHARED)
    import peers

    engines = [e for e in args.engines.split(",") if e]
    wanted = set(args.questions.split(",")) - {""}
    suites = {"groupby": peers.GROUPBY_Q, "sort": peers.SORT_Q, "join": peers.JOIN_Q}
    results = []
    for suite in args.suites.split(","):
        for q in suites[suite]:
            if wanted and q not in wanted and f"{suite}:{q}" not in wanted:
                continue
            paths = input_paths(suite, q, args.rows, args.nas, args.data)
            for engine in engines:
                r = run_one(engine, suite, q, paths, args)
                r["rows"], r["nas"] = args.rows, args.nas
                results.append(r)
                brief = r.get("error") or (f"{r['seconds']:.3f}s extra {r['extra_peak'] / GB:.2f}GB loaded "
                                           f"{r['loaded'] / GB:.2f}GB; first run user {r['user_s']:.1f}s sys "
                                           f"{r['sys_s']:.1f}s faults {r['faults']}; load "
                                           f"{r['load_avg'][0]:.1f}-{r['load_avg'][1]:.1f}")
                print(f"# {suite} {q} {engine}: {brief}", file=sys.stderr, flush=True)
                if args.json:
                    with open(args.json, "a") as f:
                        f.write(json.dumps(r) + "\n")
    print_tables(results, engines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
