"""Times every everyday kernel on 10^6 elements of each store kind beside its nearest NumPy, pandas or Python
equivalent, and prints one table of ratios (Kavrel's time ÷ the other's; below 1 Kavrel is faster).

sweep.py [TEXT...]: only the rows whose names hold one of the texts. SWEEP_SAMPLES=N takes N samples a side
(5 by default). Not run by CI: a whole sweep takes some minutes.

Cells: a ratio; "-" where the row has no meaning for the kind; "err" where Kavrel refuses the arguments (the
reason is listed under the table); "slow" where a call ran past its time limit (SWEEP_LIMIT seconds, 20).
Where NumPy gives a view (a reversal, a take), the view is copied, and a Kavrel value that defers its work (a
grade, windows) is made whole by reading its store, so that both sides make the whole result.
"""

import os
import sys
import tempfile
import timeit

# One thread for NumPy's BLAS, as Kavrel's dense library runs, set before anything loads it.
for threads in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[threads] = "1"

try:
    from kavrel import _core
except ImportError:
    print("sweep: kavrel._core is not built yet; nothing to sweep")
    sys.exit(0)

import numpy
import pandas
import scipy.special

N = int(os.environ.get("SWEEP_N", "1000000"))
SAMPLES = int(os.environ.get("SWEEP_SAMPLES", "5"))
LIMIT = float(os.environ.get("SWEEP_LIMIT", "20"))
FILTERS = sys.argv[1:]
KINDS = ["bool", "u8", "i16", "i32", "i64", "f64", "wf64", "c128", "char", "text"]
NUMERIC = KINDS[:8]
REAL = KINDS[:7]
INTEGER = KINDS[:5]

session = _core._Session()


def value(code, **bindings):
    r = session.eval(code=code, bindings=list(bindings.items()))
    assert r["error"] is None, (code, r["error"])
    return r["value"]


def numeric(v):
    return _core._Array.numeric(shape=list(v.shape), boolean=v.dtype == numpy.bool_, data=v)


def data():
    """Two vectors a kind (the second small, so that powers and binomials stay finite) and a scalar, each on both
    sides: (kavrel x, kavrel y, kavrel scalar, python x, python y, python scalar)."""
    rng = numpy.random.default_rng(2026)
    made = {}
    ints = {"bool": (numpy.bool_, 0, 2, 1), "u8": (numpy.uint8, 1, 201, 7), "i16": (numpy.int16, 1, 30_001, 300),
            "i32": (numpy.int32, 1, 1_000_001, 1000), "i64": (numpy.int64, 1, 1 << 40, 1000)}
    for kind, (dtype, lo, hi, s) in ints.items():
        x = rng.integers(lo, hi, N).astype(dtype)
        y = rng.integers(0 if kind == "bool" else 1, 2 if kind == "bool" else 8, N).astype(dtype)
        ks = value("1=1") if kind == "bool" else value(f"{s}ₓ")
        made[kind] = (numeric(x), numeric(y), ks, x, y, dtype(s))
    x, y = rng.uniform(0.5, 100.0, N), rng.uniform(0.5, 2.0, N)
    made["f64"] = (numeric(x), numeric(y), value("2.5"), x, y, numpy.float64(2.5))
    x, y = rng.integers(1, 1001, N).astype(numpy.float64), rng.integers(1, 4, N).astype(numpy.float64)
    made["wf64"] = (numeric(x), numeric(y), value("3.0"), x, y, numpy.float64(3.0))
    re, im, re2, im2 = (rng.uniform(0.5, 2.0, N) for _ in range(4))
    i = value("0j1")

    def complex_of(a, b):
        return value("a+i×b", a=numeric(a), b=numeric(b), i=i)

    made["c128"] = (complex_of(re, im), complex_of(re2, im2), value("1j2"), re + 1j * im, re2 + 1j * im2,
                    numpy.complex128(1 + 2j))
    letters = numpy.frombuffer(b"abcdefghijklmnopqrstuvwxyz", dtype=numpy.uint8)
    cx, cy = letters[rng.integers(0, 26, N)], letters[rng.integers(0, 26, N)]
    ucs = value("•ucs")
    kx = session.call(ucs, [numeric(cx.astype(numpy.int32))])["value"]
    ky = session.call(ucs, [numeric(cy.astype(numpy.int32))])["value"]
    made["char"] = (kx, ky, value("'m'"), cx.view("S1").astype("U1"), cy.view("S1").astype("U1"), "m")
    # Texts as a CSV column gives them: one packed list, 3 to 8 letters each, from 200k distinct.
    pool = ["".join(chr(97 + c) for c in rng.integers(0, 26, n)) for n in rng.integers(3, 9, 200_000)]
    tx = [pool[j] for j in rng.integers(0, len(pool), N)]
    ty = [pool[j] for j in rng.integers(0, len(pool), N)]
    with tempfile.TemporaryDirectory() as folder:
        columns = []
        for i, texts in enumerate((tx, ty)):
            path = os.path.join(folder, f"{i}.csv")
            with open(path, "w", encoding="utf-8") as f:
                f.write("t\n" + "\n".join(texts) + "\n")
            columns.append(value(f'(•csv •nget "{path}").t'))
    made["text"] = (columns[0], columns[1], value('"m"'), tx, ty, "m")
    return made


