"""Pieces every benchmark script shares: arguments, timing loops, test data.

The scripts import this module from their own directory, so each of them still
runs standalone as ``python bench/<script>.py``.
"""

import argparse
import gc
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_parser(doc, rows=1_000_000, **counts):
    """An argument parser with --rows and one integer flag per keyword, e.g. runs=5 gives --runs (default 5)."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=rows)
    for name, default in counts.items():
        parser.add_argument(f"--{name}", type=int, default=default)
    return parser


def timed(fn):
    start = time.perf_counter()
    fn()  # the result is dropped inside the window, so freeing it counts too
    return time.perf_counter() - start


def median_time(fn, runs):
    return statistics.median(timed(fn) for _ in range(runs))


def median_times(ours, theirs, repeat):
    """Median times of both, run alternately so that both see the same machine load.

    Each runs once untimed first; theirs may be None, and its time is then None.
    """
    ours()
    if theirs is not None:
        theirs()
    mine, peer = [], []
    for _ in range(repeat):
        mine.append(timed(ours))
        if theirs is not None:
            peer.append(timed(theirs))
    return statistics.median(mine), (statistics.median(peer) if peer else None)


def null_sprinkler(rng, rate=0.05):
    """A function that turns its argument into None with probability rate, drawing from rng."""

    def maybe(value):
        return None if rng.random() < rate else value

    return maybe


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def bench_csv(path, rows):
    """path, or the make_csv.py file of that many rows under bench/data/, written first if missing."""
    path = path or os.path.join(HERE, "data", f"bench_{rows}.csv")
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(HERE, "make_csv.py"), "--rows", str(rows), "--out", path],
                       check=True)
    return path


# CPU time (user + sys of every thread) next to wall time, for the peer comparisons.
def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def cpu_now():
    return time.process_time()  # user + sys of every thread, at clock resolution


def measure(fn):
    c0, w0 = cpu_now(), time.perf_counter()
    fn()
    return cpu_now() - c0, time.perf_counter() - w0


def scratch_dir():
    """A temporary directory for written files, in memory where the machine has
    /dev/shm: the disk would write them back about 30 s later, in the middle
    of whatever case is measured then."""
    return tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)


def interleaved(pairs, rounds):
    """pairs: {label: [fn, ...]}; returns {label: [(cpu, wall) median per fn]}.

    The cyclic garbage collector is paused while the rounds run, so that a
    pass over the benchmark's millions of list items is not charged to
    whichever case happens to be measured then. Reference counting still frees
    every result as soon as it is dropped.
    """
    samples = {k: [[] for _ in fns] for k, fns in pairs.items()}
    for fns in pairs.values():
        for fn in fns:
            fn()  # warm-up
    gc.collect()
    gc.disable()
    try:
        for _ in range(rounds):
            for k, fns in pairs.items():
                for i, fn in enumerate(fns):
                    samples[k][i].append(measure(fn))
    finally:
        gc.enable()
    return {k: [(statistics.median(c for c, _ in s), statistics.median(w for _, w in s)) for s in v]
            for k, v in samples.items()}


def ratio(peer, ours):
    return peer / ours if ours > 0 else float("inf")
