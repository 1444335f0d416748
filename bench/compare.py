"""Times the same work in Kavrel and in NumPy in one process and prints the ratio per case.

compare.py [TEXT]: only the cases whose names hold TEXT. Kavrel, NumPy and the copy a case is set beside
are timed in turn, one short sample each, over and over, and each keeps its best sample: the machine's memory
speed drifts within seconds, and samples taken far apart would weigh that drift on one side only.
COMPARE_ROUNDS=N takes N times as many samples; COMPARE_TARGET=AVX2 runs both sides as on a processor without
AVX-512.
"""

import gc
import os
import sys
import timeit

# NumPy's BLAS on one thread, as Kavrel's dense facility runs: OpenBLAS (or MKL) reads these once, when NumPy
# loads it, so they are set before anything imports NumPy. NumPy's other functions run on one thread anyway.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["MKL_NUM_THREADS"] = "1"

# COMPARE_TARGET=AVX2: both sides as on a processor without AVX-512 (of the names _core._simd_target() lists):
# Kavrel's vector code, NumPy's dispatch, both BLAS libraries' kernels and the C library's own string and
# math routines. The C library reads its setting when a process starts, so the script starts again with it.
TARGET = os.environ.get("COMPARE_TARGET")
AVX2_SETTINGS = {
    "NPY_DISABLE_CPU_FEATURES": "X86_V4 AVX512_ICL AVX512_SPR",
    "OPENBLAS_CORETYPE": "Zen",
    "GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX512CD",
}
if TARGET == "AVX2" and any(os.environ.get(k) != v for k, v in AVX2_SETTINGS.items()):
    os.environ.update(AVX2_SETTINGS)
    os.execv(sys.executable, [sys.executable] + sys.argv)

try:
    from kavrel import _core  # noqa: F401
except ImportError:
    print("compare: kavrel._core is not built yet; nothing to compare")
    sys.exit(0)

import numpy  # noqa: F401

if TARGET:
    print(f"compare: targets {_core._simd_target(TARGET)}, the first in force")

# (name, Kavrel callable, NumPy callable); each pair does the same work. A
# case may add a check (a callable that says why Kavrel's result differs from
# NumPy's, or None), run once outside the timing, and the bytes the work
# moves, read plus written, for a second ratio: to a copy moving as many.
CASES = []
CHECKS = {}
BYTES_MOVED = {}
# Samples per side for the cases that take seconds a call (20 otherwise).
SAMPLES = {}
# Arguments: run only the cases whose names hold one of them.
FILTERS = sys.argv[1:]
# The groups of cases, in order. Each adds its cases (and builds their data) when its turn comes, and its
# data goes when the next group begins: all of them at once would hold several GB.
GROUPS = []


def wanted(name):
    return not FILTERS or any(f in name for f in FILTERS)


def side_by_side(fns, samples):
    """Each callable's best time per call, from samples of about 10 ms taken in turn."""
    numbers = [max(1, timeit.Timer(fn).autorange()[0] // 20) for fn in fns]
    bests = [float("inf")] * len(fns)
    for _ in range(samples):
        for i, (fn, number) in enumerate(zip(fns, numbers)):
            bests[i] = min(bests[i], timeit.timeit(fn, number=number) / number)
    return bests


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
    ("|", lambda x, y, **kw: numpy.mod(y, x, **kw)),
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
    # The integer comparison blocks at 16 bits.
    ("=", numpy.equal, "i16", "i16", "vv"),
    ("<", numpy.less, "i16", "i16", "sv"),
    ("<", numpy.less, "i16", "i16", "vs"),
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
        # NumPy computes the same values in the same width: where Kavrel's
        # integer result is wider than NumPy's own (an 8-bit sum past 255),
        # NumPy is asked for Kavrel's type.
        mine = numpy.asarray(first["value"]).dtype
        theirs = numpy.asarray(numpy_fn(nx, ny)).dtype
        kw = {"dtype": mine} if mine != theirs and mine.kind in "iu" and theirs.kind in "iu" else {}
        # A product of float vectors is made when first read: its buffer is
        # taken, so that the making is timed.
        CASES.append(
            (
                name,
                lambda f=function, x=kx, y=ky: memoryview(session.call(f, [x, y])["value"]),
                lambda f=numpy_fn, x=nx, y=ny, kw=kw: f(x, y, **kw),
            )
        )
        # The float cells stream: each vector operand read once, the result written once.
        if "f64" in (lt, rt):
            result = numpy.dtype(theirs).itemsize
            read = (vectors[lt].itemsize if form != "sv" else 0) + (vectors[rt].itemsize if form != "vs" else 0)
            BYTES_MOVED[name] = (read + result) * PERVASIVE_N

    for glyph, numpy_fn in PERVASIVE_OPS:
        for lt, rt in PERVASIVE_PAIRS:
            for form in ("vv", "sv", "vs"):
                add(glyph, numpy_fn, lt, rt, form)
    for case in PERVASIVE_SINGLES:
        add(*case)
    # One vector on both sides: the tolerant comparisons' shortcut for a run
    # against itself.
    for glyph, numpy_fn in (("=", numpy.equal), ("≤", numpy.less_equal)):
        name = f"pervasive {glyph} f64 self"
        if wanted(name):
            function = _core._Function.builtin(glyph)
            CASES.append((name, lambda f=function, x=arrays["f64"]: session.call(f, [x, x]),
                          lambda f=numpy_fn, v=vectors["f64"]: f(v, v)))
            BYTES_MOVED[name] = 9 * PERVASIVE_N
    # Two different vectors: the vv cases above compare a vector with itself.
    other = vectors["f64"][::-1].copy()
    kother = _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=other)
    for glyph, numpy_fn in (("<", numpy.less), ("=", numpy.equal), ("≠", numpy.not_equal), ("≤", numpy.less_equal)):
        name = f"pervasive {glyph} f64.f64 two"
        if wanted(name):
            function = _core._Function.builtin(glyph)
            args = [arrays["f64"], kother]
            CASES.append((name, lambda f=function, a=args: session.call(f, a),
                          lambda f=numpy_fn, x=vectors["f64"], y=other: f(x, y)))
            CHECKS[name] = same_check(session, function, args, lambda f=numpy_fn, x=vectors["f64"], y=other: f(x, y))
            BYTES_MOVED[name] = 17 * PERVASIVE_N


GROUPS.append(add_pervasive_cases)


# ---- Complex scalar functions on 10^7-element vectors, complex128 on the NumPy side ----

COMPLEX_CASES = (
    ("pervasive + c128.c128 vv", "+", numpy.add, "c128", "c128", 48),
    ("pervasive × c128.c128 vv", "×", numpy.multiply, "c128", "c128", 48),
    ("pervasive ÷ c128.c128 vv", "÷", numpy.divide, "c128", "c128", None),
    ("pervasive × c128.f64 vs", "×", numpy.multiply, "c128", "f64 scalar", 32),
    ("pervasive - f64.c128 vv", "-", numpy.subtract, "f64", "c128", 40),
    ("pervasive = c128.c128 vv", "=", numpy.equal, "c128", "c128", None),
    ("pervasive ≠ c128.c128 vv", "≠", numpy.not_equal, "c128", "c128", None),
)


def add_complex_cases():
    if not any(wanted(case[0]) for case in COMPLEX_CASES):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(44)

    def parts():
        return 1.0 + rng.integers(0, 1_000_000, PERVASIVE_N).astype(numpy.float64) / 1024.0

    def kavrel_complex(re, im):
        # re + 0j1 × im, built by Kavrel outside the timing.
        i = session.eval(code="0j1")["value"]
        kre = _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=re)
        kim = _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=im)
        scaled = session.call(_core._Function.builtin("×"), [i, kim])["value"]
        return session.call(_core._Function.builtin("+"), [kre, scaled])["value"]

    vectors, operands = {}, {}
    for name in ("c128 left", "c128 right"):
        re, im = parts(), parts()
        vectors[name] = re + 1j * im
        operands[name] = kavrel_complex(re, im)
    f = parts()
    vectors["f64"], operands["f64"] = f, _core._Array.numeric(shape=[PERVASIVE_N], boolean=False, data=f)
    vectors["f64 scalar"], operands["f64 scalar"] = numpy.float64(2.5), session.eval(code="2.5")["value"]
    for name, glyph, numpy_fn, lt, rt, moved in COMPLEX_CASES:
        if not wanted(name):
            continue
        left = "c128 left" if lt == "c128" else lt
        right = "c128 right" if rt == "c128" else rt
        kx, ky, nx, ny = operands[left], operands[right], vectors[left], vectors[right]
        function = _core._Function.builtin(glyph)
        first = session.call(function, [kx, ky])
        if first["error"] is not None:
            print(f"{name:<32} kavrel error: {first['error']}")
            continue
        CASES.append((name, lambda f=function, x=kx, y=ky: session.call(f, [x, y]),
                      lambda f=numpy_fn, x=nx, y=ny: f(x, y)))
        if moved is not None:
            BYTES_MOVED[name] = moved * PERVASIVE_N


GROUPS.append(add_complex_cases)


# ---- The sentinel-integer kernel and the outer and cyclic roads ----

INT64_CODES = (numpy.iinfo(numpy.int64).min, numpy.iinfo(numpy.int64).min + 1,
               numpy.iinfo(numpy.int64).max - 1, numpy.iinfo(numpy.int64).max)


BOUND = 4 * 10**18  # beyond every value of the cases


def kavrel_as_numpy(session, value):
    """Kavrel's result as NumPy values and a mask of its special codes (none for a plain store)."""
    try:
        a = numpy.asarray(value)
        if a.dtype != object:
            return a, None
    except (TypeError, ValueError, BufferError):
        pass
    # A store with special codes has no machine format: each code clamped to
    # ±BOUND first (NaN too: it gives way under ⌈ and ⌊), by the same kernel.
    high = session.eval(code=f"{BOUND}ₓ")["value"]
    low = session.eval(code=f"¯{BOUND}ₓ")["value"]
    lifted = session.call(_core._Function.builtin("⌈"), [low, value])["value"]
    clamped = numpy.asarray(session.call(_core._Function.builtin("⌊"), [high, lifted])["value"])
    return clamped, numpy.abs(clamped) == BOUND


def result_check(session, function, kx, ky, numpy_fn):
    def check():
        got = session.call(function, [kx, ky])
        if got["error"] is not None:
            return f"kavrel error: {got['error']['message']}"
        values, special = kavrel_as_numpy(session, got["value"])
        want = numpy.asarray(numpy_fn())
        if values.dtype != want.dtype:
            return f"dtype {values.dtype} vs {want.dtype}"
        if values.shape != want.shape:
            return f"shape {values.shape} vs {want.shape}"
        same = values == want
        if special is not None:
            same |= special
        if not same.all():
            return f"{int((~same).sum())} values differ"
        return None

    return check


def sentinel_vector(session, values):
    """A Kavrel 64-bit vector of these values followed by one ∞, and the same values in NumPy with the code."""
    plain = _core._Array.numeric(shape=[len(values)], boolean=False, data=values)
    infinity = session.eval(code="∞")["value"]
    joined = session.call(_core._Function.builtin(","), [plain, infinity])["value"]
    return joined, numpy.append(values, numpy.int64(INT64_CODES[3]))


SENTINEL_CASES = ("pervasive + i64x.i64x vv", "pervasive < i64x.i64x vv", "pervasive ⌈ i64x.i64x sv",
                  "pervasive ∧ bool outer", "pervasive = bool cyclic")


def add_sentinel_cases():
    if not any(wanted(name) for name in SENTINEL_CASES):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(43)
    n = PERVASIVE_N
    kx, nx = sentinel_vector(session, rng.integers(-10**9, 10**9, n, dtype=numpy.int64))
    ky, ny = sentinel_vector(session, rng.integers(-10**9, 10**9, n, dtype=numpy.int64))
    scalar = session.eval(code="12345ₓ")["value"]
    cases = [
        ("pervasive + i64x.i64x vv", "+", kx, ky, lambda: numpy.add(nx, ny), 24 * n),
        ("pervasive < i64x.i64x vv", "<", kx, ky, lambda: numpy.less(nx, ny), 17 * n),
        ("pervasive ⌈ i64x.i64x sv", "⌈", scalar, ky, lambda: numpy.maximum(numpy.int64(12345), ny), 16 * n),
    ]
    # The outer road: 1000 by 1 against 1 by 10000; the cyclic road: a 10^4 by
    # 10^3 matrix against a vector along its trailing axis.
    bl = rng.integers(0, 2, 1000).astype(numpy.bool_)
    br = rng.integers(0, 2, 10_000).astype(numpy.bool_)
    bm = rng.integers(0, 2, (10_000, 1000)).astype(numpy.bool_)
    bv = rng.integers(0, 2, 1000).astype(numpy.bool_)
    col = _core._Array.numeric(shape=[1000, 1], boolean=True, data=bl)
    row = _core._Array.numeric(shape=[1, 10_000], boolean=True, data=br)
    matrix = _core._Array.numeric(shape=[10_000, 1000], boolean=True, data=bm)
    trailing = _core._Array.numeric(shape=[1, 1000], boolean=True, data=bv)
    cases += [
        ("pervasive ∧ bool outer", "∧", col, row, lambda: numpy.logical_and.outer(bl, br), 10_000_000),
        ("pervasive = bool cyclic", "=", matrix, trailing, lambda: numpy.equal(bm, bv), 20_000_000),
    ]
    for name, glyph, x, y, numpy_fn, moved in cases:
        if not wanted(name):
            continue
        function = _core._Function.builtin(glyph)
        CASES.append((name, lambda f=function, x=x, y=y: session.call(f, [x, y]), numpy_fn))
        CHECKS[name] = result_check(session, function, x, y, numpy_fn)
        BYTES_MOVED[name] = moved


GROUPS.append(add_sentinel_cases)


# ---- The integer family beyond the grid: every result fits the width NumPy computes in ----

INTEGER_CASES = ("pervasive - i16.i16 vv", "pervasive + i64.i64 vv", "pervasive × i64.i64 vs",
                 "pervasive ⌈ i32.i32 vv", "pervasive ⌊ u8.u8 sv", "pervasive ≠ i16.i16 vv",
                 "pervasive ∨ u8.u8 vv", "pervasive ∨ i32.i32 vv", "monadic - i32", "monadic ~ bool",
                 "pervasive + i32 outer")


def add_integer_cases():
    if not any(wanted(name) for name in INTEGER_CASES):
        return
    session = _core._Session()
    n = PERVASIVE_N
    v = pervasive_vectors()
    rng = numpy.random.default_rng(44)
    w = {t: rng.integers(1, 1 << 40 if t == "i64" else numpy.iinfo(v[t].dtype).max // 2 + 1, n,
                         dtype=v[t].dtype) for t in ("u8", "i16", "i32", "i64")}
    w["i32"] = rng.integers(1, 1_000_001, n, dtype=numpy.int32)
    bits = rng.integers(0, 2, n, dtype=numpy.uint8)
    bits2 = rng.integers(0, 2, n, dtype=numpy.uint8)

    def k(a, boolean=False):
        return _core._Array.numeric(shape=list(a.shape), boolean=boolean, data=a)

    def s(src):
        return session.eval(code=src)["value"]

    col = v["i32"][:1000].copy()
    row = w["i32"][:10_000].copy()
    # name, glyph, Kavrel arguments, NumPy callable, bytes moved (streaming cases only)
    cases = [
        ("pervasive - i16.i16 vv", "-", [k(v["i16"]), k(w["i16"])], lambda: numpy.subtract(v["i16"], w["i16"]), 6 * n),
        ("pervasive + i64.i64 vv", "+", [k(v["i64"]), k(w["i64"])], lambda: numpy.add(v["i64"], w["i64"]), 24 * n),
        ("pervasive × i64.i64 vs", "×", [k(v["i64"]), s("1000ₓ")],
         lambda: numpy.multiply(v["i64"], numpy.int64(1000)), None),
        ("pervasive ⌈ i32.i32 vv", "⌈", [k(v["i32"]), k(w["i32"])], lambda: numpy.maximum(v["i32"], w["i32"]), 12 * n),
        ("pervasive ⌊ u8.u8 sv", "⌊", [s("7ₓ"), k(v["u8"])], lambda: numpy.minimum(numpy.uint8(7), v["u8"]), 2 * n),
        ("pervasive ≠ i16.i16 vv", "≠", [k(v["i16"]), k(w["i16"])], lambda: numpy.not_equal(v["i16"], w["i16"]),
         5 * n),
        ("pervasive ∨ u8.u8 vv", "∨", [k(bits), k(bits2)], lambda: numpy.bitwise_or(bits, bits2), None),
        ("pervasive ∨ i32.i32 vv", "∨", [k(v["i32"]), k(w["i32"])], lambda: numpy.gcd(v["i32"], w["i32"]), None),
        ("monadic - i32", "-", [k(v["i32"])], lambda: numpy.negative(v["i32"]), 8 * n),
        ("monadic ~ bool", "~", [k(v["bool"], True)], lambda: numpy.logical_not(v["bool"]), 2 * n),
        ("pervasive + i32 outer", "+", [k(col.reshape(1000, 1)), k(row.reshape(1, 10_000))],
         lambda: numpy.add.outer(col, row), 4 * 10_000_000),
    ]
    for name, glyph, args, numpy_fn, moved in cases:
        if not wanted(name):
            continue
        function = _core._Function.builtin(glyph)
        CASES.append((name, lambda f=function, a=args: session.call(f, a), numpy_fn))
        CHECKS[name] = same_check(session, function, args, numpy_fn)
        if moved is not None:
            BYTES_MOVED[name] = moved