def floats(x):
    """An integer or Boolean vector as the doubles a float-valued function of Kavrel computes on: NumPy would take
    u8 to float16 and i16 to float32, less work for results that are not the same numbers."""
    return x.astype(numpy.float64) if isinstance(x, numpy.ndarray) and x.dtype.kind in "biu" else x


def exp(x):
    return numpy.exp(floats(x))


def log(x):
    return numpy.log(floats(x))


def sqrt(x):
    return numpy.sqrt(floats(x))


# Rows: (name, kinds, kavrel code over x, y and s, python callable over x, y and s, what the other side is).
# In the code, x and y are the two vectors and s the scalar; vv rows pair x with y, sv rows s with x.
def scalar_rows():
    monadic = [
        ("+", "conjugate", NUMERIC, numpy.conjugate),
        ("-", "negate", NUMERIC, numpy.negative),
        ("×", "sign", NUMERIC, numpy.sign),
        ("÷", "reciprocal", NUMERIC, lambda x: numpy.reciprocal(floats(x))),
        ("|", "magnitude", NUMERIC, numpy.abs),
        ("⌊", "floor", REAL, numpy.floor),
        ("⌈", "ceiling", REAL, numpy.ceil),
        ("*", "exponential", NUMERIC, exp),
        ("⍟", "logarithm", NUMERIC, log),
        ("√", "sqrt", NUMERIC, sqrt),
        ("π", "pi-times", NUMERIC, lambda x: numpy.pi * x),
        # On the small vector: the factorial of an exact 10^6 has millions of digits.
        ("!", "factorial", REAL, lambda x: scipy.special.gamma(x + 1.0)),
        ("○", "cis", REAL, lambda x: numpy.exp(1j * x)),
        ("~", "not", ["bool"], numpy.logical_not),
        ("≤", "decrement", NUMERIC, lambda x: x - 1),
        ("≥", "increment", NUMERIC, lambda x: x + 1),
        ("⍲", "square", NUMERIC, lambda x: x * x),
        ("⍱", "double", NUMERIC, lambda x: x + x),
    ]
    for glyph, name, kinds, fn in monadic:
        other = fn.__name__ if fn.__name__ != "<lambda>" else "NumPy"
        if glyph == "!":
            yield (f"{glyph} {name}", kinds, f"{glyph}y", lambda x, y, s, fn=fn: fn(y), other)
            continue
        yield (f"{glyph} {name}", kinds, f"{glyph}x", lambda x, y, s, fn=fn: fn(x), other)
    residue = lambda x, y: numpy.mod(y, x)  # noqa: E731 (KVR's residue takes the divisor first)
    dyadic = [
        ("+", "plus", NUMERIC, numpy.add),
        ("-", "minus", NUMERIC, numpy.subtract),
        ("×", "times", NUMERIC, numpy.multiply),
        ("÷", "divide", NUMERIC, numpy.divide),
        ("|", "residue", REAL, residue),
        ("⌊", "min", REAL + ["char"], numpy.minimum),
        ("⌈", "max", REAL + ["char"], numpy.maximum),
        ("*", "power", NUMERIC, lambda x, y: numpy.power(x.astype(float) if x.dtype.kind in "biu" else x, y)),
        ("⍟", "log", NUMERIC, lambda x, y: log(y) / log(x)),
        ("!", "binomial", REAL, lambda x, y: scipy.special.binom(floats(y), floats(x))),
        ("∧", "lcm", INTEGER + ["wf64"], lambda x, y: numpy.lcm(x, y) if x.dtype.kind in "iu" else
         (numpy.logical_and(x, y) if x.dtype == bool else numpy.lcm(x.astype(numpy.int64), y.astype(numpy.int64)))),
        ("∨", "gcd", INTEGER + ["wf64"], lambda x, y: numpy.gcd(x, y) if x.dtype.kind in "iu" else
         (numpy.logical_or(x, y) if x.dtype == bool else numpy.gcd(x.astype(numpy.int64), y.astype(numpy.int64)))),
        ("⍲", "nand", ["bool"], lambda x, y: ~(x & y)),
        ("⍱", "nor", ["bool"], lambda x, y: ~(x | y)),
        ("<", "less", REAL + ["char"], numpy.less),
        ("≤", "less-equal", REAL + ["char"], numpy.less_equal),
        ("=", "equal", NUMERIC + ["char"], numpy.equal),
        ("≥", "greater-equal", REAL + ["char"], numpy.greater_equal),
        (">", "greater", REAL + ["char"], numpy.greater),
        ("≠", "not-equal", NUMERIC + ["char"], numpy.not_equal),
    ]
    for glyph, name, kinds, fn in dyadic:
        other = fn.__name__ if fn.__name__ != "<lambda>" else "NumPy"
        if glyph == "*":
            # Exact integers never overflow: a power of a large scalar has as many digits as the vector is long.
            yield (f"x{glyph}y {name} vv", kinds, "x*y", lambda x, y, s, fn=fn: fn(x, y), other)
            yield (f"x{glyph}2 {name} vs", kinds, "x*2", lambda x, y, s, fn=fn: fn(x, 2), other)
            continue
        if glyph == "!":
            yield (f"y{glyph}x {name} vv", kinds, "y!x", lambda x, y, s, fn=fn: fn(y, x), other)
            yield (f"2{glyph}x {name} sv", kinds, "2!x", lambda x, y, s, fn=fn: fn(2, x), other)
            continue
        yield (f"x{glyph}y {name} vv", kinds, f"x{glyph}y", lambda x, y, s, fn=fn: fn(x, y), other)
        yield (f"s{glyph}x {name} sv", kinds, f"s{glyph}x", lambda x, y, s, fn=fn: fn(s, x), other)


