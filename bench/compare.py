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

# Arguments: run only the cases whose names hold one of them.
FILTERS = sys.argv[1:]


def wanted(name):
    return not FILTERS or any(f in name for f in FILTERS)


def best(fn, repeat=5):
    number, _ = timeit.Timer(fn).autorange()
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


# ---- Scalar functions on 10^7-element vectors (the C++ side: bench_pervasive.cpp) ----

PERVASIVE_N = 10_000_000


def pervasive_vectors():
    """NumPy vectors by type; the values keep each store at its width (i32 beyond 16 bits)."""
    rng = numpy.random.default_rng(42)
    return {
        "u8": rng.integers(1, 201, PERVASIVE_N, dtype=numpy.uint8),
        "i32": rng.integers(1, 1_000_001, PERVASIVE_N, dtype=numpy.int32),
        "f64": 1.0 + rng.integers(0, 1_000_000, PERVASIVE_N).astype(numpy.float64) / 1024.0,
        "bool": rng.integers(0, 2, PERVASIVE_N, dtype=numpy.uint8).astype(numpy.bool_),
        "i16": rng.integers(1, 30_001, PERVASIVE_N, dtype=numpy.int16),
        "i64": rng.integers(1, 1 << 40, PERVASIVE_N, dtype=numpy.int64),
    }


# The same scalars as the C++ cases, as KVR literals (ₓ: exact) and as NumPy scalars.
PERVASIVE_SCALARS = {
    "u8": ("7ₓ", numpy.uint8(7)),
    "i32": ("100000ₓ", numpy.int32(100_000)),
    "f64": ("2.5", numpy.float64(2.5)),
    "bool": ("1=1", numpy.bool_(True)),
    "i16": ("300ₓ", numpy.int16(300)),
    "i64": ("10000000000ₓ", numpy.int64(10_000_000_000)),
}

# KVR residue is divisor|value; numpy.mod takes the value first.
PERVASIVE_OPS = [
    ("+", numpy.add),
    ("×", numpy.multiply),
    ("<", numpy.less),
    ("=", numpy.equal),
    ("|", lambda x, y: numpy.mod(y, x)),
]

PERVASIVE_PAIRS = [("u8", "u8"), ("i32", "i32"), ("f64", "f64"), ("u8", "i32"), ("i32", "f64"), ("u8", "f64")]

# Single cases beyond the grid: glyph, NumPy function, left and right types, form.
PERVASIVE_SINGLES = [
    ("-", numpy.subtract, "f64", "f64", "vv"),
    ("÷", numpy.divide, "f64", "f64", "vv"),
    ("÷", numpy.divide, "f64", "i64", "vs"),
    ("⌈", numpy.maximum, "f64", "f64", "vv"),
    ("≤", numpy.less_equal, "i16", "f64", "vv"),
    ("≠", numpy.not_equal, "f64", "bool", "vv"),
    ("×", numpy.multiply, "bool", "f64", "sv"),
]


def add_pervasive_cases():
    session = _core._Session()
    vectors = pervasive_vectors()
    arrays = {
        t: _core._Array.numeric(shape=[PERVASIVE_N], boolean=t == "bool", data=v) for t, v in vectors.items()
    }
    scalars = {t: session.eval(code=src)["value"] for t, (src, _) in PERVASIVE_SCALARS.items()}

    def add(glyph, numpy_fn, lt, rt, form):
        name = f"pervasive {glyph} {lt}.{rt} {form}"
        if not wanted(name):
            return
        # vv: two vectors; sv: a scalar left; vs: a scalar right.
        kx = scalars[lt] if form == "sv" else arrays[lt]
        ky = scalars[rt] if form == "vs" else arrays[rt]
        nx = PERVASIVE_SCALARS[lt][1] if form == "sv" else vectors[lt]
        ny = PERVASIVE_SCALARS[rt][1] if form == "vs" else vectors[rt]
        function = _core._Function.builtin(glyph)
        first = session.call(function, [kx, ky])
        if first["error"] is not None:
            print(f"{name:<32} kavrel error: {first['error']}")
            return
        CASES.append(
            (
                name,
                lambda f=function, x=kx, y=ky: session.call(f, [x, y]),
                lambda f=numpy_fn, x=nx, y=ny: f(x, y),
            )
        )

    for glyph, numpy_fn in PERVASIVE_OPS:
        for lt, rt in PERVASIVE_PAIRS:
            for form in ("vv", "sv", "vs"):
                add(glyph, numpy_fn, lt, rt, form)
    for case in PERVASIVE_SINGLES:
        add(*case)


