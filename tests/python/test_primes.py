"""⍭ and ⨸ in both valences, and the functions behind their inverses, against sympy."""

import json

import numpy as np
import pytest
import sympy

from kavrel import _core


def kvr(n):
    return str(n).replace("-", "¯") + ("ₓ" if abs(n) >= 2**53 else "")


def value(code):
    r = _core._Session().eval(code=code)
    assert r["error"] is None, (code, r["error"] and r["error"]["message"])
    return r["value"]


def ints(code):
    return [int(x) for x in np.asarray(value(code)).ravel()]


def big(code):
    # Each number's decimal text, so that big integers come back whole.
    v = value(f"⍕¨,{code}")
    return [int("".join(p["data"]).replace("¯", "-").rstrip("ₓ")) for p in v.parts()["data"]]


def error(code):
    e = _core._Session().eval(code=code)["error"]
    return e and (e["kind"], e["message"])


LARGE = [2**61 - 1, 2**89 - 1, 2**89 + 1, 1099511627791 * 1099511627817, 2**64 - 59, 2**64 + 13, 10**30 + 57]


def test_prime_indices_against_sympy():
    idx = [0, 1, 7, 5, 0, 5, 999, 10000, 78497]
    assert ints(f"⍭{' '.join(map(str, idx))}") == [sympy.prime(i + 1) for i in idx]
    assert ints("⍭⍳8") == [2, 3, 5, 7, 11, 13, 17, 19]
    assert ints("⍭0") == [2]
    assert np.asarray(value("⍭2 2⍴5")).shape == (2, 2)


def test_selectors_against_sympy():
    ns = list(range(-3, 60)) + [7919, 104729, 1000003]
    src = " ".join(map(kvr, ns))
    assert [bool(b) for b in ints(f"1⍭{src}")] == [n >= 2 and sympy.isprime(n) for n in ns]
    assert ints(f"2⍭{src}") == [sympy.nextprime(n) for n in ns]
    pos = [n for n in ns if n > 2]
    assert ints(f"¯2⍭{' '.join(map(kvr, pos))}") == [sympy.prevprime(n) for n in pos]
    nonneg = [n for n in ns if n >= 0]
    assert ints(f"3⍭{' '.join(map(kvr, nonneg))}") == [sympy.totient(n) if n else 0 for n in nonneg]


@pytest.mark.parametrize("n", LARGE)
def test_large_numbers_against_sympy(n):
    assert bool(ints(f"1⍭{kvr(n)}")[0]) == sympy.isprime(n)
    assert big(f"⨸{kvr(n)}") == [p for p, e in sorted(sympy.factorint(n).items()) for _ in range(e)]
    assert big(f"3⍭{kvr(n)}") == [sympy.totient(n)]
    assert big(f"2⍭{kvr(n)}") == [sympy.nextprime(n)]
    assert big(f"¯2⍭{kvr(n)}") == [sympy.prevprime(n)]


def test_semiprimes_of_two_forty_bit_primes():
    p, q = sympy.prevprime(2**40), sympy.nextprime(2**40)
    assert big(f"⨸{kvr(p * q)}") == [p, q]
    assert big(f"¯∞⨸{kvr(p * q * q)}") == [p, q, 1, 2]


def test_powers_of_large_primes():
    # Brent's walk alone needs about √p steps for these; the reference checker's deadline stands in for "at once".
    p, q = 2**61 - 1, 2**31 - 1
    for n, want in [(p * p, [p, p]), (p**3, [p] * 3), (q**3 * p**2, [q] * 3 + [p] * 2), ((p * q) ** 2, [q, q, p, p])]:
        case = json.dumps({"code": f"⨸{kvr(n)}", "expected_code": " ".join(f"{x}ₓ" for x in want)})
        assert json.loads(_core._check_reference(case, 10.0)) == {"status": "pass"}, n