def copied(v):
    return v.copy()


def structural_rows():
    arrays = NUMERIC + ["char"]
    everything = KINDS
    half = N // 2
    yield ("⌽ reverse", everything, "⌽x", lambda x, y, s: x[::-1].copy() if isinstance(x, numpy.ndarray) else x[::-1],
           "x[::-1]")
    yield ("⌽ rotate", everything, "12345⌽x",
           lambda x, y, s: numpy.roll(x, -12345) if isinstance(x, numpy.ndarray) else x[12345:] + x[:12345], "roll")
    yield ("↑ take", everything, f"{half}↑x", lambda x, y, s: copied(x[:half]) if isinstance(x, numpy.ndarray)
           else x[:half], "x[:n]")
    yield ("↓ drop", everything, f"{half}↓x", lambda x, y, s: copied(x[half:]) if isinstance(x, numpy.ndarray)
           else x[half:], "x[n:]")
    yield (", catenate", everything, "x,y", lambda x, y, s: numpy.concatenate([x, y]) if isinstance(x, numpy.ndarray)
           else x + y, "concatenate")
    yield ("⍴ reshape", arrays, "1000 1000⍴x", lambda x, y, s: x.reshape(1000, 1000).copy(), "reshape")
    yield ("⍉ transpose", arrays, "⍉1000 1000⍴x", lambda x, y, s: x.reshape(1000, 1000).T.copy(), "T")
    yield ("⊖ reverse-first", arrays, "⊖1000 1000⍴x", lambda x, y, s: x.reshape(1000, 1000)[::-1].copy(), "flip")
    yield ("# compress", everything, "m#x", lambda x, y, s: x[MASK] if isinstance(x, numpy.ndarray)
           else [t for t, b in zip(x, MASK) if b], "x[mask]")
    yield ("# replicate", arrays, "c#x", lambda x, y, s: numpy.repeat(x, COUNTS), "repeat")
    yield ("⌷ index", everything, "(⊂p)⌷x", lambda x, y, s: x[POSITIONS] if isinstance(x, numpy.ndarray)
           else [x[i] for i in POSITIONS], "x[p]")
    yield (".[] select", everything, "x.[p]", lambda x, y, s: x[POSITIONS] if isinstance(x, numpy.ndarray)
           else [x[i] for i in POSITIONS], "x[p]")
    yield ("↕ windows", arrays, "3↕x", lambda x, y, s: numpy.lib.stride_tricks.sliding_window_view(x, 3).copy(),
           "sliding_window_view")
    yield ("⍸ where", ["bool"], "⍸x", lambda x, y, s: numpy.flatnonzero(x), "flatnonzero")
    yield ("⊤ encode", ["u8", "i16", "i32"], "(8⍴2)⊤x", lambda x, y, s: numpy.unpackbits(
        x.astype(numpy.uint8)[:, None], axis=1), "unpackbits")
    yield ("≡ match", everything, "x≡x", lambda x, y, s: numpy.array_equal(x, x) if isinstance(x, numpy.ndarray)
           else x == x, "array_equal")


