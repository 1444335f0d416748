"""⌹ against numpy.linalg (floats) and a Gauss–Jordan on fractions (exact)."""

import os
import signal
import warnings
from fractions import Fraction

import numpy as np
import pytest

from numeric_values import error, fractions, lit, num, value

EPS = 2.0**-52


def gauss_jordan(a, b):
    n, k = len(a), len(b[0])
    a = [row[:] for row in a]
    b = [row[:] for row in b]
    for j in range(n):
        p = next(i for i in range(j, n) if a[i][j] != 0)
        a[j], a[p], b[j], b[p] = a[p], a[j], b[p], b[j]
        piv = a[j][j]
        a[j] = [x / piv for x in a[j]]
        b[j] = [x / piv for x in b[j]]
        for i in range(n):
            if i != j and a[i][j]:
                f = a[i][j]
                a[i] = [x - f * y for x, y in zip(a[i], a[j])]
                b[i] = [x - f * y for x, y in zip(b[i], b[j])]
    return b


RNG = np.random.default_rng(7)


def random_matrix(r, c, complex_=False):
    m = RNG.standard_normal((r, c))
    return m + 1j * RNG.standard_normal((r, c)) if complex_ else m


@pytest.mark.parametrize("r,c,complex_", [(1, 1, False), (4, 4, False), (7, 7, True), (6, 3, False), (9, 4, True)])
def test_float_inverse_and_solution_against_numpy(r, c, complex_):
    y = random_matrix(r, c, complex_)
    x = random_matrix(r, 2, complex_)
    want_inverse = np.linalg.inv(y) if r == c else np.linalg.pinv(y)
    want_solution = np.linalg.solve(y, x) if r == c else np.linalg.lstsq(y, x, rcond=None)[0]
    got_inverse = value(f"⌹{lit(y)}")
    got_solution = value(f"{lit(x)}⌹{lit(y)}")
    assert got_inverse.shape == (c, r) and got_solution.shape == (c, 2)
    assert np.iscomplexobj(got_inverse) == complex_
    np.testing.assert_allclose(got_inverse, want_inverse, rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(got_solution, want_solution, rtol=1e-10, atol=1e-12)


def test_vector_arguments_give_vectors_and_scalars():
    y = random_matrix(5, 1)[:, 0]
    x = random_matrix(5, 1)[:, 0]
    np.testing.assert_allclose(value(f"⌹{lit(y)}"), np.linalg.pinv(y[:, None])[0], rtol=1e-12)
    assert value(f"{lit(x)}⌹{lit(y)}").shape == ()
    np.testing.assert_allclose(float(value(f"{lit(x)}⌹{lit(y)}")), x @ y / (y @ y), rtol=1e-12)
    m = random_matrix(5, 3)
    assert value(f"{lit(x)}⌹{lit(m)}").shape == (3,)


def test_complex_problem_with_real_answer_gives_floats():
    got = value("⌹[0j1 0 ⋄ 0 0j2]×0j1")
    assert not np.iscomplexobj(got)
    np.testing.assert_allclose(got, [[-1, 0], [0, -0.5]])


@pytest.mark.parametrize("t,deficient", [(3 * EPS, False), (2 * EPS, True), (1.5 * EPS, True)])
def test_lu_rank_threshold(t, deficient):
    # Pivots 1 and t; the threshold is n × 2⁻⁵² × the largest modulus (here 2 × 2⁻⁵²).
    code = f"⌹[1 0 ⋄ 0 {num(t)}]×{num(2.0**40)}"
    if deficient:
        assert error(code) == ("DOMAIN", "matrix is rank deficient")
    else:
        np.testing.assert_allclose(value(code), [[2.0**-40, 0], [0, 1 / t / 2.0**40]])


@pytest.mark.parametrize("t,deficient", [(4 * EPS, False), (2.5 * EPS, True), (EPS, True)])
def test_svd_rank_threshold(t, deficient):
    # Singular values 1 and t of a 3 × 2 matrix; full rank needs t > 3 × 2⁻⁵².
    code = f"⌹[0 {num(t)} ⋄ 1 0 ⋄ 0 0]"
    if deficient:
        assert error(code) == ("DOMAIN", "matrix is rank deficient")
    else:
        np.testing.assert_allclose(value(code), [[0, 1, 0], [1 / t, 0, 0]], rtol=1e-12)


def test_nonfinite_entries():
    assert error("⌹[1 0 ⋄ 0 ∞ ⋄ 0 0]") == ("DOMAIN", "matrix factorization failed")
    # An infinite largest modulus makes every pivot fall under the threshold.
    assert error("⌹[1 0 ⋄ 0 ∞]") == ("DOMAIN", "matrix is rank deficient")


@pytest.mark.parametrize("r,c", [(1, 1), (3, 3), (5, 5), (5, 3), (6, 2)])
def test_exact_against_fractions(r, c):
    y = [[Fraction(int(v)) for v in row] for row in RNG.integers(-9, 10, (r, c))]
    x = [[Fraction(int(v), 3) for v in row] for row in RNG.integers(-9, 10, (r, 2))]
    yt = [list(col) for col in zip(*y)]
    a = y if r == c else [[sum(p * q for p, q in zip(ci, cj)) for cj in yt] for ci in yt]
    try:
        gauss_jordan(a, [[Fraction(0)] for _ in a])
    except StopIteration:
        assert error(f"⌹{lit(y)}") == ("DOMAIN", "matrix is rank deficient")
        return
    ident = [[Fraction(int(i == j)) for j in range(r)] for i in range(r)]
    b_inverse = ident if r == c else yt
    b_solution = x if r == c else [[sum(p * q[j] for p, q in zip(ci, x)) for j in range(2)] for ci in yt]
    want_inverse = [v for row in gauss_jordan(a, b_inverse) for v in row]
    want_solution = [v for row in gauss_jordan(a, b_solution) for v in row]
    assert fractions(f"⌹{lit(y)}") == want_inverse
    assert fractions(f"{lit(x)}⌹{lit(y)}") == want_solution


@pytest.mark.parametrize("r,c", [(4, 4), (7, 3), (66, 66), (70, 9)])
def test_float_stores_agree_with_the_item_road(r, c):
    # One entry written as the rational it equals makes a mixed store: the same problem through the items.
    y, x = random_matrix(r, c), random_matrix(r, 2)
    entries = [num(Fraction(y[0, 0]))] + [num(v) for v in y.ravel()[1:]]
    through_items = f"({r} {c}⍴{' '.join(entries)})"
    for code in ("⌹{}", f"{lit(x)}⌹{{}}", f"{lit(x[:, 0])}⌹{{}}"):
        np.testing.assert_array_equal(value(code.format(lit(y))), value(code.format(through_items)))


def test_a_forked_child_makes_dense_calls_of_its_own():
    # The parent's call leaves the facility's thread waiting for the next; the child has no such thread.
    code = "m←(•rand 3).roll 400 400⍴1000 ⋄ ≢⌹m"
    assert value(code) == 400
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # a fork beside threads
        pid = os.fork()
    if pid == 0:
        signal.alarm(20)
        os._exit(0 if value(code) == 400 else 1)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