def same_check(session, function, args, numpy_fn):
    """Kavrel's result must equal NumPy's, element type included."""

    def check():
        got = session.call(function, args)
        if got["error"] is not None:
            return f"kavrel error: {got['error']['message']}"
        values, want = numpy.asarray(got["value"]), numpy.asarray(numpy_fn())
        if values.dtype != want.dtype:
            return f"dtype {values.dtype} vs {want.dtype}"
        if values.shape != want.shape or not (values == want).all():
            return "values differ"
        return None

    return check


GROUPS.append(add_integer_cases)


# ---- Moving machine numbers across the boundary: one bulk copy each way, no per-element objects ----


def add_buffer_cases():
    if not any(wanted(f"{kind} {t}") for kind in ("numeric", "buffer", "asarray") for t in ("u8", "i32", "f64")):
        return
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
        # NumPy takes any buffer but its own arrays' through a memoryview made
        # for the call: the floor of an exporter is a bytearray's, the least
        # of them.
        if t == "u8":
            CASES.append(("asarray u8 beside a bytearray", lambda a=a: numpy.asarray(a),
                          lambda b=bytearray(v): numpy.asarray(b)))


GROUPS.append(add_buffer_cases)


# ---- What one call from Python costs: a scalar answer, the result record and all ----


def add_call_cases():
    names = ("eval 1+1", "call + scalar")
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    plus = _core._Function.builtin("+")
    one = session.eval(code="1.5")["value"]
    x = numpy.float64(1.5)
    # NumPy's nearest form of each: one ufunc call on two scalars.
    CASES.append((names[0], lambda: session.eval(code="1+1"), lambda: numpy.add(1.0, 1.0)))
    CASES.append((names[1], lambda: session.call(plus, [one, one]), lambda: numpy.add(x, x)))
    CHECKS[names[0]] = lambda: None if str(session.eval(code="1+1")["value"]) == "2" else "1+1 is not 2"
    CHECKS[names[1]] = lambda: None if str(session.call(plus, [one, one])["value"]) == "3" else "1.5+1.5 is not 3"


GROUPS.append(add_call_cases)


# ---- The fixed cost of small steps: evals, bindings, primitive calls and dfn calls, beside NumPy and Python ----


def add_step_cases():
    sizes = (1, 10, 100, 1000, 10_000)
    session = _core._Session()
    plus = _core._Function.builtin("+")
    rng = numpy.random.default_rng(62)
    for n, tag in zip(sizes, "abcde"):  # names end at a digit
        a, b = rng.random(n), rng.random(n)
        x, y = numeric_array(a), numeric_array(b)
        bound = session.eval(code=f"X{tag}←x ⋄ Y{tag}←y ⋄ 0", bindings=[("x", x), ("y", y)])
        assert bound["error"] is None, bound["error"]
        code = f"X{tag}+Y{tag}"
        cases = [
            (f"step eval X+Y f64 {n}", lambda code=code: session.eval(code=code), lambda a=a, b=b: a + b),
            (f"step eval x+y bindings f64 {n}",
             lambda x=x, y=y: session.eval(code="x+y", bindings=[("x", x), ("y", y)]), lambda a=a, b=b: a + b),
            (f"step call + f64 {n}", lambda x=x, y=y: session.call(plus, [x, y]),
             lambda a=a, b=b: numpy.add(a, b)),
        ]
        for name, kavrel_fn, numpy_fn in cases:
            CASES.append((name, kavrel_fn, numpy_fn))
            CHECKS[name] = lambda k=kavrel_fn, f=numpy_fn: same_values(k(), f())

    # Dfn calls beside the Python function calls a user would write for the same loop.
    def python_power():
        f = lambda v: v + 1  # noqa: E731
        v = 0
        for _ in range(100_000):
            v = f(v)
        return v

    def python_fib(n):
        return n if n < 2 else python_fib(n - 1) + python_fib(n - 2)

    session.eval(code="fib←{⍵<2 ? ⍵ ; (∇ ⍵-1)+∇ ⍵-2}")
    session.eval(code="down←{⍵=0 ? 0 ; 1+∇ ⍵-1} ⋄ tail←{⍵=0 ? 0 ; ∇ ⍵-1}")
    dfn_cases = [
        ("step {⍵+1}⍣100000⊢0", "{⍵+1}⍣100000⊢0", python_power, 100_000),
        ("step fib 20 dfn", "fib 20", lambda: python_fib(20), 6765),
    ]
    for name, code, python_fn, want in dfn_cases:
        CASES.append((name, lambda code=code: session.eval(code=code), python_fn))
        CHECKS[name] = lambda code=code, want=want: (
            None if str(session.eval(code=code)["value"]) == str(want) else f"{code} is not {want}")
    # A level of non-tail recursion beside a level of a tail call, both Kavrel's.
    name = "step recursion 5000 non-tail:tail"
    CASES.append((name, lambda: session.eval(code="down 5000"), lambda: session.eval(code="tail 5000")))
    CHECKS[name] = lambda: (None if str(session.eval(code="down 5000")["value"]) == "5000"
                            and str(session.eval(code="tail 5000")["value"]) == "0" else "recursion results differ")

    # A primitive on each pair of 100k short texts beside a list comprehension: the cost of a call per item.
    words = [f"w{i % 997}" for i in range(100_000)]
    tails = [f"-{i % 13}" for i in range(100_000)]
    bound = session.eval(code="Ea←(⊂'w'),¨⍕¨997|⍳100000 ⋄ Eb←(⊂'-'),¨⍕¨13|⍳100000 ⋄ 0")
    assert bound["error"] is None, bound["error"]
    name = "step a,¨b 100k texts"
    CASES.append((name, lambda: session.eval(code="r←Ea,¨Eb ⋄ 0"),
                  lambda: [x + y for x, y in zip(words, tails)]))
    want = " ".join(f'"{words[i] + tails[i]}"' for i in (0, 4321, 99999))
    CHECKS[name] = lambda: (None if str(session.eval(code="(⊂0 4321 99999)⌷Ea,¨Eb")["value"]) == want
                            else "texts differ")


GROUPS.append(add_step_cases)


# ---- A chain of dyadic calls beside its parenthesised form, Kavrel's both, in several spellings ----


def add_chain_cases():
    session = _core._Session()
    bound = session.eval(code="cv←⍳200000 ⋄ ca←1 ⋄ cb←3 ⋄ cn←{1+2+3+⍵} ⋄ cm←{1+3×⍵} ⋄ 0")
    assert bound["error"] is None, bound["error"]
    # (name, the chain as spelled, its parenthesised form): each applied to the items of cv.
    chains = [
        ("chain 1+2+3+⍵", "r←{1+2+3+⍵}¨cv", "r←{1+(2+(3+⍵))}¨cv"),
        ("chain 1+2+3+⍵ spaced", "r←{1 + 2 + 3 + ⍵}¨cv", "r←{1+(2+(3+⍵))}¨cv"),
        ("chain 1+2+3+⍵ named", "r←cn¨cv", "r←{1+(2+(3+⍵))}¨cv"),
        ("chain 1+3×⍵", "r←{1+3×⍵}¨cv", "r←{1+(3×⍵)}¨cv"),
        ("chain 1+3×⍵ spaced", "r←{1 + 3 × ⍵}¨cv", "r←{1+(3×⍵)}¨cv"),
        ("chain 1+3×⍵ names", "r←{ca+cb×⍵}¨cv", "r←{ca+(cb×⍵)}¨cv"),
        ("chain 1+3×⍵ named", "r←cm¨cv", "r←{1+(3×⍵)}¨cv"),
        ("chain ⍵+⍵+⍵", "r←{⍵+⍵+⍵}¨cv", "r←{⍵+(⍵+⍵)}¨cv"),
        ("chain ⍵+⍵+⍵ spaced", "r←{⍵ + ⍵ + ⍵}¨cv", "r←{⍵+(⍵+⍵)}¨cv"),
        ("chain ⍵+⍵+⍵ local", "r←{y←⍵ ⋄ y+y+y}¨cv", "r←{y←⍵ ⋄ y+(y+y)}¨cv"),
    ]
    for name, chain, parens in chains:
        chain_code, parens_code = chain + " ⋄ 0", parens + " ⋄ 0"
        CASES.append((name + " : parens", lambda c=chain_code: session.eval(code=c),
                      lambda c=parens_code: session.eval(code=c)))
        CHECKS[name + " : parens"] = lambda a=chain, b=parens: (
            None if str(session.eval(code=f"0+({a[2:]})≡{b[2:]}")["value"]) == "1" else "values differ")


GROUPS.append(add_chain_cases)


# ---- Scalar recursion and guards beside the plain Python function a user would write, in several spellings ----


def add_recursion_cases():
    session = _core._Session()
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 10_000))

    def fib(n):
        return n if n < 2 else fib(n - 1) + fib(n - 2)

    def ack(m, n):
        if m == 0:
            return n + 1
        if n == 0:
            return ack(m - 1, 1)
        return ack(m - 1, ack(m, n - 1))

    def gcd(a, b):
        return a if b == 0 else gcd(b, a % b)

    def collatz(n):
        steps = 1
        while n != 1:
            n = n // 2 if n % 2 == 0 else 1 + 3 * n
            steps += 1
        return steps

    ga = [1 + (7919 * i) % 1_000_003 for i in range(3000)]
    gb = [1 + (104729 * i) % 999_983 for i in range(3000)]
    lists = [[i + j for j in range(5)] for i in range(100_000)]
    setup = """
fa←{⍵<2 ? ⍵ ; (∇ ⍵-1)+∇ ⍵-2} ⋄ fb←{⍵<2 ? ⍵ ; (∇ ⍵ - 1) + ∇ ⍵ - 2} ⋄ fc←{⍵<2 ? ⍵ ; (fc ⍵-1)+fc ⍵-2}
fd←{⍵<2 ? ⍵ ; (∇(⍵-1))+(∇(⍵-2))}
aa←{⍺=0?⍵+1;⍵=0?(⍺-1)∇ 1;(⍺-1)∇ ⍺∇ ⍵-1} ⋄ ab←{⍺=0 ? ⍵+1 ; ⍵=0 ? (⍺-1) ∇ 1 ; (⍺-1) ∇ ⍺ ∇ ⍵-1}
ac←{⍺=0?⍵+1;⍵=0?(⍺-1)ac 1;(⍺-1)ac ⍺ ac ⍵-1}
ga←1+1000003|7919×⍳3000 ⋄ gb←1+999983|104729×⍳3000
gcda←{⍵=0?⍺;⍵∇ ⍵|⍺} ⋄ gcdb←{⍵=0 ? ⍺ ; ⍵ ∇ ⍵|⍺} ⋄ gcdc←{⍵=0?⍺;⍵ gcdc ⍵|⍺}
la←{⍺←1 ⋄ ⍵=1?⍺;0=2|⍵?(⍺+1)∇ ⍵÷2;(⍺+1)∇ 1+3×⍵} ⋄ lb←{⍺←1 ⋄ ⍵=1 ? ⍺ ; 0=2|⍵ ? (⍺+1) ∇ ⍵÷2 ; (⍺+1) ∇ 1+3×⍵}
lc←{⍺←1 ⋄ ⍵=1?⍺;0=2|⍵?(⍺+1)lc ⍵÷2;(⍺+1)lc 1+3×⍵}
vs←{⍵+⍳5}¨⍳100000 ⋄ sa←{+/⍵}
0"""
    bound = session.eval(code=setup)
    assert bound["error"] is None, bound["error"]
    fibs = fib(20)
    acks = ack(2, 3)
    gcds = [gcd(a, b) for a, b in zip(ga, gb)]
    lens = [collatz(n) for n in range(1, 3001)]
    sums = [sum(t) for t in lists]
    # (name, code, the Python side, its value as Kavrel shows it)
    cases = [
        ("rec fib 20", "fa 20", lambda: fib(20), str(fibs)),
        ("rec fib 20 spaced", "fb 20", lambda: fib(20), str(fibs)),
        ("rec fib 20 by name", "fc 20", lambda: fib(20), str(fibs)),
        ("rec fib 20 parenthesised", "fd 20", lambda: fib(20), str(fibs)),
        ("rec 2 ack 3", "2 aa 3", lambda: ack(2, 3), str(acks)),
        ("rec 2 ack 3 spaced", "2 ab 3", lambda: ack(2, 3), str(acks)),
        ("rec 2 ack 3 by name", "2 ac 3", lambda: ack(2, 3), str(acks)),
        ("rec gcd¨ 3000", "r←ga gcda¨ gb ⋄ 0", lambda: [gcd(a, b) for a, b in zip(ga, gb)], None),
        ("rec gcd¨ 3000 spaced", "r←ga gcdb¨ gb ⋄ 0", lambda: [gcd(a, b) for a, b in zip(ga, gb)], None),
        ("rec gcd¨ 3000 by name", "r←ga gcdc¨ gb ⋄ 0", lambda: [gcd(a, b) for a, b in zip(ga, gb)], None),
        ("rec collatz 3000", "r←la¨1+⍳3000 ⋄ 0", lambda: [collatz(n) for n in range(1, 3001)], None),
        ("rec collatz 3000 spaced", "r←lb¨1+⍳3000 ⋄ 0", lambda: [collatz(n) for n in range(1, 3001)], None),
        ("rec collatz 3000 by name", "r←lc¨1+⍳3000 ⋄ 0", lambda: [collatz(n) for n in range(1, 3001)], None),
        ("rec {+/⍵}¨ 1e5×5", "r←{+/⍵}¨vs ⋄ 0", lambda: [sum(t) for t in lists], None),
        ("rec {+/⍵}¨ 1e5×5 named", "r←sa¨vs ⋄ 0", lambda: [sum(t) for t in lists], None),
        ("rec {+/ ⍵}¨ 1e5×5 spaced", "r←{+/ ⍵}¨vs ⋄ 0", lambda: [sum(t) for t in lists], None),
        ("rec +/¨ 1e5×5", "r←+/¨vs ⋄ 0", lambda: [sum(t) for t in lists], None),
    ]
    # The values the loops give, as Kavrel gives them.
    wants = {"gcd": (["gcda", "gcdb", "gcdc"], "ga {}¨ gb", gcds), "collatz": (["la", "lb", "lc"], "{}¨1+⍳3000", lens),
             "sum": (["{+/⍵}", "sa", "{+/ ⍵}", "+/"], "{}¨vs", sums)}
    for name, code, python_fn, shown in cases:
        CASES.append((name, lambda c=code: session.eval(code=c), python_fn))
        if shown is not None:
            CHECKS[name] = lambda c=code, w=shown: (
                None if str(session.eval(code=c)["value"]) == w else f"{c} is not {w}")
    for fns, form, values in wants.values():
        want = " ".join(str(v) for v in values[:5])
        for f in fns:
            expr = form.format(f)
            for name, code, _, _ in cases:
                if expr in code:
                    CHECKS[name] = lambda e=expr, w=want: (
                        None if str(session.eval(code=f"5↑({e})")["value"]) == w else f"{e} differs")


GROUPS.append(add_recursion_cases)
# ---- A value grown step by step, and a record rebuilt step by step, beside the Python loops that do the same ----


GROWTH_STEPS = (10_000, 20_000, 100_000)