def first_positions(x, y):
    """y⍳x as a pandas user writes it: the index lookup of y's first occurrences, ≢y where x is missing."""
    keys = pandas.Index(y)
    first = ~keys.duplicated()
    found = pandas.Index(numpy.asarray(y, dtype=object)[first] if not isinstance(y, numpy.ndarray) else y[first])
    at = found.get_indexer(x)
    return numpy.where(at >= 0, numpy.flatnonzero(first)[at], len(y))


def classes(y):
    codes, uniques = pandas.factorize(pandas.Series(y))
    return numpy.arange(len(uniques))[:, None] == codes[None, :]


def search_rows():
    everything = KINDS
    isin = lambda x, y: numpy.isin(x, y) if isinstance(x, numpy.ndarray) else pandas.Series(x).isin(y).to_numpy()  # noqa: E731
    yield ("⍳ index-of", everything, "y⍳x", lambda x, y, s: first_positions(x, y), "Index.get_indexer")
    yield ("∊ member", everything, "x∊y", lambda x, y, s: isin(x, y), "isin")
    yield ("∪ unique", everything, "∪x", lambda x, y, s: pandas.unique(pandas.Series(x)), "pd.unique")
    yield ("≠ unique-mask", everything, "≠x", lambda x, y, s: ~pandas.Series(x).duplicated().to_numpy(),
           "~duplicated")
    # Classification is a Boolean matrix of classes by cells: on 10^6 cells of few classes (the small vector).
    yield ("= classify", INTEGER + ["wf64", "char"], "=y", lambda x, y, s: classes(y), "factorize, then a Boolean table")
    yield ("∩ intersection", everything, "x∩y", lambda x, y, s: (x[isin(x, y)] if isinstance(x, numpy.ndarray) else
           [t for t, b in zip(x, isin(x, y)) if b]), "x[isin]")
    yield ("~ without", everything, "x~y", lambda x, y, s: (x[~isin(x, y)] if isinstance(x, numpy.ndarray) else
           [t for t, b in zip(x, isin(x, y)) if not b]), "x[~isin]")
    yield ("⍋ grade-up", everything, "⍋x", lambda x, y, s: numpy.argsort(x, kind="stable") if isinstance(
        x, numpy.ndarray) else sorted(range(len(x)), key=x.__getitem__), "argsort/sorted")
    yield ("⍒ grade-down", everything, "⍒x", lambda x, y, s: numpy.argsort(x[::-1], kind="stable")
           if isinstance(x, numpy.ndarray) else sorted(range(len(x)), key=x.__getitem__, reverse=True),
           "argsort/sorted")
    yield ("sort (⊂⍋x)⌷x", everything, "(⊂⍋x)⌷x", lambda x, y, s: numpy.sort(x, kind="stable") if isinstance(
        x, numpy.ndarray) else sorted(x), "sort/sorted")
    yield ("⍸ interval-index", REAL + ["char"], "((⊂⍋y)⌷y)⍸x", lambda x, y, s: numpy.searchsorted(numpy.sort(y), x, "right"),
           "sort+searchsorted")


