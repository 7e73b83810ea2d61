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


def report(name, width, ours, theirs, check):
    """Prints one question's row (our time, pandas' time, their ratio); `check` raises an
    AssertionError when our result differs from pandas'. Answers whether it was right."""
    right = True
    try:
        check()
    except AssertionError as error:
        right = False
        print(f"{name}: wrong result: {error}")
    print(f"{name:<{width}}{ours:>12.3f}{theirs:>12.3f}{theirs / ours:>8.2f}")
    return right