def add_growth_cases():
    """Each step adds to what the last gave: the cost a step stays flat only where the value grows in place."""
    session = _core._Session()
    bound = session.eval(code="grow←{⍵,≢⍵} ⋄ step←{[\"i\":⍵.i+1 \"s\":⍵.s+⍵.i]} ⋄ 0")
    assert bound["error"] is None, bound["error"]

    def python_append(n):
        out = []
        for _ in range(n):
            out.append(len(out))
        return out

    def python_record(n):
        d = {"i": 0, "s": 0}
        for _ in range(n):
            d = {"i": d["i"] + 1, "s": d["s"] + d["i"]}
        return d

    # The accumulator of ⍣, spaced, named; a name between; a name assigned from itself; a dfn's argument at its
    # last read in a recursion; the join commuted, spaced, with its left argument a word, and the word ⍵, bound.
    growth = ("{⍵,≢⍵}⍣N⊢⍬", "{⍵ , ≢ ⍵}⍣N⊢⍬", "grow⍣N⊢⍬", "{a←⍵ ⋄ a,≢a}⍣N⊢⍬", "{x←⍵ ⋄ x←x,≢x ⋄ x}⍣N⊢⍬",
              "{N≤≢⍵ ? ⍵ ; ∇ ⍵,≢⍵}⍬", "{(≢⍵),⍨⍵}⍣N⊢⍬", "{(≢⍵) ,⍨ ⍵}⍣N⊢⍬", "{(≢⍵),⍨ ⍵}⍣N⊢⍬", "{⍵, ≢⍵}⍣N⊢⍬")
    record = ('{["i":⍵.i+1 "s":⍵.s+⍵.i]}⍣N⊢["i":0 "s":0]', '{[ "i":1+⍵.i  "s":⍵.i+⍵.s ]}⍣N⊢["i":0 "s":0]',
              'step⍣N⊢["i":0 "s":0]', '{r←⍵ ⋄ ["i":r.i+1 "s":r.s+r.i]}⍣N⊢["i":0 "s":0]')
    for n in GROWTH_STEPS:
        for k, spelling in enumerate(growth):
            code = spelling.replace("N", str(n))
            name = f"grow {'abcdefghijklmn'[k]} {n}"
            CASES.append((name, lambda code=code: session.eval(code=code), lambda n=n: python_append(n)))
            CHECKS[name] = lambda code=code, n=n: (
                None if str(session.eval(code=f"(⍳{n}ₓ)≡{code}")["value"]) == "$t" else f"{code} differs")
        # Rows added to a table, a row of three a step.
        for k, spelling in enumerate(("{⍵⍪3⍴≢⍵}⍣N⊢0 3⍴0", "{⍵ ⍪ 3⍴≢⍵}⍣N⊢0 3⍴0")):
            code = spelling.replace("N", str(n))
            name = f"grow rows {'ab'[k]} {n}"
            CASES.append((name, lambda code=code: session.eval(code=code), lambda n=n: python_append(n)))
            CHECKS[name] = lambda code=code, n=n: (
                None if str(session.eval(code=f"({n} 3⍴3#⍳{n}ₓ)≡{code}")["value"]) == "$t" else f"{code} differs")
        for k, spelling in enumerate(record):
            code = spelling.replace("N", str(n))
            name = f"record {'abcd'[k]} {n}"
            CASES.append((name, lambda code=code: session.eval(code=code), lambda n=n: python_record(n)))
            want = python_record(n)
            CHECKS[name] = lambda code=code, want=want: (
                None if str(session.eval(code=f"({code}).s")["value"]) == str(want["s"]) else f"{code} differs")
            SAMPLES[name] = 5


GROUPS.append(add_growth_cases)


# ---- Structural primitives on 10^7 elements: one typed pass over the result, no items ----