def fold_rows():
    folds = [
        ("+/", NUMERIC, lambda x: numpy.add.reduce(x.astype(numpy.int64) if x.dtype.kind in "biu" else x), "sum"),
        ("×/", REAL, lambda x: numpy.multiply.reduce(x.astype(float)), "prod"),
        ("⌈/", REAL + ["char"], lambda x: numpy.max(x), "max"),
        ("⌊/", REAL + ["char"], lambda x: numpy.min(x), "min"),
        ("∧/", ["bool"], numpy.all, "all"),
        ("∨/", ["bool"], numpy.any, "any"),
        ("-/", REAL, lambda x: numpy.add.reduce(x[::2].astype(float)) - numpy.add.reduce(x[1::2].astype(float)),
         "alternating sums"),
        ("=/", ["bool"], lambda x: numpy.logical_xor.reduce(~x), "xor reduce"),
    ]
    for code, kinds, fn, other in folds:
        yield (f"{code} reduce", kinds, f"{code}x", lambda x, y, s, fn=fn: fn(x), other)
    scans = [
        ("+\\", REAL, lambda x: numpy.cumsum(x.astype(numpy.int64) if x.dtype.kind in "biu" else x), "cumsum"),
        ("×\\", ["f64", "wf64"], numpy.cumprod, "cumprod"),
        ("⌈\\", REAL, numpy.maximum.accumulate, "maximum.accumulate"),
        ("⌊\\", REAL, numpy.minimum.accumulate, "minimum.accumulate"),
        ("∨\\", ["bool"], numpy.logical_or.accumulate, "logical_or.accumulate"),
        ("≠\\", ["bool"], numpy.logical_xor.accumulate, "logical_xor.accumulate"),
    ]
    for code, kinds, fn, other in scans:
        yield (f"{code} scan", kinds, f"{code}x", lambda x, y, s, fn=fn: fn(x), other)
    yield ("+/ 1000 1000⍴x rows", ["f64", "i32"], "+/1000 1000⍴x", lambda x, y, s: x.reshape(1000, 1000).sum(1),
           "sum(1)")
    yield ("+⌿ 1000 1000⍴x columns", ["f64", "i32"], "+⌿1000 1000⍴x", lambda x, y, s: x.reshape(1000, 1000).sum(0),
           "sum(0)")


def best_of(fns):
    """Each callable's best time a call, from samples of about 10 ms taken in turn."""
    numbers = []
    for fn in fns:
        t = timeit.timeit(fn, number=1)
        numbers.append(max(1, int(0.01 / t)) if t > 0 else 1000)
    bests = [float("inf")] * len(fns)
    for _ in range(SAMPLES):
        for i, (fn, number) in enumerate(zip(fns, numbers)):
            bests[i] = min(bests[i], timeit.timeit(fn, number=number) / number)
    return bests


def made_whole(v):
    """A value that defers its work (a grade, a view of windows) does it when its store is read. The buffer
    protocol lends the store as it lies (buffer() would copy it, a cost NumPy's side does not pay); a store of
    mixed items has no machine format and nothing deferred."""
    if isinstance(v, _core._Array):
        try:
            memoryview(v).release()
        except BufferError:
            pass


def main():
    numpy.seterr(all="ignore")
    made = data()
    global MASK, COUNTS, POSITIONS
    rng = numpy.random.default_rng(7)
    MASK = rng.integers(0, 2, N).astype(numpy.bool_)
    COUNTS = rng.integers(0, 3, N).astype(numpy.uint8)
    POSITIONS = rng.integers(0, N, N // 10)
    extra = {"m": numeric(MASK), "c": numeric(COUNTS), "p": numeric(POSITIONS.astype(numpy.int32))}
    rows = [r for group in (scalar_rows, structural_rows, search_rows, fold_rows) for r in group()]
    rows = [r for r in rows if not FILTERS or any(f in r[0] for f in FILTERS)]
    width = max(len(r[0]) for r in rows) + 1
    print(f"{'':<{width}}" + "".join(f"{k:>7}" for k in KINDS) + "   against", flush=True)
    refusals = []
    for name, kinds, code, python, other in rows:
        cells = []
        for kind in KINDS:
            if kind not in kinds:
                cells.append("-")
                continue
            kx, ky, ks, px, py, ps = made[kind]
            bindings = [("x", kx), ("y", ky), ("s", ks)] + list(extra.items())
            first = session.eval(code=code, bindings=bindings, timeout=LIMIT)
            if first["error"] is not None:
                if first["error"]["kind"] == "TIMEOUT":
                    cells.append("slow")
                else:
                    cells.append("err")
                    refusals.append(f"{name} {kind}: {first['error']['kind']} {first['error']['message']}")
                continue
            try:
                python(px, py, ps)
            except Exception as e:  # noqa: BLE001 (a row the other side cannot run is shown as such)
                cells.append("n/a")
                refusals.append(f"{name} {kind}: the other side fails: {e}")
                continue
            k, n = best_of([lambda: made_whole(session.eval(code=code, bindings=bindings)["value"]),
                            lambda: python(px, py, ps)])
            cells.append(f"{k / n:.2f}")
        print(f"{name:<{width}}" + "".join(f"{c:>7}" for c in cells) + f"   {other}", flush=True)
    if refusals:
        print("\nRefused or not comparable:")
        for r in refusals:
            print("  " + r)


if __name__ == "__main__":
    main()