add_pervasive_cases()


# ---- Moving machine numbers across the boundary: one bulk copy each way, no per-element objects ----


def add_buffer_cases():
    for t, v in pervasive_vectors().items():
        if t not in ("u8", "i32", "f64") or not wanted(f"numeric {t} buffer {t} asarray {t}"):
            continue
        a = _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=v)
        CASES.append(
            (
                f"numeric {t}",
                lambda v=v: _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=v),
                lambda v=v: v.copy(),
            )
        )
        CASES.append((f"buffer {t}", lambda a=a: a.buffer(), lambda v=v: bytearray(v)))
        # The buffer protocol shares the store: no copy on either side.
        CASES.append((f"asarray {t}", lambda a=a: numpy.asarray(a), lambda v=v: numpy.asarray(v)))


add_buffer_cases()


# ---- Structural primitives on 10^7 elements: one typed pass over the result, no items ----


def add_structural_cases():
    session = _core._Session()
    rng = numpy.random.default_rng(7)
    vectors = pervasive_vectors()
    mask = rng.integers(0, 2, PERVASIVE_N).astype(numpy.bool_)
    counts = rng.integers(0, 3, PERVASIVE_N).astype(numpy.uint8)
    positions = rng.integers(0, PERVASIVE_N, PERVASIVE_N // 10).astype(numpy.int32)
    matrix = vectors["f64"].reshape(1000, PERVASIVE_N // 1000)
    k = {t: _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=v) for t, v in vectors.items()}
    km = _core._Array.numeric(shape=list(matrix.shape), boolean=False, data=matrix)
    kmask = _core._Array.numeric(shape=[PERVASIVE_N], boolean=True, data=mask)
    kcounts = _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=counts)
    kpositions = _core._Array.numeric(shape=[len(positions)], boolean=False, data=positions)
    half = PERVASIVE_N // 2
    for t in ("u8", "f64"):
        v, a = vectors[t], k[t]
        cases = [
            (f"reverse {t}", "⌽", None, a, lambda v=v: numpy.flip(v).copy()),
            (f"rotate {t}", "⌽", 12345, a, lambda v=v: numpy.roll(v, -12345)),
            (f"take {t}", "↑", half, a, lambda v=v: v[:half].copy()),
            (f"overtake {t}", "↑", 2 * PERVASIVE_N, a,
             lambda v=v: numpy.concatenate([v, numpy.zeros_like(v)])),
            (f"compress {t}", "#", kmask, a, lambda v=v: v[mask]),
            (f"replicate {t}", "#", kcounts, a, lambda v=v: numpy.repeat(v, counts)),
            (f"index {t}", "⌷", [kpositions], a, lambda v=v: v[positions]),
            (f"windows {t}", "↕", 3, a,
             lambda v=v: numpy.lib.stride_tricks.sliding_window_view(v, 3).copy()),
        ]
        for name, glyph, left, right, numpy_fn in cases:
            if isinstance(left, int):
                left = session.eval(code=f"{left}ₓ")["value"]
            elif isinstance(left, list):
                left = session.call(_core._Function.builtin("⊂"), [left[0]])["value"]
            function = _core._Function.builtin(glyph)
            args = [right] if left is None else [left, right]
            first = session.call(function, args)
            if first["error"] is not None:
                print(f"{name:<32} kavrel error: {first['error']}")
                continue
            CASES.append((name, lambda f=function, a=args: session.call(f, a), numpy_fn))
    flip = _core._Function.builtin("⊖")
    CASES.append(("reverse-first matrix f64", lambda: session.call(flip, [km]), lambda: numpy.flip(matrix, 0).copy()))


add_structural_cases()

for name, kavrel_fn, numpy_fn in CASES:
    k, n = best(kavrel_fn), best(numpy_fn)
    print(f"{name:<32} kavrel {k * 1e6:10.1f} us   numpy {n * 1e6:10.1f} us   ratio {k / n:6.2f}")