def test_factor_forms():
    assert ints("⨸700") == [2, 2, 5, 5, 7]
    assert ints("2⨸700") == [2, 0]
    assert ints("∞⨸700") == [2, 0, 2, 1]
    assert np.asarray(value("¯2⨸700")).tolist() == [[5, 7], [2, 1]]
    assert np.asarray(value("¯∞⨸700")).tolist() == [[2, 5, 7], [2, 2, 1]]
    assert np.asarray(value("¯∞⨸1")).shape == (2, 0)
    assert np.asarray(value("0⨸700")).shape == (0,)
    assert np.asarray(value("⨸1")).shape == (0,)
    assert np.asarray(value("∞⨸1")).shape == (0,)
    assert np.asarray(value("⨸12 7")).tolist() == [[2, 2, 3], [7, 0, 0]]
    assert np.asarray(value("⨸0⍴1")).shape == (0, 0)
    counts = list(range(1, 40))
    assert np.asarray(value(f"∞⨸{' '.join(map(str, counts))}")).shape[0] == len(counts)


MESSAGES = [
    ("¯2⍭2", "DOMAIN", "no prime below this argument"),
    ("¯2⍭¯1", "DOMAIN", "expected a nonnegative integer"),
    ("4⍭5", "DOMAIN", "unknown prime selector"),
    ("1.5⍭5", "DOMAIN", "prime selector must be integral"),
    # Whole numbers past 64 bits keep the text, with the kind LIMIT.
    ("1e300⍭5", "LIMIT", "prime selector must be integral"),
    ("(2*70ₓ)⍭5", "LIMIT", "prime selector must be integral"),
    ("1e300⨸700", "LIMIT", "factor count must be integral or infinite"),
    ("⨸0", "DOMAIN", "factorisation requires positive integers"),
    ("⨸¯4", "DOMAIN", "factorisation requires positive integers"),
    ("⨸2.5", "DOMAIN", "number theory requires integers"),
    ("⨸'a'", "DOMAIN", "number theory requires numeric arguments"),
    ("'a'⍭5", "DOMAIN", "number theory requires numeric arguments"),
    ("1.5⨸700", "DOMAIN", "factor count must be integral or infinite"),
    ("2 3⍭5 6 7", "LENGTH", "number theory frames must agree"),
    ("⍭¯1", "DOMAIN", "prime indices must be nonnegative integers"),
    ("⍭2.5", "DOMAIN", "prime indices must be nonnegative integers"),
    ("⍭340282366920938463463374607431768211297ₓ", "LIMIT", "prime indices must be nonnegative integers"),
    ("⍭1e300", "LIMIT", "prime indices must be nonnegative integers"),
    ("⍭2ₓ*64ₓ", "LIMIT", "prime indices must be nonnegative integers"),
    ("⍭1e30", "LIMIT", "prime indices must be nonnegative integers"),
    ("⍭'a'", "DOMAIN", "number theory requires numeric arguments"),
]


@pytest.mark.parametrize("code, kind, message", MESSAGES)
def test_messages(code, kind, message):
    assert error(code) == (kind, message)


def test_exact_results_and_booleans():
    assert np.asarray(value("1⍭¯1 0 1 2 3 4")).dtype == np.bool_
    assert ints("1⍭¯1 0 1 2 3 4") == [0, 0, 0, 1, 1, 0]
    assert ints("2⍭1 2 3 4 5") == [2, 3, 5, 5, 7]
    assert ints("2⍭¯7") == [2]
    assert ints("¯2⍭3 4 5 6") == [2, 3, 3, 5]
    assert ints("3⍭1 2 3 4 5 6") == [1, 1, 2, 2, 4, 2]
    assert ints("3⍭700") == [240]
    assert ints("3⍭0") == [0]
    assert np.asarray(value("⍭⍳8")).dtype.kind in "iu"
    # Empty results take the cell shape and type of the argument 1.
    assert np.asarray(value("1⍭⍬")).dtype == np.bool_
    assert np.asarray(value("¯∞⨸⍬")).shape == (0, 2, 0)
