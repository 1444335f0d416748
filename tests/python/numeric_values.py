"""KVR literals of numpy and fraction values, and the values and errors that code gives back."""

from fractions import Fraction

import numpy as np

from kavrel import _core


def num(x):
    if isinstance(x, (complex, np.complexfloating)):
        return f"{num(x.real)}j{num(x.imag)}"
    if isinstance(x, Fraction):
        return f"{num(x.numerator)}ₓ" if x.denominator == 1 else f"{num(x.numerator)}ᵣ{x.denominator}"
    if not isinstance(x, int) and np.isinf(x):
        return "¯∞" if x < 0 else "∞"
    return repr(x if isinstance(x, int) else float(x)).replace("e+", "e").replace("-", "¯")


def lit(a):
    a = np.asarray(a, dtype=object)
    items = " ".join(num(x) for x in a.ravel())
    return f"({' '.join(map(str, a.shape))}⍴{items})"


def vec(xs):
    # A vector literal, one item included.
    return f"(,{num(xs[0])})" if len(xs) == 1 else "(" + " ".join(num(x) for x in xs) + ")"


def run(code):
    return _core._Session().eval(code=code)


def value_parts(code):
    r = run(code)
    assert r["error"] is None, (code, r["error"] and r["error"]["message"])
    return r["value"].parts()


def value(code):
    parts = value_parts(code)
    if "atom" in parts:
        return np.asarray(parts["atom"])
    return np.array(parts["data"]).reshape(parts["shape"])


def error(code):
    e = run(code)["error"]
    return e and (e["kind"], e["message"])


def fractions(code):
    # Each entry's exact text: integers as n, rationals as nᵣd.
    out = []
    for part in run(f"⍕¨,{code}")["value"].parts()["data"]:
        t = "".join(part["data"]).replace("¯", "-").replace("ₓ", "")
        n, _, d = t.partition("ᵣ")
        out.append(Fraction(int(n), int(d or 1)))
    return out


def exact(code):
    # The entries as fractions; a float or complex entry fails: the result was not exact.
    parts = value_parts(code)
    out = []
    for x in [parts["atom"]] if "atom" in parts else parts["data"]:
        assert isinstance(x, (int, tuple)), f"{code}: {x!r} is not exact"
        out.append(Fraction(*x) if isinstance(x, tuple) else Fraction(x))
    return out
