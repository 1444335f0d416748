"""⌻ and ⌻⁻¹ against Python's integers and fractions and numpy.roots."""

from fractions import Fraction

import numpy as np
import pytest

from numeric_values import error, exact, lit, num, value, vec

RNG = np.random.default_rng(11)


def horner(c, x):
    acc = Fraction(0)
    for k in reversed(c):
        acc = acc * x + k
    return acc


COEFFICIENTS = [Fraction(int(v), int(d)) for v, d in zip(RNG.integers(-9, 10, 6), RNG.integers(1, 4, 6))]
POINTS = [Fraction(int(v), 2) for v in RNG.integers(-7, 8, 5)]
ROOTS = [Fraction(int(v), 3) for v in RNG.integers(-6, 7, 4)]


def test_three_forms_evaluate_exactly():
    assert exact(f"{vec(COEFFICIENTS)}⌻{vec(POINTS)}") == [horner(COEFFICIENTS, x) for x in POINTS]
    factored = [Fraction(3, 2) * np.prod([x - r for r in ROOTS]) for x in POINTS]
    assert exact(f"[{num(Fraction(3, 2))};{vec(ROOTS)}]⌻{vec(POINTS)}") == factored
    # 2xy² − x³ + 1ᵣ3, at points (x, y).
    table = [[Fraction(v) for v in row] for row in ([2, 1, 2], [-1, 3, 0], [Fraction(1, 3), 0, 0])]
    points = list(zip(POINTS, reversed(POINTS)))
    want = [2 * x * y * y - x**3 + Fraction(1, 3) for x, y in points]
    pts = ";".join(vec(p) for p in points)
    assert exact(f"(⊂{lit(table)})⌻[{pts}]") == want


def test_exact_results_stay_exact_and_floats_stay_floats():
    assert isinstance(value("[1 2 3]ₓ⌻2ₓ").item(), int)
    assert isinstance(value("[1 2 3]⌻2").item(), float)
    assert isinstance(value("[0.0 0]⌻7").item(), float)
    assert isinstance(value("[0 0]ₓ⌻7").item(), int)


def test_inverse_expands_every_form():
    want = [Fraction(3, 2)]
    for r in ROOTS:
        shifted = [Fraction(0)] + want
        want = [s - r * w for s, w in zip(shifted, want + [Fraction(0)])]
    assert exact(f"⌻⁻¹[{num(Fraction(3, 2))};{vec(ROOTS)}]") == want
    assert exact(f"⌻⁻¹{vec(COEFFICIENTS)}") == COEFFICIENTS
    assert exact("⌻⁻¹⊂[2 3 ⋄ 1 0 ⋄ ¯2 3]ₓ") == [1, 0, 0, 0]
    # A stack of polynomials pads the shorter expansions with 0.
    assert value("⌻⁻¹2 2⍴[1ₓ;,2ₓ;1ₓ;2ₓ 3ₓ]").tolist() == [[-2, 1, 0], [6, -5, 1]]


@pytest.mark.parametrize("degree,complex_", [(1, False), (2, False), (5, False), (8, True), (30, False), (200, False),
                                             (120, True)])
def test_roots_against_numpy(degree, complex_):
    c = RNG.standard_normal(degree + 1)
    if complex_:
        c = c + 1j * RNG.standard_normal(degree + 1)
    got = value(f"1⊃⌻{lit(c)}")
    want = np.roots(c[::-1])
    np.testing.assert_allclose(np.sort_complex(got.astype(complex)), np.sort_complex(want), rtol=1e-7, atol=1e-9)
    np.testing.assert_allclose(value(f"0⊃⌻{lit(c)}"), c[-1])


def test_roots_of_exact_coefficients_and_trailing_zeros():
    got = value("1⊃⌻[6 ¯5 1 0 0]ₓ")
    assert got.dtype.kind == "f"
    np.testing.assert_allclose(sorted(got), [2, 3])
    assert exact("0⊃⌻[6 ¯5 1 0 0]ₓ") == [1]
    assert error("⌻(10ₓ*400ₓ),1ₓ") == ("DOMAIN", "value is outside floating-point range")


@pytest.mark.parametrize("code,want", [("0 0 ¯8 1", [0, 0, 8]), ("0 0 1", [0, 0]), ("0 ¯2 0 1", [-2**0.5, 0, 2**0.5])])
def test_roots_the_balancing_sets_apart(code, want):
    # Zero low coefficients leave rows of the companion matrix that balancing sets apart: those roots are
    # read off its diagonal, zeros without a sign.
    got = value(f"1⊃⌻{code}")
    np.testing.assert_allclose(sorted(got), want, atol=1e-12)
    assert not any(np.signbit(v) for v in got if v == 0)


def test_float_points_agree_with_one_point_at_a_time():
    # A float store of points takes the machine-float loop; a lone point the item road.
    c = [1.5, -0.0, 2.0**-30, 3.25, 0.0, 0.0]
    points = [0.0, -0.0, 1.0, -2.5, 1e300, float("inf"), float("-inf"), 7.0**0.5]
    together = value(f"{lit(c)}⌻{lit(points)},∞-∞")
    one_by_one = [value(f"{lit(c)}⌻{x}").item() for x in [num(x) for x in points] + ["∞-∞"]]
    np.testing.assert_array_equal(together, one_by_one)
    assert [np.signbit(v) for v in together] == [np.signbit(v) for v in one_by_one]
    np.testing.assert_array_equal(value(f"[0.0 0]⌻{lit(points)}"), np.zeros(len(points)))


def test_many_float_points_keep_each_points_order_of_operations():
    # Points are stepped through in runs; each point's result is still its own
    # Horner chain, so a partial last run or a run past a block's edge shows.
    c = list(RNG.standard_normal(9))
    for count in (1, 255, 257, 4097, 5000):
        points = list(RNG.standard_normal(count) * 3)
        want = []
        for x in points:
            acc = c[-1]
            for k in reversed(c[:-1]):
                acc = acc * x + k
            want.append(acc)
        np.testing.assert_array_equal(value(f"{lit(c)}⌻{lit(points)}"), want)
