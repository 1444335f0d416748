"""Times the same work in Kavrel and in NumPy in one process and prints the ratio per case."""

import sys
import timeit

try:
    from kavrel import _core  # noqa: F401
except ImportError:
    print("compare: kavrel._core is not built yet; nothing to compare")
    sys.exit(0)

import numpy  # noqa: F401

# (name, Kavrel callable, NumPy callable); each pair does the same work.
CASES = []


def best(fn, repeat=5):
    number, _ = timeit.Timer(fn).autorange()
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


for name, kavrel_fn, numpy_fn in CASES:
    k, n = best(kavrel_fn), best(numpy_fn)
    print(f"{name:<32} kavrel {k * 1e6:10.1f} us   numpy {n * 1e6:10.1f} us   ratio {k / n:6.2f}")