def add_structural_cases():
    session = _core._Session()
    rng = numpy.random.default_rng(7)
    vectors = pervasive_vectors()
    mask = rng.integers(0, 2, PERVASIVE_N).astype(numpy.bool_)
    counts = rng.integers(0, 3, PERVASIVE_N).astype(numpy.uint8)
    positions = rng.integers(0, PERVASIVE_N, PERVASIVE_N // 10).astype(numpy.int32)
    matrix = vectors["f64"].reshape(1000, PERVASIVE_N // 1000)
    k = {t: _core._Array.numeric(shape=[PERVASIVE_N], boolean=t == "bool", data=v) for t, v in vectors.items()}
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
            if name.split()[0] in ("rotate", "replicate", "windows"):
                CHECKS[name] = same_check(session, function, args, numpy_fn)
            if name.startswith("rotate"):
                BYTES_MOVED[name] = 2 * v.nbytes
    flip = _core._Function.builtin("⊖")
    CASES.append(("reverse-first matrix f64", lambda: session.call(flip, [km]), lambda: numpy.flip(matrix, 0).copy()))


GROUPS.append(add_structural_cases)


# ---- The transpose of a 1000 × 1000 float matrix beside NumPy's copy of a.T ----


def add_transpose_cases():
    names = ("transpose ⍉ f64 1000×1000", "transpose ⍉ i32 1000×1000")
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(67)
    turn = _core._Function.builtin("⍉")
    rows = []
    for name, a in ((names[0], rng.normal(0.0, 1.0, (1000, 1000))),
                    (names[1], rng.integers(-2**31, 2**31 - 1, (1000, 1000), dtype=numpy.int32))):
        k = _core._Array.numeric(shape=list(a.shape), boolean=False, data=a)
        rows.append((name, lambda k=k: session.call(turn, [k]), lambda a=a: a.T.copy(),
                     same_check(session, turn, [k], lambda a=a: a.T.copy())))
    add_checked_cases(rows)


GROUPS.append(add_transpose_cases)


# ---- The reduction of every window of 3 (f/3↕v) over 10^6 elements, beside NumPy's windows view ----


def add_window_reduction_cases():
    names = [f"nwise {f}/3↕ {t}" for f, t in (("+", "f64"), ("+", "i32"), ("⌈", "f64"))]
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(54)
    n = 1_000_000
    data = {
        "f64": 1.0 + rng.integers(0, 1_000_000, n).astype(numpy.float64) / 1024.0,
        "i32": rng.integers(1, 1_000_001, n, dtype=numpy.int32),
    }
    view = numpy.lib.stride_tricks.sliding_window_view
    for name in names:
        f, t = name.split()[1].split("/")[0], name.split()[2]
        v = data[t]
        a = _core._Array.numeric(shape=[n], boolean=False, data=v)
        function = session.eval(code=f"{{{f}/3↕⍵}}")["value"]
        numpy_fn = (lambda v=v: view(v, 3).sum(axis=1)) if f == "+" else (lambda v=v: view(v, 3).max(axis=1))
        CASES.append((name, lambda fn=function, a=a: session.call(fn, [a]), numpy_fn))

        # Values alike; NumPy sums 32-bit integers at 64 bits, Kavrel at the
        # narrowest width that holds them.
        def check(fn=function, a=a, numpy_fn=numpy_fn):
            got = session.call(fn, [a])
            if got["error"] is not None:
                return f"kavrel error: {got['error']['message']}"
            values, want = numpy.asarray(got["value"]), numpy_fn()
            if values.shape != want.shape or not (values == want).all():
                return "values differ"
            return None

        CHECKS[name] = check


GROUPS.append(add_window_reduction_cases)


# ---- Windows of 100 reduced (f/100↕v and the stencil) over 10^6 elements, beside bottleneck and NumPy ----


def add_long_window_cases():
    names = ("window +/100↕ f64 numpy", "window +/100↕ f64 bottleneck", "window ⌈/100↕ f64 numpy",
             "window ⌈/100↕ f64 bottleneck", "window +/100↕ i32 numpy", "window ⌈/∘⊢⌺101 f64 scipy")
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(57)
    n = 1_000_000
    x = rng.normal(0.0, 1.0, n)
    i = rng.integers(-1000, 1000, n, dtype=numpy.int32)
    kx = _core._Array.numeric(shape=[n], boolean=False, data=x)
    ki = _core._Array.numeric(shape=[n], boolean=False, data=i)
    view = numpy.lib.stride_tricks.sliding_window_view
    fns = {f: session.eval(code=f"{{{f}/100↕⍵}}")["value"] for f in "+⌈"}
    stencil = session.eval(code="{⌈/∘⊢⌺101⊢⍵}")["value"]
    try:
        import bottleneck
    except ImportError:
        bottleneck = None
    try:
        import scipy.ndimage
    except ImportError:
        scipy = None

    # Float sums in another order differ in their last bits; extremes and
    # integer sums are exact.
    def near(fn, arg, want, exact):
        def check():
            got = session.call(fn, [arg])
            if got["error"] is not None:
                return f"kavrel error: {got['error']['message']}"
            values = numpy.asarray(got["value"])
            w = want()
            if values.shape != w.shape:
                return "shapes differ"
            ok = (values == w).all() if exact else numpy.allclose(values, w, rtol=1e-9, atol=1e-9)
            return None if ok else "values differ"
        return check

    rows = [
        ("window +/100↕ f64 numpy", fns["+"], kx, lambda: view(x, 100).sum(axis=1), False),
        ("window ⌈/100↕ f64 numpy", fns["⌈"], kx, lambda: view(x, 100).max(axis=1), True),
        ("window +/100↕ i32 numpy", fns["+"], ki, lambda: view(i, 100).sum(axis=1), True),
    ]
    if bottleneck is not None:
        rows += [
            ("window +/100↕ f64 bottleneck", fns["+"], kx, lambda: bottleneck.move_sum(x, 100)[99:], False),
            ("window ⌈/100↕ f64 bottleneck", fns["⌈"], kx, lambda: bottleneck.move_max(x, 100)[99:], True),
        ]
    if scipy is not None:
        # The stencil's windows are centred, padded with zeros.
        rows.append(("window ⌈/∘⊢⌺101 f64 scipy", stencil, kx,
                     lambda: scipy.ndimage.maximum_filter1d(x, 101, mode="constant", cval=0.0), True))
    add_checked_cases([(name, lambda f=f, a=a: session.call(f, [a]), other, near(f, a, other, exact))
                       for name, f, a, other, exact in rows])


GROUPS.append(add_long_window_cases)


# ---- The same reductions of windows of 100 and sorts by a vector's own grade, spelled as users write them: the
# windows a view of the vector that the reduction reads, the grade one that knows what it graded, however the
# calls meet. Each beside the same anchor as its plain form (NumPy's window view reduced, numpy.sort), the plain
# form first, the others within about 1.2 times its figure. ----

WINDOW_SPELLINGS = {
    "+": ["r←+/100↕x ⋄ r", "r←+/ 100↕x ⋄ r", "≢+/100↕x", "r←100÷⍨+/100↕x ⋄ r", "r←100{+/⍺↕⍵}x ⋄ r", "w←100↕x ⋄ r←+/w ⋄ r"],
    "⌈": ["r←⌈/100↕x ⋄ r", "r←⌈/ 100↕x ⋄ r", "≢⌈/100↕x", "r←100{⌈/⍺↕⍵}x ⋄ r"],
}
SORT_SPELLINGS = ["r←(⊂⍋x)⌷x ⋄ r", "r←(⊂⍋x)⌷ x ⋄ r", "r←x⌷⍨⊂⍋x ⋄ r", "≢(⊂⍋x)⌷x", "r←x.[⍋x] ⋄ r", "r←{⍵.[⍋⍵]}x ⋄ r",
                  "g←⍋x ⋄ r←x.[g] ⋄ r"]


def spelled_name(kind, code):
    return f"{kind} spelled {code.removesuffix(' ⋄ r')}"


def add_spelled_cases():
    window_names = [spelled_name(f"window {f}/100↕ f64", c) for f, cs in WINDOW_SPELLINGS.items() for c in cs]
    sort_names = [spelled_name(f"sort {t} 2e6", c) for t in ("f64", "i32 full") for c in SORT_SPELLINGS]
    if not any(wanted(n) for n in window_names + sort_names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(57)
    x = rng.normal(0.0, 1.0, 1_000_000)
    kx = numeric_array(x)
    view = numpy.lib.stride_tricks.sliding_window_view
    anchors = {"+": lambda: view(x, 100).sum(axis=1), "⌈": lambda: view(x, 100).max(axis=1)}

    def anchor(f, code):
        return (lambda: view(x, 100).sum(axis=1) / 100) if "÷⍨" in code else anchors[f]

    def evaluated(code, k):
        return lambda: session.eval(code=code, bindings=[("x", k)])

    # The value, or for ≢ its count; float sums in another order differ in their last bits.
    def alike(code, k, want, exact):
        def check():
            got = evaluated(code, k)()
            if got["error"] is not None:
                return f"kavrel error: {got['error']['message']}"
            values, w = numpy.asarray(got["value"]), want()
            if code.startswith("≢"):
                return None if values == len(w) else "counts differ"
            if values.shape != w.shape:
                return "shapes differ"
            ok = (values == w).all() if exact else numpy.allclose(values, w, rtol=1e-9, atol=1e-9)
            return None if ok else "values differ"
        return check

    cases = [(spelled_name(f"window {f}/100↕ f64", c), evaluated(c, kx), anchor(f, c),
              alike(c, kx, anchor(f, c), f == "⌈")) for f, cs in WINDOW_SPELLINGS.items() for c in cs]
    rng = numpy.random.default_rng(31)
    n = 2_000_000
    floats = rng.normal(0.0, 1e6, n)
    full = rng.integers(numpy.iinfo(numpy.int32).min, numpy.iinfo(numpy.int32).max, n, dtype=numpy.int32)
    for t, v in (("f64", floats), ("i32 full", full)):
        k = numeric_array(v)
        cases += [(spelled_name(f"sort {t} 2e6", c), evaluated(c, k), lambda v=v: numpy.sort(v),
                   alike(c, k, lambda v=v: numpy.sort(v), True)) for c in SORT_SPELLINGS]
    add_checked_cases(cases)


GROUPS.append(add_spelled_cases)

# ---- Sorting and searching on 10^7 elements (the C++ side: bench_search.cpp) ----


def numeric_array(v):
    return _core._Array.numeric(shape=list(v.shape), boolean=False, data=v)


def same_values(got, want):
    """Why a result of session.call or eval differs from NumPy's values, or None."""
    if got["error"] is not None:
        return f"kavrel error: {got['error']['message']}"
    values = numpy.asarray(got["value"])
    if values.shape != numpy.shape(want) or not (values == want).all():
        return "values differ"
    return None


def add_checked_cases(cases):
    """(name, Kavrel callable, NumPy callable, check) rows, those wanted."""
    for name, kavrel_fn, numpy_fn, check in cases:
        if not wanted(name):
            continue
        CASES.append((name, kavrel_fn, numpy_fn))
        CHECKS[name] = check


def add_search_cases():
    names = ("grade ⍋ i32 small", "grade ⍋ u8", "sort i32 small", "index ⍳ i32 small", "member ∊ i32 small 1e3",
             "member ∊ i32 small 1e6", "unique ∪ i32 small", "grade ⍋ i32 full", "grade ⍋ f64", "member ∊ f64")
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(29)
    n = PERVASIVE_N
    small = rng.integers(0, 1000, n, dtype=numpy.int32)
    full = rng.integers(numpy.iinfo(numpy.int32).min, numpy.iinfo(numpy.int32).max, n, dtype=numpy.int32)
    bytes_ = rng.integers(0, 256, n, dtype=numpy.uint8)
    floats = rng.normal(0.0, 1e6, n)
    table_1e3 = rng.permutation(1000).astype(numpy.int32)
    table_1e6 = rng.integers(0, 2_000_000, 1_000_000, dtype=numpy.int32)
    float_table = numpy.concatenate([floats[: 500_000], rng.normal(0.0, 1e6, 500_000)])
    sorted_1e3 = numpy.sort(table_1e3)

    k = numeric_array
    ks, kf, kb, kd = k(small), k(full), k(bytes_), k(floats)
    kt3, kt6, kft = k(table_1e3), k(table_1e6), k(float_table)
    grade_up, index_of, member, unique = (_core._Function.builtin(g) for g in "⍋⍳∊∪")

    same_as = same_values

    def call(f, *args):
        return lambda: session.call(f, list(args))

    def sort_small():
        return session.eval(code="(⊂⍋x)⌷x", bindings=[("x", ks)])

    cases = [
        ("grade ⍋ i32 small", call(grade_up, ks), lambda: numpy.argsort(small),
         lambda: same_as(session.call(grade_up, [ks]), numpy.argsort(small, kind="stable"))),
        ("grade ⍋ u8", call(grade_up, kb), lambda: numpy.argsort(bytes_),
         lambda: same_as(session.call(grade_up, [kb]), numpy.argsort(bytes_, kind="stable"))),
        ("sort i32 small", sort_small, lambda: small[numpy.argsort(small)],
         lambda: same_as(sort_small(), numpy.sort(small))),
        ("index ⍳ i32 small", call(index_of, kt3, ks), lambda: numpy.searchsorted(sorted_1e3, small),
         lambda: same_as(session.call(index_of, [kt3, ks]), numpy.argsort(table_1e3)[small])),
        ("member ∊ i32 small 1e3", call(member, ks, kt3), lambda: numpy.isin(small, table_1e3),
         lambda: same_as(session.call(member, [ks, kt3]), numpy.isin(small, table_1e3))),
        ("member ∊ i32 small 1e6", call(member, ks, kt6), lambda: numpy.isin(small, table_1e6),
         lambda: same_as(session.call(member, [ks, kt6]), numpy.isin(small, table_1e6))),
        # ∪ keeps the order of first occurrence where numpy.unique sorts: compared as sets.
        ("unique ∪ i32 small", call(unique, ks), lambda: numpy.unique(small),
         lambda: same_as({"error": None, "value": numpy.sort(numpy.asarray(session.call(unique, [ks])["value"]))},
                         numpy.unique(small))),
        ("grade ⍋ i32 full", call(grade_up, kf), lambda: numpy.argsort(full),
         lambda: same_as(session.call(grade_up, [kf]), numpy.argsort(full, kind="stable"))),
        ("grade ⍋ f64", call(grade_up, kd), lambda: numpy.argsort(floats),
         lambda: same_as(session.call(grade_up, [kd]), numpy.argsort(floats, kind="stable"))),
        # Tolerant: every float of the first half is in the table, the rest almost surely not.
        ("member ∊ f64", call(member, kd, kft), lambda: numpy.isin(floats, float_table),
         lambda: same_as(session.call(member, [kd, kft]), numpy.isin(floats, float_table))),
    ]
    add_checked_cases(cases)


GROUPS.append(add_search_cases)


# ---- Where of a Boolean vector, in the spellings a user writes it, beside numpy.flatnonzero ----


def add_where_cases():
    names = ("where ⍸b 1e6", "where ⍸b 1e7", "where ⍸x>0.5 1e6", "where {⍸⍵>0.5} 1e6", "where x.[⍸x>0.5] 1e6",
             "where (⊂⍸x>0.5)⌷x 1e6")
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(41)
    where = _core._Function.builtin("⍸")
    rows = []
    for n, label in ((1_000_000, "1e6"), (10_000_000, "1e7")):
        b = rng.random(n) < 0.5
        kb = _core._Array.numeric(shape=[n], boolean=True, data=b)
        rows.append((f"where ⍸b {label}", lambda k=kb: session.call(where, [k]), lambda b=b: numpy.flatnonzero(b),
                     lambda k=kb, b=b: same_values(session.call(where, [k]), numpy.flatnonzero(b))))
    x = rng.random(1_000_000)
    kx = numeric_array(x)
    dfn = session.eval(code="{⍸⍵>0.5}")["value"]

    def ev(code):
        return lambda: session.eval(code=code, bindings=[("x", kx)])

    picked = numpy.flatnonzero(x > 0.5)
    rows += [
        ("where ⍸x>0.5 1e6", ev("⍸x>0.5"), lambda: numpy.flatnonzero(x > 0.5), lambda: same_values(ev("⍸x>0.5")(), picked)),
        ("where {⍸⍵>0.5} 1e6", lambda: session.call(dfn, [kx]), lambda: numpy.flatnonzero(x > 0.5),
         lambda: same_values(session.call(dfn, [kx]), picked)),
        ("where x.[⍸x>0.5] 1e6", ev("x.[⍸x>0.5]"), lambda: x[numpy.flatnonzero(x > 0.5)],
         lambda: same_values(ev("x.[⍸x>0.5]")(), x[picked])),
        ("where (⊂⍸x>0.5)⌷x 1e6", ev("(⊂⍸x>0.5)⌷x"), lambda: x[numpy.flatnonzero(x > 0.5)],
         lambda: same_values(ev("(⊂⍸x>0.5)⌷x")(), x[picked])),
    ]
    add_checked_cases(rows)


GROUPS.append(add_where_cases)


# ---- Floats searched, made unique and grouped: 10^6 in 10^6, and 5·10^6 whole-valued floats of 1000 values
# (as plain literals and CSV numbers are), beside numpy.isin, a pandas Index lookup, pandas.unique and groupby ----


def add_float_search_cases():
    names = ("float ∊ 1e6 in 1e6", "float x∊y 1e6 in 1e6", "float ⍳ 1e6 in 1e6", "float ∪⌊1000×x 1e6",
             "float {∪⌊1000×⍵} 1e6", "float ∪ whole 5e6", "float ∪ whole 5e6 as i32", "float K{+/⍵}⌸V whole 5e6",
             "float K{+/⍵}⌸V 1e6", "float ∪ 1e6", "float {∪⍵} 1e6", "float ∪ by name 1e6", "float ≠ 1e6",
             "float {≠⍵} 1e6", "float ≠ by name 1e6", "float ⍳ 50 in 1e6", "float ∊ 50 in 1e6")
    if not any(wanted(n) for n in names):
        return
    import pandas

    session = _core._Session()
    rng = numpy.random.default_rng(47)
    x = rng.random(1_000_000)
    y = numpy.concatenate([x[:500_000], rng.random(500_000)])
    rng.shuffle(y)
    keys = numpy.floor(rng.random(5_000_000) * 1000)
    values = rng.random(5_000_000)
    kx, ky, kk, kv = (numeric_array(a) for a in (x, y, keys, values))
    # Few values looked up in a large table: half of them in it.
    few = numpy.concatenate([y[rng.integers(0, len(y), 25)], rng.random(25)])
    kf = numeric_array(few)
    ki = numeric_array(keys.astype(numpy.int32))
    member, index_of, unique = (_core._Function.builtin(g) for g in "∊⍳∪")
    floor_dfn, sum_key, unique_dfn, mask_dfn = (session.eval(code=c)["value"]
                                                for c in ("{∪⌊1000×⍵}", "{⍺{+/⍵}⌸⍵}", "{∪⍵}", "{≠⍵}"))
    assert session.eval(code="uq←∪ ⋄ um←≠ ⋄ 0", bindings=[("x", kx), ("y", ky)])["error"] is None
    table = pandas.Index(y)
    frame = pandas.DataFrame({"k": keys, "v": values})
    small = pandas.DataFrame({"k": numpy.floor(x * 1000), "v": y})
    ks, kt = numeric_array(small["k"].to_numpy()), numeric_array(y)

    def call(f, *args):
        return lambda: session.call(f, list(args))

    def ev(code):
        return lambda: session.eval(code=code, bindings=[("x", kx), ("y", ky)])

    def as_set(got):
        return {"error": got["error"], "value": numpy.sort(numpy.asarray(got["value"])) if got["error"] is None else None}

    def grouped(got, want):
        # Sums of one group in another order differ in their last bits.
        if got["error"] is not None:
            return f"kavrel error: {got['error']['message']}"
        values = numpy.asarray(got["value"])
        return None if values.shape == want.shape and numpy.allclose(values, want.to_numpy(), rtol=1e-9) else "sums differ"

    rows = [
        ("float ∊ 1e6 in 1e6", call(member, kx, ky), lambda: numpy.isin(x, y),
         lambda: same_values(session.call(member, [kx, ky]), numpy.isin(x, y))),
        ("float x∊y 1e6 in 1e6", ev("x∊y"), lambda: numpy.isin(x, y), lambda: same_values(ev("x∊y")(), numpy.isin(x, y))),
        ("float ⍳ 1e6 in 1e6", call(index_of, ky, kx), lambda: table.get_indexer(x),
         lambda: same_values(session.call(index_of, [ky, kx]),
                             numpy.where(table.get_indexer(x) < 0, len(y), table.get_indexer(x)))),
        # A lookup made once: pandas builds the Index's table for it, NumPy sorts.
        ("float ⍳ 50 in 1e6", call(index_of, ky, kf), lambda: pandas.Index(y).get_indexer(few),
         lambda: same_values(session.call(index_of, [ky, kf]),
                             numpy.where(table.get_indexer(few) < 0, len(y), table.get_indexer(few)))),
        ("float ∊ 50 in 1e6", call(member, kf, ky), lambda: numpy.isin(few, y),
         lambda: same_values(session.call(member, [kf, ky]), numpy.isin(few, y))),
        ("float ∪⌊1000×x 1e6", ev("∪⌊1000×x"), lambda: pandas.unique(numpy.floor(1000 * x)),
         lambda: same_values(ev("∪⌊1000×x")(), pandas.unique(numpy.floor(1000 * x)))),
        ("float {∪⌊1000×⍵} 1e6", call(floor_dfn, kx), lambda: pandas.unique(numpy.floor(1000 * x)),
         lambda: same_values(session.call(floor_dfn, [kx]), pandas.unique(numpy.floor(1000 * x)))),
        ("float ∪ whole 5e6", call(unique, kk), lambda: pandas.unique(keys),
         lambda: same_values(session.call(unique, [kk]), pandas.unique(keys))),
        # The same keys held as integers, for the road of whole floats to be set beside.
        ("float ∪ whole 5e6 as i32", call(unique, kk), call(unique, ki),
         lambda: same_values(session.call(unique, [kk]), pandas.unique(keys))),
        ("float K{+/⍵}⌸V whole 5e6", call(sum_key, kk, kv), lambda: frame.groupby("k", sort=False)["v"].sum(),
         lambda: grouped(session.call(sum_key, [kk, kv]), frame.groupby("k", sort=False)["v"].sum())),
        ("float K{+/⍵}⌸V 1e6", call(sum_key, ks, kt), lambda: small.groupby("k", sort=False)["v"].sum(),
         lambda: grouped(session.call(sum_key, [ks, kt]), small.groupby("k", sort=False)["v"].sum())),
        # Floats as measured, nearly all distinct: unique and the unique mask beside pandas.
        ("float ∪ 1e6", ev("∪x"), lambda: pandas.unique(x), lambda: same_values(ev("∪x")(), pandas.unique(x))),
        ("float {∪⍵} 1e6", call(unique_dfn, kx), lambda: pandas.unique(x),
         lambda: same_values(session.call(unique_dfn, [kx]), pandas.unique(x))),
        ("float ∪ by name 1e6", ev("uq x"), lambda: pandas.unique(x),
         lambda: same_values(ev("uq x")(), pandas.unique(x))),
        ("float ≠ 1e6", ev("≠x"), lambda: ~pandas.Series(x).duplicated().to_numpy(),
         lambda: same_values(ev("≠x")(), ~pandas.Series(x).duplicated().to_numpy())),
        ("float {≠⍵} 1e6", call(mask_dfn, kx), lambda: ~pandas.Series(x).duplicated().to_numpy(),
         lambda: same_values(session.call(mask_dfn, [kx]), ~pandas.Series(x).duplicated().to_numpy())),
        ("float ≠ by name 1e6", ev("um x"), lambda: ~pandas.Series(x).duplicated().to_numpy(),
         lambda: same_values(ev("um x")(), ~pandas.Series(x).duplicated().to_numpy())),
    ]
    add_checked_cases(rows)


GROUPS.append(add_float_search_cases)


# ---- Texts sorted, searched and grouped: 10^6 short texts of 3 to 8 letters, and a CSV column of 2·10^6 names
# (865k distinct) and one of eight, beside what a Python user picks: sorted() of the positions by their texts,
# pandas' unique, Index lookup and groupby, a set's membership ----


def add_text_order_cases():
    names = ("text ⍋ 1e6", "text ⍒ 1e6", "text (⊂⍋x)⌷x 1e6", "text ∪ 1e6", "text ∊ 1e6", "text ⍳ 1e6",
             "text {≢⍵}⌸ 1e6", "text ⍋ csv 2e6", "text ⍋ csv 2e6 few", "text ∪ csv 2e6", "text ∪ csv 2e6 few",
             "text ∊ csv 2e6", "text ⍳ csv 2e6", "text K{≢⍵}⌸V csv 2e6")
    if not any(wanted(n) for n in names):
        return
    import pandas

    session = _core._Session()
    rng = numpy.random.default_rng(43)
    n = 1_000_000
    letters = numpy.array(list("abcdefghijklmnopqrstuvwxyz"))
    lengths = rng.integers(3, 9, n)
    flat = letters[rng.integers(0, 26, int(lengths.sum()))].tolist()
    ends = numpy.cumsum(lengths).tolist()
    words = ["".join(flat[e - k:e]) for e, k in zip(ends, lengths.tolist())]
    points = numpy.array([ord(c) for c in "|".join(words)], dtype=numpy.int32)
    joined = _core._Array.numeric(shape=[len(points)], boolean=False, data=points)
    assert session.eval(code="y←('|'≠t)⊆t←•ucs p ⋄ u←∪y ⋄ 0", bindings=[("p", joined)])["error"] is None
    series = pandas.Series(words)
    table = series.unique()
    index, members = pandas.Index(table), set(words[::2])
    assert session.eval(code="h←y.[2×⍳⌈0.5×≢y] ⋄ 0")["error"] is None
    order = sorted(range(n), key=words.__getitem__)

    def ev(code):
        return lambda: session.eval(code=code)

    def same_list(code, want):
        def check():
            r = session.eval(code=code)
            if r["error"] is not None:
                return f"kavrel error: {r['error']['message']}"
            return None if numpy.asarray(r["value"]).tolist() == list(want()) else "values differ"
        return check

    rows = [
        ("text ⍋ 1e6", ev("⍋y"), lambda: sorted(range(n), key=words.__getitem__), same_list("⍋y", lambda: order)),
        ("text ⍒ 1e6", ev("⍒y"), lambda: sorted(range(n), key=words.__getitem__, reverse=True),
         same_list("⍒y", lambda: sorted(range(n), key=words.__getitem__, reverse=True))),
        ("text (⊂⍋x)⌷x 1e6", ev("(⊂⍋y)⌷y"), lambda: sorted(words), same_list("≢¨(⊂⍋y)⌷y", lambda: map(len, sorted(words)))),
        ("text ∪ 1e6", ev("∪y"), lambda: series.unique(), same_list("≢¨∪y", lambda: map(len, table))),
        ("text ∊ 1e6", ev("y∊h"), lambda: [w in members for w in words],
         same_list("y∊h", lambda: [w in members for w in words])),
        ("text ⍳ 1e6", ev("u⍳y"), lambda: index.get_indexer(words), same_list("u⍳y", lambda: index.get_indexer(words))),
        ("text {≢⍵}⌸ 1e6", ev("y{≢⍵}⌸y"), lambda: series.groupby(series, sort=False).size(),
         same_list("y{≢⍵}⌸y", lambda: series.groupby(series, sort=False).size())),
    ]
    path = bulk_file("texts2.csv")
    assert session.eval(code=f'r←•csv ["binary":1] •nget "{path}" ⋄ 0')["error"] is None
    frame = pandas.read_csv(path)
    name_list, few_list = frame["name"].tolist(), frame["few"].tolist()
    name_index = pandas.Index(frame["name"].unique())
    assert session.eval(code="ur←∪r.name ⋄ 0")["error"] is None
    m = len(name_list)
    rows += [
        ("text ⍋ csv 2e6", ev("⍋r.name"), lambda: sorted(range(m), key=name_list.__getitem__),
         same_list("⍋r.name", lambda: sorted(range(m), key=name_list.__getitem__))),
        ("text ⍋ csv 2e6 few", ev("⍋r.few"), lambda: sorted(range(m), key=few_list.__getitem__),
         same_list("⍋r.few", lambda: sorted(range(m), key=few_list.__getitem__))),
        ("text ∪ csv 2e6", ev("∪r.name"), lambda: frame["name"].unique(),
         same_list("≢¨∪r.name", lambda: map(len, frame["name"].unique()))),
        ("text ∪ csv 2e6 few", ev("∪r.few"), lambda: frame["few"].unique(),
         same_list("≢¨∪r.few", lambda: map(len, frame["few"].unique()))),
        ("text ∊ csv 2e6", ev("r.name∊h"), lambda: [w in members for w in name_list],
         same_list("r.name∊h", lambda: [w in members for w in name_list])),
        ("text ⍳ csv 2e6", ev("ur⍳r.name"), lambda: name_index.get_indexer(name_list),
         same_list("ur⍳r.name", lambda: name_index.get_indexer(name_list))),
        ("text K{≢⍵}⌸V csv 2e6", ev("r.name{≢⍵}⌸r.id"), lambda: frame.groupby("name", sort=False)["id"].size(),
         same_list("r.name{≢⍵}⌸r.id", lambda: frame.groupby("name", sort=False)["id"].size())),
    ]
    add_checked_cases(rows)
    SAMPLES.update({name: 5 for name in names})


GROUPS.append(add_text_order_cases)


# ---- Rows as keys: ⌸ and ∪ of a 2-column integer matrix beside pandas; narrow catenations beside NumPy ----


def add_row_key_cases():
    names = ("key {≢⍵}⌸ rows 24k", "key {≢⍵}⌸ rows 96k", "key K{+/⍵}⌸V rows 96k", "unique ∪ rows 96k",
             "catenate (⍪r),⍪m 192k")
    if not any(wanted(n) for n in names):
        return
    try:
        import pandas
    except ImportError:
        pandas = None
    session = _core._Session()
    rng = numpy.random.default_rng(61)
    fns = {code: session.eval(code=code)["value"] for code in ("{{≢⍵}⌸⍵}", "{⍺{+/⍵}⌸⍵}", "∪", "{(⍪⍺),⍪⍵}")}
    rows = []
    for n in (24_000, 96_000):
        keys = numpy.stack([rng.integers(0, 300, n), rng.integers(0, 40, n)], axis=1).astype(numpy.int32)
        values = rng.integers(0, 1000, n, dtype=numpy.int32)
        kk = _core._Array.numeric(shape=[n, 2], boolean=False, data=keys)
        kv = _core._Array.numeric(shape=[n], boolean=False, data=values)
        frame = pandas.DataFrame({"a": keys[:, 0], "b": keys[:, 1], "v": values}) if pandas is not None else None

        def counts(keys=keys):
            _, first, count = numpy.unique(keys, axis=0, return_index=True, return_counts=True)
            return count[numpy.argsort(first)]

        def sums(keys=keys, values=values):
            _, first, inverse = numpy.unique(keys, axis=0, return_index=True, return_inverse=True)
            total = numpy.bincount(inverse.ravel(), weights=values).astype(numpy.int64)
            return total[numpy.argsort(first)]

        def firsts(keys=keys):
            _, first = numpy.unique(keys, axis=0, return_index=True)
            return keys[numpy.sort(first)]

        def check(fn, args, want):
            return lambda: same_values(session.call(fn, args), want())

        label = f"{n // 1000}k"
        other = (lambda f=frame: f.groupby(["a", "b"], sort=False).size()) if frame is not None else counts
        rows.append((f"key {{≢⍵}}⌸ rows {label}", lambda a=kk: session.call(fns["{{≢⍵}⌸⍵}"], [a]), other,
                     check(fns["{{≢⍵}⌸⍵}"], [kk], counts)))
        if n == 96_000:
            other = (lambda f=frame: f.groupby(["a", "b"], sort=False)["v"].sum()) if frame is not None else sums
            rows.append(("key K{+/⍵}⌸V rows 96k", lambda a=kk, b=kv: session.call(fns["{⍺{+/⍵}⌸⍵}"], [a, b]),
                         other, check(fns["{⍺{+/⍵}⌸⍵}"], [kk, kv], sums)))
            other = (lambda f=frame: f[["a", "b"]].drop_duplicates()) if frame is not None else firsts
            rows.append(("unique ∪ rows 96k", lambda a=kk: session.call(fns["∪"], [a]), other,
                         check(fns["∪"], [kk], firsts)))
    n = 192_000
    r = rng.integers(0, 1_000_000, n, dtype=numpy.int32)
    m = rng.integers(0, 1000, n, dtype=numpy.int32)
    kr = _core._Array.numeric(shape=[n], boolean=False, data=r)
    km = _core._Array.numeric(shape=[n], boolean=False, data=m)
    rows.append(("catenate (⍪r),⍪m 192k", lambda: session.call(fns["{(⍪⍺),⍪⍵}"], [kr, km]),
                 lambda: numpy.column_stack((r, m)),
                 check(fns["{(⍪⍺),⍪⍵}"], [kr, km], lambda: numpy.column_stack((r, m)))))
    add_checked_cases(rows)


GROUPS.append(add_row_key_cases)


# ---- Sorting values and searching a small table of wide range, on 2·10^6 elements ----


def add_sort_and_wide_search_cases():
    names = ("sort f64 2e6", "sort i32 full 2e6", "member ∊ i32 wide 1e3", "index ⍳ i32 wide 1e3")
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(31)
    n = 2_000_000
    floats = rng.normal(0.0, 1e6, n)
    full = rng.integers(numpy.iinfo(numpy.int32).min, numpy.iinfo(numpy.int32).max, n, dtype=numpy.int32)
    wide = rng.integers(1, 1_000_001, n, dtype=numpy.int32)
    table = rng.integers(1, 1_000_001, 1000, dtype=numpy.int32)

    kd, kf, kw, kt = (numeric_array(v) for v in (floats, full, wide, table))
    index_of, member = (_core._Function.builtin(g) for g in "⍳∊")
    same_as = same_values

    def sort_of(kx):
        return lambda: session.eval(code="(⊂⍋x)⌷x", bindings=[("x", kx)])

    # Index of through NumPy: the first position of each value by a stable sort of the table.
    order = numpy.argsort(table, kind="stable")
    sorted_table = table[order]

    def numpy_index():
        at = numpy.minimum(numpy.searchsorted(sorted_table, wide), len(table) - 1)
        return numpy.where(sorted_table[at] == wide, order[at], len(table))

    cases = [
        ("sort f64 2e6", sort_of(kd), lambda: numpy.sort(floats),
         lambda: same_as(sort_of(kd)(), numpy.sort(floats))),
        ("sort i32 full 2e6", sort_of(kf), lambda: numpy.sort(full),
         lambda: same_as(sort_of(kf)(), numpy.sort(full))),
        ("member ∊ i32 wide 1e3", lambda: session.call(member, [kw, kt]), lambda: numpy.isin(wide, table),
         lambda: same_as(session.call(member, [kw, kt]), numpy.isin(wide, table))),
        ("index ⍳ i32 wide 1e3", lambda: session.call(index_of, [kt, kw]), numpy_index,
         lambda: same_as(session.call(index_of, [kt, kw]), numpy_index())),
    ]
    add_checked_cases(cases)


GROUPS.append(add_sort_and_wide_search_cases)


# ---- Files: •nget of 100 MB of UTF-8, and a recursive •readdir of 20,000 entries ----


def add_file_cases():
    if not any(wanted(name) for name in ("nget utf8 100MB", "readdir recurse 20000")):
        return
    import atexit
    import os
    import pwd
    import shutil
    import stat
    import tempfile

    root = tempfile.mkdtemp(prefix="kavrel-bench-")
    atexit.register(shutil.rmtree, root, True)
    session = _core._Session()
    text_path = os.path.join(root, "big.txt")
    with open(text_path, "w", encoding="utf-8") as f:
        piece = "Größe ∑ naïve text, mostly ASCII and some more of it. " * 64
        while f.tell() < 100 * 2**20:
            f.write(piece)
    nget = session.eval(code="•nget")["value"]
    kpath = session.eval(code='"' + text_path + '"')["value"]

    def read_python():
        with open(text_path, encoding="utf-8") as f:
            return f.read()

    CASES.append(("nget utf8 100MB", lambda: session.call(nget, [kpath]), read_python))

    tree = os.path.join(root, "tree")
    for d in range(100):
        sub = os.path.join(tree, f"d{d:03}")
        os.makedirs(sub)
        for i in range(199):
            open(os.path.join(sub, f"f{i:03}.txt"), "w").close()
    readdir = session.eval(code='["recurse":1] •readdir "' + tree + '"')

    def walk_python():
        columns = {c: [] for c in ("path", "name", "kind", "target", "len", "modified", "accessed", "created",
                                   "readonly", "hidden", "readable", "writable", "executable", "uid", "mode",
                                   "owner")}
        owners = {}

        def row(entry, shown):
            st = entry.stat(follow_symlinks=False)
            link = stat.S_ISLNK(st.st_mode)
            columns["path"].append(shown)
            columns["name"].append(entry.name)
            columns["kind"].append("symlink" if link else "dir" if stat.S_ISDIR(st.st_mode) else "file")
            columns["target"].append(os.readlink(entry.path) if link else "")
            columns["len"].append(float(st.st_size))
            columns["modified"].append(st.st_mtime)
            columns["accessed"].append(st.st_atime)
            columns["created"].append(getattr(st, "st_birthtime", float("nan")))
            columns["readonly"].append(st.st_mode & 0o222 == 0)
            columns["hidden"].append(entry.name.startswith("."))
            columns["readable"].append(os.access(entry.path, os.R_OK))
            columns["writable"].append(os.access(entry.path, os.W_OK))
            columns["executable"].append(os.access(entry.path, os.X_OK))
            columns["uid"].append(float(st.st_uid))
            columns["mode"].append(float(st.st_mode))
            if st.st_uid not in owners:
                owners[st.st_uid] = pwd.getpwuid(st.st_uid).pw_name
            columns["owner"].append(owners[st.st_uid])

        def walk(path, shown):
            for entry in sorted(os.scandir(path), key=lambda e: e.name):
                row(entry, shown + "/" + entry.name)
                if entry.is_dir(follow_symlinks=False):
                    walk(entry.path, shown + "/" + entry.name)

        walk(tree, tree)
        return columns

    code = '["recurse":1] •readdir "' + tree + '"'
    if readdir["error"] is None:
        CASES.append(("readdir recurse 20000", lambda: session.eval(code=code), walk_python))


GROUPS.append(add_file_cases)


# ---- Regular expressions on 10^7 characters against re.finditer (both count code points) ----


def add_regex_cases():
    names = ("regex match", "regex position")
    if not any(wanted(name) for name in names):
        return
    import re

    session = _core._Session()
    unit = "lorem ipsum dolor sit amet é "
    session.eval(code=f'rt←10000000⍴"{unit}" ⋄ rm←•r "[a-z]+m"', echo=False)
    text = (unit * (10_000_000 // len(unit) + 1))[:10_000_000]
    pattern = re.compile("[a-z]+m")

    def kavrel_values(code):
        r = session.eval(code=code, echo=False)
        return None if r["error"] is not None else numpy.asarray(r["value"])

    def match_check():
        # The texts one after another as code points, and the length of each.
        found = pattern.findall(text)
        points = kavrel_values("•ucs ∊rm.match rt")
        lengths = kavrel_values("≢¨rm.match rt")
        if points is None or lengths is None:
            return "kavrel error"
        if lengths.tolist() != [len(m) for m in found] or points.tolist() != [ord(c) for c in "".join(found)]:
            return "matches differ"
        return None

    def position_check():
        positions = kavrel_values("rm.position rt")
        if positions is None or positions.tolist() != [m.start() for m in pattern.finditer(text)]:
            return "positions differ"
        return None

    add_checked_cases([
        (names[0], lambda: session.eval(code="≢rm.match rt", echo=False), lambda: len(pattern.findall(text)),
         match_check),
        (names[1], lambda: session.eval(code="≢rm.position rt", echo=False),
         lambda: len([m.start() for m in pattern.finditer(text)]), position_check),
    ])


GROUPS.append(add_regex_cases)


# ---- One search per text over many texts: the cost of a call, beside a search that runs on a thread ----


def add_regex_call_cases():
    # 10^4 texts of 100 characters search where they are called; 40 texts of 5·10^4 characters with a
    # pattern of some size (their product past the bound) search on a thread of their own, and the
    # calling thread looks for interrupts meanwhile.
    names = ("regex match each 1e4 short texts", "regex match each 40 long texts")
    if not any(wanted(name) for name in names):
        return
    import re

    session = _core._Session()
    words = numpy.array(["lorem", "ipsum", "dolor", "sit", "amet", "ann@mail.com", "bob@host.com", "é"])
    rng = numpy.random.default_rng(13)
    cases = []
    for name, count, size, pattern, var in ((names[0], 10_000, 100, "[a-z]+m", "rs"),
                                            (names[1], 40, 50_000, r"\w+@\w+\.com", "rl")):
        texts = [" ".join(rng.choice(words, size // 4))[:size] for _ in range(count)]
        points = numpy.array([ord(c) for c in "|".join(texts)], dtype=numpy.int32)
        joined = _core._Array.numeric(shape=[len(points)], boolean=False, data=points)
        session.eval(code=f"{var}←('|'≠t)⊆t←•ucs p ⋄ {var}p←•r \"{pattern}\"", bindings=[("p", joined)], echo=False)
        compiled = re.compile(pattern)
        code = f"≢¨{var}p.match¨{var}"

        def check(code=code, texts=texts, compiled=compiled):
            r = session.eval(code=code, echo=False)
            if r["error"] is not None:
                return "kavrel error"
            got = numpy.asarray(r["value"]).tolist()
            return None if got == [len(compiled.findall(t)) for t in texts] else "match counts differ"

        cases.append((name, lambda code=code: session.eval(code=code, echo=False),
                      lambda texts=texts, compiled=compiled: [compiled.findall(t) for t in texts], check))
    add_checked_cases(cases)


GROUPS.append(add_regex_call_cases)


# ---- Plots written as SVG against matplotlib's SVG backend (the C++ side: bench_plot.cpp) ----


def add_plot_cases():
    names = ["plot line 100000 svg", "plot bars 100 svg"]
    if not any(wanted(n) for n in names):
        return
    try:
        import matplotlib
    except ImportError:
        print("compare: matplotlib is not installed; no plot cases")
        return
    import io

    matplotlib.use("svg")
    import matplotlib.pyplot as plt

    session = _core._Session()
    session.eval(code="line←•plot 0.001×⍳100000 ⋄ bars←\"bar\" •plot 1+⍳100")
    ys = 0.001 * numpy.arange(100_000)

    def matplotlib_svg(draw):
        def run():
            fig, ax = plt.subplots(figsize=(6, 4), dpi=100)
            draw(ax)
            out = io.StringIO()
            fig.savefig(out, format="svg")
            plt.close(fig)
            return out.getvalue()

        return run

    CASES.append((names[0], lambda: session.eval(code="•mime line"), matplotlib_svg(lambda ax: ax.plot(ys))))
    CASES.append((names[1], lambda: session.eval(code="•mime bars"),
                  matplotlib_svg(lambda ax: ax.bar(numpy.arange(100), 1 + numpy.arange(100)))))


GROUPS.append(add_plot_cases)


# ---- Products of scalar primitives: one pervasive application and one fold, no items ----


def add_session_cases(session, cases):
    # (name, function value, arguments, NumPy callable): a case whose first call fails is reported, not timed.
    for name, function, args, numpy_fn in cases:
        if not wanted(name):
            continue
        first = session.call(function, args)
        if first["error"] is not None:
            print(f"{name:<32} kavrel error: {first['error']}")
            continue
        CASES.append((name, lambda f=function, a=args: session.call(f, a), numpy_fn))


def close_check(session, code, bindings, numpy_fn, view=lambda v: v):
    """Kavrel's value of `code` must equal NumPy's within rounding, both seen through `view`."""

    def check():
        got = session.eval(code=code, bindings=bindings, echo=False)
        if got["error"] is not None:
            return f"kavrel error: {got['error']['message']}"
        parts = got["value"].parts()
        values = numpy.array(parts["data"]).reshape(parts["shape"])
        values, want = view(values), view(numpy.asarray(numpy_fn()))
        if values.shape != want.shape:
            return f"shape {values.shape} vs {want.shape}"
        scale = max(1.0, float(numpy.abs(want).max(initial=0)))
        if not numpy.allclose(values, want, rtol=1e-8, atol=1e-9 * scale):
            return f"values differ by up to {float(numpy.abs(values - want).max()):.3g}"
        return None

    return check


def add_product_cases():
    session = _core._Session()
    rng = numpy.random.default_rng(11)
    x, y = rng.random(3000), rng.random(3000)
    a, b = rng.random((300, 300)), rng.random((300, 300))
    c, d = rng.random((1000, 1000)), rng.random((1000, 1000))
    e, f = rng.random((500, 500)), rng.random((500, 500))
    kx, ky = (_core._Array.numeric(shape=[3000], boolean=False, data=v) for v in (x, y))
    ka, kb, kc, kd, ke, kf = (_core._Array.numeric(shape=list(m.shape), boolean=False, data=m)
                              for m in (a, b, c, d, e, f))
    outer = session.eval(code="×⊗")["value"]
    inner = session.eval(code="+.×")["value"]
    cases = [
        ("outer product f64 3000", outer, [kx, ky], lambda: numpy.multiply.outer(x, y)),
        ("inner product f64 300", inner, [ka, kb], lambda: a @ b),
        ("inner product f64 500", inner, [ke, kf], lambda: e @ f),
        ("inner product f64 1000", inner, [kc, kd], lambda: c @ d),
    ]
    add_session_cases(session, cases)
    for name, args, numpy_fn in (("inner product f64 300", (ka, kb), lambda: a @ b),
                                 ("inner product f64 500", (ke, kf), lambda: e @ f),
                                 ("inner product f64 1000", (kc, kd), lambda: c @ d)):
        CHECKS[name] = close_check(session, "l+.×r", list(zip("lr", args)), numpy_fn)


GROUPS.append(add_product_cases)


# ---- Reductions and scans of 10^7 elements (the C++ side: bench_kernels.cpp) ----

FOLD_CASES = (
    ("fold +/ f64", "+/", "f64", numpy.sum),
    ("fold +/ i32", "+/", "i32", numpy.sum),
    ("fold ⌈/ f64", "⌈/", "f64", numpy.max),
    ("fold ⌈/ i32", "⌈/", "i32", numpy.max),
    ("fold +/ bool", "+/", "bool", numpy.count_nonzero),
    ("fold ⌈/ bool", "⌈/", "bool", numpy.max),
    ("fold +⌿ f64 matrix", "+⌿", "f64 matrix", lambda m: numpy.sum(m, axis=0)),
    ("scan +\\ f64", "+\\", "f64", numpy.cumsum),
    ("scan +\\ i32", "+\\", "i32", lambda v: numpy.cumsum(v, dtype=numpy.int64)),
    ("scan +\\ bool", "+\\", "bool", lambda v: numpy.cumsum(v, dtype=numpy.int32)),
    ("scan ⌈\\ f64", "⌈\\", "f64", numpy.maximum.accumulate),
    # Whole floats that repeat, each maximum met again every third element.
    ("scan ⌈\\ f64 repeating", "⌈\\", "f64 repeating", numpy.maximum.accumulate),
    ("scan ⌊\\ f64 repeating", "⌊\\", "f64 repeating", numpy.minimum.accumulate),
)


def add_fold_cases():
    if not any(wanted(case[0]) for case in FOLD_CASES):
        return
    session = _core._Session()
    vectors = pervasive_vectors()
    vectors["f64 matrix"] = vectors["f64"].reshape(1000, 10_000)
    vectors["f64 repeating"] = numpy.resize(numpy.array([3.0, 100_000.0, 7.0]), PERVASIVE_N)
    arrays = {
        t: _core._Array.numeric(shape=list(vectors[t].shape), boolean=t == "bool", data=vectors[t])
        for t in ("f64", "i32", "bool", "f64 matrix", "f64 repeating")
    }
    for name, code, t, numpy_fn in FOLD_CASES:
        if not wanted(name):
            continue
        function = session.eval(code=code)["value"]
        first = session.call(function, [arrays[t]])
        if first["error"] is not None:
            print(f"{name:<32} kavrel error: {first['error']}")
            continue
        CASES.append((name, lambda f=function, x=arrays[t]: session.call(f, [x]),
                      lambda f=numpy_fn, v=vectors[t]: f(v)))


GROUPS.append(add_fold_cases)


# ---- Floor, ceiling, powers and dot products of 10^7 floats, each as a user might spell it ----

# (name, KVR function, NumPy callable of x, y, m, v, m the square matrices by side): the same work written
# apart takes the same road. A name ending in a size takes vectors or a matrix of that size.
EVERYDAY_CASES = (
    ("floor ⌊x", "⌊", lambda x, y, m, v: numpy.floor(x)),
    ("floor {⌊⍵}", "{⌊⍵}", lambda x, y, m, v: numpy.floor(x)),
    ("floor x-⌊x", "{⍵-⌊⍵}", lambda x, y, m, v: x - numpy.floor(x)),
    ("floor (⊢-⌊)x", "(⊢-⌊)", lambda x, y, m, v: x - numpy.floor(x)),
    ("ceiling ⌈100×x", "{⌈100×⍵}", lambda x, y, m, v: numpy.ceil(100 * y)),
    ("ceiling ⌈∘(100↣×)x", "⌈∘(100↣×)", lambda x, y, m, v: numpy.ceil(100 * y)),
    ("power x*0.5", "{⍵*0.5}", lambda x, y, m, v: x ** 0.5),
    ("power *↢0.5", "*↢0.5", lambda x, y, m, v: x ** 0.5),
    ("power x*÷2", "{⍵*÷2}", lambda x, y, m, v: x ** 0.5),
    ("power √x", "√", lambda x, y, m, v: numpy.sqrt(x)),
    ("power {√⍵}", "{√⍵}", lambda x, y, m, v: numpy.sqrt(x)),
    ("power x*2.5", "{⍵*2.5}", lambda x, y, m, v: x ** 2.5),
    ("power *↢2.5", "*↢2.5", lambda x, y, m, v: x ** 2.5),
    ("dot x+.×y", "+.×", lambda x, y, m, v: x @ y),
    ("dot {⍺+.×⍵}", "{⍺+.×⍵}", lambda x, y, m, v: x @ y),
    ("dot +/x×y", "{+/⍺×⍵}", lambda x, y, m, v: x @ y),
    ("dot +/x×y 1e4", "{+/⍺×⍵}", lambda x, y, m, v: x[:10_000] @ y[:10_000]),
    ("dot m+.×v 500", "+.×", lambda x, y, m, v: m[500] @ v[:500]),
    ("dot m+.×v 1000", "+.×", lambda x, y, m, v: m[1000] @ v[:1000]),
    ("dot m+.×v 2000", "+.×", lambda x, y, m, v: m[2000] @ v),
    ("dot {⍺+.×⍵} m v 2000", "{⍺+.×⍵}", lambda x, y, m, v: m[2000] @ v),
    ("dot v+.×m 2000", "+.×", lambda x, y, m, v: v @ m[2000]),
)


def add_everyday_cases():
    if not any(wanted(case[0]) for case in EVERYDAY_CASES):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(97)
    x = 1000 * rng.random(PERVASIVE_N)
    y = rng.random(PERVASIVE_N)
    m = rng.random((2000, 2000))
    v = rng.random(2000)
    kx, ky, km, kv = (_core._Array.numeric(shape=list(a.shape), boolean=False, data=a) for a in (x, y, m, v))
    # Smaller squares are corners of the same matrix, copied whole (a corner as a view strides like its parent).
    m = {2000: m, 1000: numpy.ascontiguousarray(m[:1000, :1000]), 500: numpy.ascontiguousarray(m[:500, :500])}
    for name, code, numpy_fn in EVERYDAY_CASES:
        if not wanted(name):
            continue
        if name.startswith("dot"):
            size = int(float(name.rsplit(" ", 1)[1])) if name[-1].isdigit() else 0
            if "v+.×m" in name:
                args = [kv, km]
            elif size == 2000:
                args = [km, kv]
            elif size in m:
                args = [_core._Array.numeric(shape=[size, size], boolean=False, data=m[size]),
                        _core._Array.numeric(shape=[size], boolean=False, data=v[:size].copy())]
            elif size:
                args = [_core._Array.numeric(shape=[size], boolean=False, data=a[:size].copy()) for a in (x, y)]
            else:
                args = [kx, ky]
        else:
            args = [ky] if "100" in name else [kx]
        function = session.eval(code=code)["value"]
        first = session.call(function, args)
        if first["error"] is not None:
            print(f"{name:<32} kavrel error: {first['error']}")
            continue
        fn = lambda f=numpy_fn: f(x, y, m, v)  # noqa: E731
        CASES.append((name, lambda f=function, a=args: session.call(f, a), fn))
        CHECKS[name] = lambda got=first["value"], fn=fn: (
            None if numpy.allclose(numpy.asarray(got, dtype=numpy.float64), fn(), rtol=1e-12, atol=0)
            else "values differ")


GROUPS.append(add_everyday_cases)


# ---- Random draws, samplers and number theory (the C++ side: bench_random.cpp) ----
# Roll and sample of 10^7 against numpy.random.Generator; ⍭ and ⨸ against sympy.

RANDOM_N = 10_000_000


def add_random_cases():
    session = _core._Session()
    rng = numpy.random.default_rng(5)

    # A draw case checks its draws once, before it is timed: check(r) is
    # Kavrel code over them, r, that gives 1.
    def add(name, code, numpy_fn, check=None):
        if not wanted(name):
            return
        first = session.eval(code=code if check is None else f"r←{code} ⋄ {check}")
        if first["error"] is not None:
            print(f"{name:<32} kavrel error: {first['error']['message']}")
            return
        if check is not None and not numpy.asarray(first["value"]).item():
            print(f"{name:<32} kavrel's draws fail {check}")
            return
        CASES.append((name, lambda: session.eval(code=f"≢({code})" if check else code), numpy_fn))

    session.eval(code=f"c←{RANDOM_N}⍴1000ₓ ⋄ g←•rand 5")
    in_range = f"(∧/r<1000)∧(∧/r≥0)∧{RANDOM_N}=≢r"
    add("roll 10^7 session", "¿c", lambda: rng.integers(0, 1000, RANDOM_N), in_range)
    add("roll 10^7 seeded", "g.roll c", lambda: rng.integers(0, 1000, RANDOM_N), in_range)
    samplers = [
        ("normal", '•distribution "normal"', lambda: rng.standard_normal(RANDOM_N)),
        ("exponential", '•distribution "exponential"', lambda: rng.standard_exponential(RANDOM_N)),
        ("gamma", '2.5 1 •distribution "gamma"', lambda: rng.gamma(2.5, 1.0, RANDOM_N)),
        ("binomial", '1000 0.3 •distribution "binomial"', lambda: rng.binomial(1000, 0.3, RANDOM_N)),
        ("poisson", '4 •distribution "poisson"', lambda: rng.poisson(4.0, RANDOM_N)),
        ("poissonlarge", '100 •distribution "poisson"', lambda: rng.poisson(100.0, RANDOM_N)),
    ]
    # The mean within six standard errors.
    def mean_near(mean, sd):
        return f"({RANDOM_N}=≢r)∧6>|({mean}-(+/r)÷≢r)÷{sd}÷{RANDOM_N}*0.5"

    means = {"normal": (0, 1), "exponential": (1, 1), "gamma": (2.5, 2.5 ** 0.5), "binomial": (300, 210 ** 0.5),
             "poisson": (4, 2), "poissonlarge": (100, 10)}
    for kind, maker, numpy_fn in samplers:
        session.eval(code=f"d{kind}←{maker}")
        add(f"sample {kind} 10^7", f"d{kind}.sample {RANDOM_N}", numpy_fn, mean_near(*means[kind]))
    add("sample normal 10^7 seeded", f"g dnormal.sample {RANDOM_N}", lambda: rng.standard_normal(RANDOM_N),
        mean_near(0, 1))
    try:
        import sympy
        from sympy.ntheory import factor_
    except ImportError:
        return

    def uncached(fn):
        # sympy keeps the factors it found; each timing starts without them.
        def run():
            if hasattr(factor_, "factor_cache"):
                factor_.factor_cache.clear()
            return fn()
        return run

    add("⍭ of 1000 indices below 10^6", "≢⍭1000×⍳1000",
        lambda: [sympy.prime(1000 * i + 1) for i in range(1000)])
    semis = [sympy.randprime(2**29, 2**30) * sympy.randprime(2**29, 2**30) for _ in range(200)]
    session.eval(code="semis←" + " ".join(f"{n}ₓ" for n in semis))
    add("⨸ 200 60-bit semiprimes", "≢⨸semis", uncached(lambda: [sympy.factorint(n) for n in semis]))
    powers = [(2**61 - 1) ** 2, (2**61 - 1) ** 3, (2**31 - 1) ** 5, (2**89 - 1) ** 2]
    session.eval(code="powers←" + " ".join(f"{n}ₓ" for n in powers))
    add("⨸ 4 powers of large primes", "≢⨸powers", uncached(lambda: [sympy.factorint(n) for n in powers]))


GROUPS.append(add_random_cases)


# ---- Uniform floats and float counts (¿ of zeros, of whole floats) beside numpy.random.Generator ----


def add_uniform_roll_cases():
    names = ("roll zeros 10^7 session", "roll zeros 10^7 seeded", "roll float counts 10^7 session")
    if not any(wanted(n) for n in names):
        return
    session = _core._Session()
    rng = numpy.random.default_rng(5)
    session.eval(code=f"z←{RANDOM_N}⍴0 ⋄ f←{RANDOM_N}⍴1000 ⋄ g←•rand 5")

    def add(name, code, numpy_fn, check):
        if not wanted(name):
            return
        first = session.eval(code=f"r←{code} ⋄ {check}")
        if first["error"] is not None or not numpy.asarray(first["value"]).item():
            print(f"{name:<32} kavrel's draws fail {check}")
            return
        CASES.append((name, lambda: session.eval(code=f"≢{code}"), numpy_fn))

    within = f"({RANDOM_N}=≢r)∧(∧/r>0)∧∧/r<1"
    add("roll zeros 10^7 session", "¿z", lambda: rng.random(RANDOM_N), within)
    add("roll zeros 10^7 seeded", "g.roll z", lambda: rng.random(RANDOM_N), within)
    add("roll float counts 10^7 session", "¿f", lambda: rng.integers(0, 1000, RANDOM_N).astype(numpy.float64),
        f"({RANDOM_N}=≢r)∧(∧/r=⌊r)∧(∧/r≥0)∧∧/r<1000")


GROUPS.append(add_uniform_roll_cases)

# ---- Digests and DEFLATE on 100 MB against hashlib, zlib and gzip; SHA-256 of 10^9 bytes and of a file (the C++
# side: bench_data.cpp) ----


def add_data_cases():
    names = ("hash sha256 100MB", "deflate⁻¹ zlib 100MB", "deflate zlib 100MB", "deflate gzip 100MB",
             "hash sha256 1GB", "hash sha256 file 100MB")
    if not any(wanted(name) for name in names):
        return
    import atexit
    import gzip
    import hashlib
    import tempfile
    import zlib

    session = _core._Session()
    rng = numpy.random.default_rng(5)
    data = numpy.where(rng.random(100_000_000) < 0.125, rng.integers(0, 256, 100_000_000),
                       97 + numpy.arange(100_000_000) % 23).astype(numpy.uint8)
    raw = data.tobytes()
    packed_zlib, packed_gzip = zlib.compress(raw, 6), gzip.compress(raw, 6)

    def k(b):
        return _core._Array.numeric(shape=[len(b)], boolean=False, data=numpy.frombuffer(b, dtype=numpy.uint8))

    def text_of(r):
        return None if r["error"] is not None else "".join(r["value"].parts()["data"])

    def bytes_of(r):
        return None if r["error"] is not None else numpy.asarray(r["value"]).tobytes()

    def check(kavrel_fn, view, want):
        return lambda: None if view(kavrel_fn()) == want else "results differ"

    hash_, deflate = session.eval(code="•hash")["value"], session.eval(code="•deflate")["value"]
    compress = session.eval(code="•deflate⁻¹")["value"]
    zlib_name = session.eval(code='"zlib"')["value"]
    kd, kz, kg = k(raw), k(packed_zlib), k(packed_gzip)
    digest = hashlib.sha256(raw).hexdigest()
    cases = [
        (names[0], lambda: session.call(hash_, [kd]), lambda: hashlib.sha256(raw).hexdigest(), text_of, digest),
        (names[1], lambda: session.call(compress, [zlib_name, kd]), lambda: zlib.compress(raw, 6),
         lambda r: r["error"] is None and zlib.decompress(bytes_of(r)), raw),
        (names[2], lambda: session.call(deflate, [zlib_name, kz]), lambda: zlib.decompress(packed_zlib), bytes_of, raw),
        (names[3], lambda: session.call(deflate, [kg]), lambda: gzip.decompress(packed_gzip), bytes_of, raw),
    ]
    if wanted(names[4]):
        # Ten copies of the sample, 10^9 bytes: the largest vector an array may hold.
        big = numpy.tile(data, 10)
        kb = _core._Array.numeric(shape=[big.size], boolean=False, data=big)
        cases.append((names[4], lambda: session.call(hash_, [kb]), lambda: hashlib.sha256(big).hexdigest(), text_of,
                      hashlib.sha256(big).hexdigest()))
    if wanted(names[5]):
        handle, path = tempfile.mkstemp(prefix="kavrel-digest-")
        with os.fdopen(handle, "wb") as f:
            f.write(raw)
        atexit.register(os.remove, path)
        code = f'•hash ["binary":1] •nget "{path}"'

        def file_digest():
            with open(path, "rb") as f:
                return hashlib.file_digest(f, "sha256").hexdigest()

        cases.append((names[5], lambda: session.eval(code=code), file_digest, text_of, digest))
    add_checked_cases([(name, kavrel_fn, other_fn, check(kavrel_fn, view, want))
                       for name, kavrel_fn, other_fn, view, want in cases])


GROUPS.append(add_data_cases)

# ---- Text on 10 MB against str and unicodedata (the C++ side: bench_text.cpp) ----


def add_text_cases():
    names = ("•c upper 10MB", "•normalize NFD 10MB", "•ucs UTF-8 encode 10M", "•ucs UTF-8 decode 10M")
    if not any(wanted(name) for name in names):
        return
    import unicodedata

    session = _core._Session()
    letters = "abcdefghijklmnopqrstuvwxyz ABCDEFG.,éèüößñçΣαβγδωЖжй"
    pool = numpy.array([ord(c) for c in letters], dtype=numpy.int32)
    points = pool[numpy.random.default_rng(103).integers(0, len(pool), 10_000_000)]
    text = "".join(map(chr, points.tolist()))
    raw = text.encode()
    k_points = _core._Array.numeric(shape=[len(points)], boolean=False, data=points)
    k_text = session.eval(code="•ucs p", bindings=[("p", k_points)])["value"]
    k_raw = _core._Array.numeric(shape=[len(raw)], boolean=False, data=numpy.frombuffer(raw, dtype=numpy.uint8))
    c, normalize, ucs = (session.eval(code=n)["value"] for n in ("•c", "•normalize", "•ucs"))
    one, nfd, utf8 = (session.eval(code=v)["value"] for v in ("1", '"NFD"', '"UTF-8"'))
    CASES.append((names[0], lambda: session.call(c, [one, k_text]), lambda: text.upper()))
    CASES.append((names[1], lambda: session.call(normalize, [nfd, k_text]),
                  lambda: unicodedata.normalize("NFD", text)))
    CASES.append((names[2], lambda: session.call(ucs, [utf8, k_text]), lambda: text.encode()))
    CASES.append((names[3], lambda: session.call(ucs, [utf8, k_raw]), lambda: raw.decode()))


GROUPS.append(add_text_cases)

# ---- Matrix division, decompositions and polynomials (the C++ side: bench_matrix.cpp) ----
# NumPy's BLAS runs on one thread, as Kavrel's dense facility does (see the top of this file).


def add_linalg_cases():
    session = _core._Session()
    rng = numpy.random.default_rng(13)

    def k(m):
        return _core._Array.numeric(shape=list(m.shape), boolean=False, data=m)

    square, tall, half = rng.standard_normal((1000, 1000)), rng.standard_normal((2000, 500)), rng.standard_normal((500, 500))
    rhs, symmetric = rng.standard_normal(1000), half + half.T
    definite = half @ half.T + 500 * numpy.eye(500)
    roots, coefficients, points = rng.standard_normal(201), rng.standard_normal(21), rng.standard_normal(1_000_000)
    domino = session.eval(code="⌹")["value"]
    decompose = session.eval(code="•decompose")["value"]
    polynomial = session.eval(code="⌻")["value"]
    text = {kind: session.eval(code=f'"{kind}"')["value"] for kind in ("svd", "qr", "eigen", "cholesky")}
    cases = [
        ("⌹ inverse f64 1000", domino, [k(square)], lambda: numpy.linalg.inv(square)),
        ("⌹ solve f64 1000", domino, [k(rhs), k(square)], lambda: numpy.linalg.solve(square, rhs)),
        ("⌹ lstsq f64 2000x500", domino, [k(tall[:, 0]), k(tall)], lambda: numpy.linalg.lstsq(tall, tall[:, 0], rcond=None)),
        ("•decompose svd f64 500", decompose, [text["svd"], k(half)], lambda: numpy.linalg.svd(half, full_matrices=False)),
        ("•decompose qr f64 500", decompose, [text["qr"], k(half)], lambda: numpy.linalg.qr(half)),
        ("•decompose eigh f64 500", decompose, [text["eigen"], k(symmetric)], lambda: numpy.linalg.eigh(symmetric)),
        ("•decompose eig f64 500", decompose, [text["eigen"], k(half)], lambda: numpy.linalg.eig(half)),
        ("•decompose cholesky f64 500", decompose, [text["cholesky"], k(definite)], lambda: numpy.linalg.cholesky(definite)),
        ("⌻ roots degree 200", polynomial, [k(roots)], lambda: numpy.roots(roots[::-1])),
        ("⌻ polyval degree 20 at 10^6", polynomial, [k(coefficients), k(points)],
         lambda: numpy.polyval(coefficients[::-1], points)),
    ]
    add_session_cases(session, cases)

    # Each result against NumPy's: factors that are unique up to signs through their moduli, values that
    # come in the solver's order through their sorted real parts and moduli.
    def unordered(v):
        return numpy.concatenate([numpy.sort(v.real), numpy.sort(numpy.abs(v))])

    checks = {
        "⌹ inverse f64 1000": ("⌹y", square, None, lambda: numpy.linalg.inv(square)),
        "⌹ solve f64 1000": ("x⌹y", square, rhs, lambda: numpy.linalg.solve(square, rhs)),
        "⌹ lstsq f64 2000x500": ("x⌹y", tall, tall[:, 0], lambda: numpy.linalg.lstsq(tall, tall[:, 0], rcond=None)[0]),
        "•decompose svd f64 500": ('("svd" •decompose y).s', half, None, lambda: numpy.linalg.svd(half, compute_uv=False)),
        "•decompose qr f64 500": ('|("qr" •decompose y).r', half, None, lambda: numpy.abs(numpy.linalg.qr(half)[1])),
        "•decompose eigh f64 500": ('("eigen" •decompose y).values', symmetric, None, lambda: numpy.linalg.eigvalsh(symmetric)),
        "•decompose eig f64 500": ('("eigen" •decompose y).values', half, None, lambda: numpy.linalg.eigvals(half)),
        "•decompose cholesky f64 500": ('("cholesky" •decompose y).l', definite, None, lambda: numpy.linalg.cholesky(definite)),
        "⌻ roots degree 200": ("1⊃⌻y", roots, None, lambda: numpy.roots(roots[::-1])),
    }
    for name, (code, y, x, numpy_fn) in checks.items():
        bindings = [("y", k(y))] + ([("x", k(x))] if x is not None else [])
        view = unordered if name in ("•decompose eig f64 500", "⌻ roots degree 200") else (lambda v: v)
        CHECKS[name] = close_check(session, code, bindings, numpy_fn, view)


GROUPS.append(add_linalg_cases)

# ---- Dates of 10^6 moments against datetime; a 4000 × 3000 RGB picture against Pillow ----


def add_date_cases():
    names = ("date 10^6 ISO texts", "date⁻¹ pattern 10^6")
    if not any(wanted(name) for name in names):
        return
    import datetime

    session = _core._Session()
    session.eval(code='dm←1e9+3701×⍳1000000 ⋄ dt←"%Y-%m-%dT%H:%M:%S" •date⁻¹ dm', echo=False)
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    moments = [epoch + datetime.timedelta(seconds=1e9 + 3701 * i) for i in range(1_000_000)]
    texts = [m.strftime("%Y-%m-%dT%H:%M:%S") for m in moments]
    CASES.append((names[0], lambda: session.eval(code="≢•date dt", echo=False),
                  lambda: [datetime.datetime.fromisoformat(t) for t in texts]))
    CASES.append((names[1], lambda: session.eval(code='≢("%Y-%m-%d %H:%M:%S" •date⁻¹ dm)', echo=False),
                  lambda: [m.strftime("%Y-%m-%d %H:%M:%S") for m in moments]))


GROUPS.append(add_date_cases)


def add_image_cases():
    names = ("image PNG 4000x3000 RGB", "image⁻¹ PNG 4000x3000 RGB")
    if not any(wanted(name) for name in names):
        return
    import io

    from PIL import Image

    session = _core._Session()
    rows, cols = numpy.mgrid[0:3000, 0:4000]
    rng = numpy.random.default_rng(3)
    picture = numpy.stack([0.5 + 0.4 * numpy.sin(rows * (k + 1) / 300 + cols / 500) for k in range(3)], axis=2)
    picture = numpy.clip(picture + rng.integers(0, 8, picture.shape) / 255, 0, 1)
    pixels = numpy.floor(picture * 255 + 0.5).astype(numpy.uint8)
    pillow = Image.fromarray(pixels, "RGB")
    out = io.BytesIO()
    pillow.save(out, "PNG")
    png = out.getvalue()
    image, encode = session.eval(code="•image")["value"], session.eval(code="•image⁻¹")["value"]
    kp = _core._Array.numeric(shape=list(picture.shape), boolean=False, data=picture)
    kb = _core._Array.numeric(shape=[len(png)], boolean=False, data=numpy.frombuffer(png, dtype=numpy.uint8))

    def pillow_decode():
        with Image.open(io.BytesIO(png)) as im:
            return numpy.asarray(im, dtype=numpy.float32) / numpy.float32(255)

    def pillow_encode():
        b = io.BytesIO()
        Image.fromarray(numpy.floor(numpy.clip(picture, 0, 1) * 255 + 0.5).astype(numpy.uint8), "RGB").save(b, "PNG")
        return b.getvalue()

    def decode_check():
        r = session.call(image, [kb])
        if r["error"] is not None or not (numpy.asarray(r["value"]) == pillow_decode()).all():
            return "samples differ"
        return None

    def encode_check():
        # Kavrel's PNG bytes hold the same samples as Pillow's.
        r = session.call(encode, [kp])
        if r["error"] is not None:
            return "kavrel error"
        with Image.open(io.BytesIO(numpy.asarray(r["value"]).tobytes())) as im:
            return None if (numpy.asarray(im) == pixels).all() else "samples differ"

    add_checked_cases([
        (names[0], lambda: session.call(image, [kb]), pillow_decode, decode_check),
        (names[1], lambda: session.call(encode, [kp]), pillow_encode, encode_check),
    ])


GROUPS.append(add_image_cases)


# ---- Peak memory: each side runs in a fresh process and reports its peak resident size (VmHWM) ----
# A row is (name, setup, kavrel, other): Python statements. `setup` runs on both sides first (data made there
# counts on both); `kavrel` may use `session` (a fresh _Session) and `_core`, `other` what it imports. The peak
# of a process that ran the setup alone is taken off both, so the figures are what the work itself adds. A fifth
# member names a generated document (bulk_file below), whose path replaces FILE in the statements.
PEAK_CASES = []


def peak_megabytes(setup, work):
    import subprocess
    import textwrap

    script = "\n".join([
        "import os, sys",
        "os.environ['OPENBLAS_NUM_THREADS'] = '1'",
        "import numpy",
        "from kavrel import _core",
        "session = _core._Session()",
        textwrap.dedent(setup),
        textwrap.dedent(work),
        # ru_maxrss would carry this process's own peak over the fork; the new image's high-water mark starts
        # at the exec.
        "print(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')))",
    ])
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "failed")
    return int(done.stdout.split()[-1]) / 1024


PEAK_CASES += [
    ("peak +/1+2×⍳1e8", "",
     "r = session.eval(code='r←+/1+2×⍳1e8 ⋄ 0')\nassert r['error'] is None, r['error']",
     "r = (1 + 2 * numpy.arange(100_000_000, dtype=numpy.float64)).sum()"),
    ("peak +/(x×x)+1, x 1e8 floats", "",
     "r = session.eval(code='x←1e8⍴0.5 ⋄ r←+/(x×x)+1 ⋄ 0')\nassert r['error'] is None, r['error']",
     "x = numpy.full(100_000_000, 0.5)\nr = (x * x + 1).sum()"),
]
# The tables are read from their files by both sides; the documents are in memory on both sides first (Kavrel's
# as the file's bytes, Python's as text), so what is measured is what reading them adds: the records. Those
# setups end by restarting the high-water mark (clear_refs 5), so that the copies made on the way count on
# neither side.
DOCUMENT_SETUP = "\n".join([
    "doc = open('FILE', encoding='utf-8').read()",
    "assert session.eval(code='b←[\"binary\":1] •nget \"FILE\"')['error'] is None",
    "open('/proc/self/clear_refs', 'w').write('5')",
])
PEAK_CASES += [
    (f"peak csv {size} pandas", "import pandas",
     "r = session.eval(code='r←•csv [\"binary\":1] •nget \"FILE\" ⋄ 0')\nassert r['error'] is None, r['error']",
     "r = pandas.read_csv('FILE')", file)
    for size, file in (("52MB 900k×8", "table8.csv"), ("1e7×4", "table4.csv"))
] + [
    ("peak xml 55MB xml.etree", "import xml.etree.ElementTree as ET\n" + DOCUMENT_SETUP,
     "r = session.eval(code='r←•xml b ⋄ 0')\nassert r['error'] is None, r['error']", "r = ET.fromstring(doc)",
     "items.xml"),
    # A value taken from every element, the tree dropped, then the document read again: what the first tree
    # leaves held.
    ("peak xml 55MB ids kept, read again", "import xml.etree.ElementTree as ET\n" + DOCUMENT_SETUP,
     "r = session.eval(code='ids←{⍵.attrs.id}¨(•xml b).children ⋄ r←•xml b ⋄ 0')\nassert r['error'] is None, r['error']",
     "ids = [e.get('id') for e in ET.fromstring(doc)]\nr = ET.fromstring(doc)", "items.xml"),
    ("peak xml 150k entries of texts xml.etree", "import xml.etree.ElementTree as ET\n" + DOCUMENT_SETUP,
     "r = session.eval(code='r←•xml b ⋄ 0')\nassert r['error'] is None, r['error']", "r = ET.fromstring(doc)",
     "feed.xml"),
    ("peak json 56MB json.loads", "import json\n" + DOCUMENT_SETUP,
     "r = session.eval(code='r←•json b ⋄ 0')\nassert r['error'] is None, r['error']", "r = json.loads(doc)",
     "records.json"),
]


# Uniform floats, and windows of 100 over 10^6 floats: each side's result alone (the argument, on both sides,
# made in the setup).
WINDOW_PEAK_SETUP = """\
x = numpy.random.default_rng(2).normal(0.0, 1.0, 1_000_000)
k = _core._Array.numeric(shape=[len(x)], boolean=False, data=x)
sums = session.eval(code='{+/100↕⍵}')['value']
maxima = session.eval(code='{⌈/100↕⍵}')['value']
# Each side's code runs once first on a short argument, so that the pages of code it brings in count on neither.
few = _core._Array.numeric(shape=[200], boolean=False, data=x[:200])
assert session.call(sums, [few])['error'] is None and session.call(maxima, [few])['error'] is None
numpy.lib.stride_tricks.sliding_window_view(x[:200], 100).sum(axis=1)
numpy.lib.stride_tricks.sliding_window_view(x[:200], 100).max(axis=1)
"""
PEAK_CASES += [
    ("peak ¿1e8⍴0", "",
     "r = session.eval(code='r←¿1e8⍴0 ⋄ 0')\nassert r['error'] is None, r['error']",
     "r = numpy.random.default_rng(1).random(100_000_000)"),
    # The same with the argument on both sides: 0 is a float, so 1e8⍴0 holds 800 MB of its own.
    ("peak ¿1e8⍴0 beside its argument", "",
     "r = session.eval(code='r←¿1e8⍴0 ⋄ 0')\nassert r['error'] is None, r['error']",
     "z = numpy.full(100_000_000, 0.0)\nr = numpy.random.default_rng(1).random(z.size)"),
    ("peak +/100↕x, x 1e6 floats", WINDOW_PEAK_SETUP,
     "r = session.call(sums, [k])\nassert r['error'] is None, r['error']",
     "r = numpy.lib.stride_tricks.sliding_window_view(x, 100).sum(axis=1)"),
    ("peak ⌈/100↕x, x 1e6 floats", WINDOW_PEAK_SETUP,
     "r = session.call(maxima, [k])\nassert r['error'] is None, r['error']",
     "r = numpy.lib.stride_tricks.sliding_window_view(x, 100).max(axis=1)"),
    # Spelled otherwise, the windows are still a view that the reduction reads.
    ("peak 100÷⍨+/100↕x, x 1e6 floats", WINDOW_PEAK_SETUP,
     "r = session.eval(code='r←100÷⍨+/100↕x ⋄ 0', bindings=[('x', k)])\nassert r['error'] is None, r['error']",
     "r = numpy.lib.stride_tricks.sliding_window_view(x, 100).sum(axis=1) / 100"),
]


def run_peak_cases():
    for name, setup, kavrel_work, other_work, *file in PEAK_CASES:
        if not wanted(name):
            continue
        if file:
            path = bulk_file(file[0])
            setup, kavrel_work, other_work = (w.replace("FILE", path) for w in (setup, kavrel_work, other_work))
        try:
            base = peak_megabytes(setup, "")
            k = peak_megabytes(setup, kavrel_work) - base
            o = peak_megabytes(setup, other_work) - base
        except RuntimeError as e:
            print(f"{name:<32} failed: {e}")
            continue
        print(f"{name:<32} kavrel {k:8.0f} MB   other {o:8.0f} MB   ratio {k / max(o, 1):6.2f}", flush=True)


# ---- Data formats: •csv of 52 MB (900k rows × 8 columns) and 306 MB (10^7 rows × 4 columns) against pandas and
# pyarrow on one thread, •xml of 55 MB against xml.etree and lxml, •json and •json⁻¹ of 56 MB of records against
# json and orjson (the C++ side: bench_formats.cpp) ----
# The documents are written once, to files that every group and the peak rows below read.

BULK_FILES = {}


def bulk_file_root():
    """The directory the generated documents are written to, made the first time it is asked for."""
    if "root" not in BULK_FILES:
        import atexit
        import shutil
        import tempfile

        root = tempfile.mkdtemp(prefix="kavrel-bulk-")
        atexit.register(shutil.rmtree, root, True)
        BULK_FILES["root"] = root
    return BULK_FILES["root"]


def bulk_file(name):
    """The path of one of the generated documents, written the first time it is asked for."""
    if name in BULK_FILES:
        return BULK_FILES[name]
    import json
    import random

    path = os.path.join(bulk_file_root(), name)
    rng = random.Random(name)
    with open(path, "w", encoding="utf-8", newline="") as f:
        if name == "table8.csv":
            cities = ["Zürich", "Bern", "Genève", "Basel", "Lausanne", "Luzern", "Lugano", "Biel", "Thun", "Chur"]
            f.write("id,price,qty,ratio,city,name,code,day\n")
            for i in range(900_000):
                f.write(f"{i},{rng.uniform(0, 5000):.2f},{rng.randrange(1, 100)},{rng.random():.6f},"
                        f"{rng.choice(cities)},user{rng.randrange(10**6)},C{rng.randrange(100)},"
                        f"2024-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}\n")
        elif name == "table4.csv":
            cities = ["Oslo", "Rome", "Paris", "Lima", "Kyiv", "Riga", "Baku", "Doha"]
            f.write("id,x,name,city\n")
            for start in range(0, 10_000_000, 100_000):
                f.write("".join(f"{i},{rng.uniform(0, 1000):.4f},n{rng.randrange(10**7)},{rng.choice(cities)}\n"
                                for i in range(start, start + 100_000)))
        elif name == "texts2.csv":
            # Names drawn from a million, 865k of them distinct, beside a column of eight.
            pool = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(4, 11)))
                    for _ in range(1_000_000)]
            few = ["alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"]
            f.write("id,name,few\n")
            f.write("".join(f"{i},{rng.choice(pool)},{rng.choice(few)}\n" for i in range(2_000_000)))
        elif name == "table6.csv":
            # Dates, texts with commas (quoted), floats and integers, as a ledger exports them.
            names = ["Smith, John", "Doe, Jane", "Müller, Anna", "Rossi, Marco", "Dupont, Léa", "Kim, Min"]
            notes = ["paid", "due, reminded", "open", "closed, late", "on hold"]
            f.write("date,name,amount,qty,note,id\n")
            for i in range(600_000):
                f.write(f"2024-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d},\"{rng.choice(names)}\","
                        f"{rng.uniform(0, 10000):.2f},{rng.randrange(1000)},\"{rng.choice(notes)}\",{i}\n")
        elif name == "feed.xml":
            # 150k entries of elements that each hold one text: the shape of a feed or an export.
            parts = ["<feed>"]
            for i in range(150_000):
                parts.append(f"<entry><title>Title {rng.randrange(10**6)}</title><author>A{rng.randrange(100)}</author>"
                             f"<date>2024-01-{rng.randrange(1, 29):02d}</date><summary>some words here {i}</summary>"
                             "</entry>")
            parts.append("</feed>")
            f.write("".join(parts))
        elif name == "items.xml":
            parts, size = ["<root>"], 6
            while size < 55_000_000:
                part = f'<item id="{rng.randrange(10**6)}" kind="k&amp;d"><name>n {rng.random()}</name><v/></item>'
                parts.append(part)
                size += len(part)
            parts.append("</root>")
            f.write("".join(parts))
        elif name == "records.json":
            records, size = [], 0
            while size < 56_000_000:
                rec = {"id": rng.randrange(10**9), "x": rng.random(), "tags": ["a", "bé"], "ok": True,
                       "name": f"item {rng.randrange(10**6)}", "v": [rng.random() for _ in range(4)]}
                records.append(rec)
                size += len(json.dumps(rec, separators=(",", ":"), ensure_ascii=False)) + 1
            f.write(json.dumps(records, separators=(",", ":"), ensure_ascii=False))
    BULK_FILES[name] = path
    return path


def add_format_cases():
    names = ("csv 52MB 900k×8 pandas", "csv 52MB 900k×8 pyarrow 1 thread", "csv 1e7×4 pandas",
             "csv 1e7×4 pyarrow 1 thread", "csv 52MB 900k×8 pandas, texts made", "csv 1e7×4 pandas, texts made",
             "csv 600k×6 quoted pandas", "csv 600k×6 quoted pyarrow 1 thread", "csv 600k×6 quoted pandas, texts made",
             "csv 52MB 900k×8 pandas, texts counted", "csv 1e7×4 pandas, texts counted",
             "csv 600k×6 quoted pandas, texts counted",
             "xml 55MB xml.etree", "xml 55MB lxml", "json 56MB json.loads",
             "json 56MB orjson.loads", "json⁻¹ 56MB orjson.dumps")
    if not any(wanted(name) for name in names):
        return
    import json
    import xml.etree.ElementTree as ET

    import lxml.etree
    import orjson
    import pandas
    import pyarrow
    import pyarrow.csv

    pyarrow.set_cpu_count(1)
    pyarrow.set_io_thread_count(1)
    session = _core._Session()

    def ok(code):
        r = session.eval(code=code)
        return f"kavrel error: {r['error']['message']}" if r["error"] is not None else None

    def value(code):
        r = session.eval(code=code)
        assert r["error"] is None, r["error"]
        return r["value"]

    for file, size in (("table8.csv", "52MB 900k×8"), ("table4.csv", "1e7×4"), ("table6.csv", "600k×6 quoted")):
        others = ("pandas", "pyarrow 1 thread", "pandas, texts made", "pandas, texts counted")
        if not any(wanted(f"csv {size} {other}") for other in others):
            continue
        path = bulk_file(file)
        code = f'r←•csv ["binary":1] •nget "{path}" ⋄ 0'
        # A column of texts makes its vectors when its items are first read: here the first row of every
        # column is taken, then every text of every column is counted, beside pandas counting its texts.
        made = f'r←•csv ["binary":1] •nget "{path}" ⋄ t←1↑¨r ⋄ 0'
        counted = f'r←•csv ["binary":1] •nget "{path}" ⋄ n←≢¨¨r ⋄ 0'

        def pandas_counted(path=path):
            frame = pandas.read_csv(path)
            return [frame[c].str.len() if pandas.api.types.is_string_dtype(frame[c]) else frame[c] for c in frame]

        def check(path=path, code=code):
            # Every column as pandas reads it: the numbers by their sums, the texts at a thousand rows.
            why = ok(code)
            if why:
                return why
            frame = pandas.read_csv(path)
            rows = numpy.random.default_rng(1).integers(0, len(frame), 1000)
            at = " ".join(map(str, rows))
            for column in frame.columns:
                if value(f"≢r.{column}").parts()["atom"] != len(frame):
                    return f"column {column} differs"
                if not pandas.api.types.is_numeric_dtype(frame[column]):
                    got = value(f"(⊂{at})⌷r.{column}").parts()["data"]
                    if ["".join(t["data"]) for t in got] != list(frame[column].iloc[rows]):
                        return f"column {column} differs"
                elif not numpy.isclose(value(f"+/r.{column}").parts()["atom"], frame[column].sum(), rtol=1e-12):
                    return f"column {column} differs"
            return None

        options = pyarrow.csv.ReadOptions(use_threads=False)
        add_checked_cases([
            (f"csv {size} pandas", lambda code=code: session.eval(code=code), lambda path=path: pandas.read_csv(path),
             check),
            (f"csv {size} pyarrow 1 thread", lambda code=code: session.eval(code=code),
             lambda path=path: pyarrow.csv.read_csv(path, read_options=options), check),
            (f"csv {size} pandas, texts made", lambda made=made: session.eval(code=made),
             lambda path=path: pandas.read_csv(path), check),
            (f"csv {size} pandas, texts counted", lambda counted=counted: session.eval(code=counted), pandas_counted,
             check),
        ])
        SAMPLES.update({f"csv {size} {other}": 3 for other in others})

    if any(wanted(n) for n in names[12:14]):
        path = bulk_file("items.xml")
        with open(path, encoding="utf-8") as f:
            xml_text = f.read()
        xml_bytes = xml_text.encode()
        assert ok(f'xb←["binary":1] •nget "{path}"') is None

        def xml_check():
            why = ok("r←•xml xb ⋄ n←≢r.children ⋄ 0")
            if why:
                return why
            root = ET.fromstring(xml_text)
            first = value("(↑r.children).attrs.id")
            if value("n").parts()["atom"] != len(root) or "".join(first.parts()["data"]) != root[0].get("id"):
                return "trees differ"
            return None

        add_checked_cases([
            ("xml 55MB xml.etree", lambda: session.eval(code="r←•xml xb ⋄ 0"), lambda: ET.fromstring(xml_text),
             xml_check),
            ("xml 55MB lxml", lambda: session.eval(code="r←•xml xb ⋄ 0"), lambda: lxml.etree.fromstring(xml_bytes),
             xml_check),
        ])
        SAMPLES.update({"xml 55MB xml.etree": 3, "xml 55MB lxml": 3})

    if any(wanted(n) for n in names[14:]):
        path = bulk_file("records.json")
        with open(path, encoding="utf-8") as f:
            json_text = f.read()
        records = json.loads(json_text)
        assert ok(f'jb←["binary":1] •nget "{path}" ⋄ jv←•json jb') is None

        def read_check():
            why = ok("r←•json jb ⋄ 0")
            if why:
                return why
            last = value("↑⌽r").parts()
            same = value("≢r").parts()["atom"] == len(records) and last["axis_keys"][0] == list(records[-1])
            return None if same else "records differ"

        def write_check():
            # Through a file: the text is larger than the value protocol takes.
            written = os.path.join(BULK_FILES["root"], "written.json")
            why = ok(f'["path":"{written}" "overwrite":1] •nput •json⁻¹ jv')
            if why:
                return why
            with open(written, encoding="utf-8") as f:
                return None if json.load(f) == records else "texts differ"

        add_checked_cases([
            ("json 56MB json.loads", lambda: session.eval(code="r←•json jb ⋄ 0"), lambda: json.loads(json_text),
             read_check),
            ("json 56MB orjson.loads", lambda: session.eval(code="r←•json jb ⋄ 0"), lambda: orjson.loads(json_text),
             read_check),
            ("json⁻¹ 56MB orjson.dumps", lambda: session.eval(code="w←•json⁻¹ jv ⋄ 0"), lambda: orjson.dumps(records),
             write_check),
        ])
        SAMPLES.update({"json 56MB json.loads": 5, "json 56MB orjson.loads": 5, "json⁻¹ 56MB orjson.dumps": 5})


GROUPS.append(add_format_cases)


# ---- JSON as web services hand it out (bench/json_documents.py): a social-media search answer, an event
# catalogue and a map outline, read and written beside orjson and Python's json ----

WEB_DOCUMENTS = (("social.json", "social 0.6MB"), ("catalogue.json", "catalogue 1.7MB"), ("geo.json", "geo 2.1MB"))


def add_web_json_cases():
    sides = ("json.loads", "orjson.loads", "json.dumps", "orjson.dumps")
    names = [f"{'json⁻¹' if side.endswith('dumps') else 'json'} {label} {side}"
             for _, label in WEB_DOCUMENTS for side in sides]
    if not any(wanted(name) for name in names):
        return
    import json

    import orjson

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import json_documents

    session = _core._Session()
    for file, label in WEB_DOCUMENTS:
        if not any(wanted(n) for n in names if f" {label} " in n):
            continue
        text = json_documents.document_text(file)
        value = json.loads(text)
        path = os.path.join(bulk_file_root(), file)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        name = file.split(".")[0]
        r = session.eval(code=f'{name}b←["binary":1] •nget "{path}" ⋄ {name}v←•json {name}b ⋄ 0')
        assert r["error"] is None, r["error"]

        def read_check(name=name, value=value):
            r = session.eval(code=f"•json⁻¹ •json {name}b")
            if r["error"] is not None:
                return f"kavrel error: {r['error']['message']}"
            return None if json.loads("".join(r["value"].parts()["data"])) == value else "values differ"

        def write_check(name=name, value=value):
            r = session.eval(code=f"•json⁻¹ {name}v")
            if r["error"] is not None:
                return f"kavrel error: {r['error']['message']}"
            return None if json.loads("".join(r["value"].parts()["data"])) == value else "texts differ"

        read = lambda name=name: session.eval(code=f"r←•json {name}b ⋄ 0")  # noqa: E731
        write = lambda name=name: session.eval(code=f"w←•json⁻¹ {name}v ⋄ 0")  # noqa: E731
        add_checked_cases([
            (f"json {label} json.loads", read, lambda text=text: json.loads(text), read_check),
            (f"json {label} orjson.loads", read, lambda text=text: orjson.loads(text), read_check),
            (f"json⁻¹ {label} json.dumps", write,
             lambda value=value: json.dumps(value, ensure_ascii=False, separators=(",", ":")), write_check),
            (f"json⁻¹ {label} orjson.dumps", write, lambda value=value: orjson.dumps(value), write_check),
        ])


GROUPS.append(add_web_json_cases)


def run_cases():
    for name, kavrel_fn, numpy_fn in CASES:
        if not wanted(name):
            continue
        if name in CHECKS:
            why = CHECKS[name]()
            if why is not None:
                print(f"{name:<32} mismatch: {why}")
                continue
        sides = [kavrel_fn, numpy_fn]
        if name in BYTES_MOVED:
            # A copy of half the bytes reads and writes as many as the case moves.
            block = numpy.ones(BYTES_MOVED[name] // 2, dtype=numpy.uint8)
            sides.append(lambda b=block: numpy.copy(b))
        k, n, *c = side_by_side(sides, SAMPLES.get(name, 20) * int(os.environ.get("COMPARE_ROUNDS", "1")))
        line = f"{name:<32} kavrel {k * 1e6:10.1f} us   numpy {n * 1e6:10.1f} us   ratio {k / n:6.2f}"
        if c:
            line += f"   copy ratio {k / c[0]:6.2f}"
        print(line, flush=True)


for group in GROUPS:
    group()
    run_cases()
    CASES.clear()
    CHECKS.clear()
    BYTES_MOVED.clear()
    SAMPLES.clear()
    gc.collect()

run_peak_cases()
