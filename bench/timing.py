"""Timing helper shared by the benchmarks."""
import time


def best_of_3(run):
    """The best wall time of three calls of `run` and the last call's result."""
    best, out = float("inf"), None
    for _ in range(3):
        start = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - start)
    return best, out


def best(fn, runs):
    """The best wall time of `runs` calls of `fn` after one warm-up call."""
    fn()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)
