"""∂ over a bound ⌻ against sympy's diff and hand-expanded polynomials."""

from fractions import Fraction

import numpy as np
import pytest
import sympy

from numeric_values import error, exact, num, value, value_parts, vec

RNG = np.random.default_rng(17)


X, Y = sympy.symbols("x y")


@pytest.mark.parametrize("order", [1, 2, 3])
def test_univariate_derivatives_against_sympy(order):
    c = [Fraction(int(v), 2) for v in RNG.integers(-9, 10, 6)]
    poly = sum(sympy.Rational(k.numerator, k.denominator) * X**i for i, k in enumerate(c))
    at = Fraction(5, 3)
    want = sympy.diff(poly, X, order).subs(X, sympy.Rational(5, 3))
    assert exact(f"f←{vec(c)}⌻ ⋄ f{'∂ ' * order}{num(at)}") == [Fraction(int(want.p), int(want.q))]


def test_gradient_of_a_table_and_its_cotangent():
    # 3x²y − y³ + x/2 + 2x⁻¹√y: fractional and negative exponents.
    table = "⊂[3 2 1 ⋄ ¯1 0 3 ⋄ 1ᵣ2 1 0 ⋄ 2 ¯1 1ᵣ2]ₓ"
    poly = 3 * X**2 * Y - Y**3 + X / 2 + 2 * X**-1 * sympy.sqrt(Y)

    def gradient(x, y):
        return [float(sympy.diff(poly, v).subs({X: x, Y: y})) for v in (X, Y)]

    np.testing.assert_allclose(value(f"f←({table})⌻ ⋄ ⊃f∂ ⊂[2 4]ₓ"), gradient(2, 4), rtol=1e-14)
    # Two points weighed by the cotangent 10 20.
    got = value(f"f←({table})⌻ ⋄ ⊃([10 20]ₓ f∂ [2 4;1 1]ₓ)")
    np.testing.assert_allclose(got, [[10 * g for g in gradient(2, 4)], [20 * g for g in gradient(1, 1)]], rtol=1e-14)


def test_derivative_cases():
    assert exact("f←[1 2 3]ₓ⌻ ⋄ f∂ 2ₓ") == [14]
    assert exact("f←[1 2 3]ₓ⌻ ⋄ f∂∂ 2ₓ") == [6]
    assert exact("f←[1 2 3]ₓ⌻ ⋄ [10 20]ₓ f∂ [1 2]ₓ") == [80, 280]
    assert exact("f←(⊂[1 2 0 ⋄ 1 0 2]ₓ)⌻ ⋄ ⊃f∂ ⊂[3 4]ₓ") == [6, 8]
    assert value("f←(⊂[1 2 0 ⋄ 1 0 2]ₓ)⌻ ⋄ ≡f∂ ⊂[3 4]ₓ").item() == 2
    assert exact("f←(⊂[1 2 0 ⋄ 1 0 2]ₓ)⌻ ⋄ f∂ 3ₓ") == [12]
    assert exact("f←[1ₓ;,3ₓ]⌻ ⋄ f∂ 0ₓ") == [1]
    assert exact("f←[1 ¯6 9]ₓ⌻ ⋄ f∂ 0ₓ") == [-6]
    assert exact("f←7ₓ⌻ ⋄ f∂ 5") == [0]
    assert np.isnan(value("f←[1 2 3]⌻ ⋄ f∂ ∞-∞").item())
    # A keyed cotangent pairs with the output by key; the result keeps X's keys.
    keyed = value_parts('f←[1 2 3]ₓ⌻ ⋄ ("a" "b":[10 20]ₓ) f∂ ("b" "a":[1 2]ₓ)')
    assert (keyed["data"], keyed["axis_keys"]) == ([160, 140], [["b", "a"]])
    assert error('f←[1 2 3]ₓ⌻ ⋄ ("a" "c":[10 20]ₓ) f∂ ("b" "a":[1 2]ₓ)') == (
        "LENGTH", "cotangent keys must match the output")


@pytest.mark.parametrize(
    "code,kind,message",
    [
        ("f←[1 2 ⋄ 3 4]ₓ⌻ ⋄ f∂ 1ₓ", "RANK", "monadic differentiation requires a unit output; supply a cotangent for a VJP"),
        ("f←(⊂[1 2 0 ⋄ 1 0 2]ₓ)⌻ ⋄ f∂ [1 2]ₓ", "RANK",
         "monadic differentiation requires a unit output; supply a cotangent for a VJP"),
        ("f←(⊂[1 2 0 ⋄ 1 0 2]ₓ)⌻ ⋄ [1 2 3]ₓ f∂ [1 2]ₓ", "LENGTH", "cotangent must have the output shape"),
        ("f←(⊂[1 2 0 ⋄ 1 0 2]ₓ)⌻ ⋄ f∂∂ [1 2]ₓ", "RANK",
         "monadic differentiation requires a unit output; supply a cotangent for a VJP"),
        ("f←[1 2 3]ₓ⌻ ⋄ [1 1]ₓ f∂∂ [1 2]ₓ", "RANK", "repeated differentiation currently requires unit input and output"),
        ("f←(⊂[1 2 0 ⋄ 1 0 2]ₓ)⌻ ⋄ f∂∂ ⊂[3 4]ₓ", "DOMAIN",
         "repeated differentiation currently requires a univariate polynomial"),
        ("f←[1 2 3]⌻ ⋄ f∂ ∞", "DOMAIN", "differentiation requires finite real values"),
        ("f←[1 2 3]⌻ ⋄ f∂ 0j1", "DOMAIN", "differentiation requires finite real values"),
        ("f←[1 2 3]⌻ ⋄ ∞ f∂ 1", "DOMAIN", "differentiation requires finite real values"),
        ("f←[1 2 3]⌻ ⋄ 'a' f∂ 1", "DOMAIN", "cotangent must have numeric elements"),
        ("f←[1 2 3]⌻ ⋄ f∂ 'a'", "DOMAIN", "polynomials require numeric values"),
        ("f←[1 2 3]⌻ ⋄ f∂ ⊂2 2⍴1", "RANK", "coordinates must be a unit or vector"),
        ("f←-∘⌻ ⋄ f∂ 1", "DOMAIN", "differentiation currently requires a bound polynomial evaluator"),
        ("f←[1 2 ⋄ 3 4]⌻ ⋄ [1 1 1] f∂ [1 2 3]", "LENGTH", "polynomial frames must agree"),
    ],
)
def test_derivative_errors(code, kind, message):
    assert error(code) == (kind, message)
