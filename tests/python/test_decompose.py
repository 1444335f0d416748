"""•decompose: factors by reconstruction and orthonormality, orders as stated, against numpy.linalg."""

from fractions import Fraction

import numpy as np
import pytest

from numeric_values import error, lit, num, value, value_parts

RNG = np.random.default_rng(5)
TOL = 1e-12


def factors(kind, m):
    return {k: value(f'("{kind}" •decompose {lit(m)}).{k}') for k in KEYS[kind]}


KEYS = {"svd": "usv", "qr": "qr", "eigen": ("values", "vectors"), "cholesky": "l"}


def random_matrix(r, c, complex_=False):
    m = RNG.standard_normal((r, c))
    return m + 1j * RNG.standard_normal((r, c)) if complex_ else m


def close(a, b):
    scale = max(1.0, np.abs(b).max())
    np.testing.assert_allclose(a, b, rtol=0, atol=TOL * 100 * scale)


def orthonormal(q):
    close(q.conj().T @ q, np.eye(q.shape[1]))


@pytest.mark.parametrize("kind", ["svd", "qr", "eigen", "cholesky", "Eigen", "SVD"])
def test_record_keys_in_order(kind):
    keys = value_parts(f'"{kind}" •decompose 2 2⍴2 1 1 2')["axis_keys"]
    assert keys == [list(KEYS[kind.lower()])]


@pytest.mark.parametrize("r,c,complex_", [(4, 4, False), (6, 3, False), (3, 6, False), (5, 5, True), (2, 4, True)])
def test_svd(r, c, complex_):
    m = random_matrix(r, c, complex_)
    f = factors("svd", m)
    k = min(r, c)
    assert f["u"].shape == (r, k) and f["v"].shape == (c, k) and f["s"].shape == (k,)
    assert np.all(np.diff(f["s"]) <= 0)
    orthonormal(f["u"])
    orthonormal(f["v"])
    close((f["u"] * f["s"]) @ f["v"].conj().T, m)
    close(f["s"], np.linalg.svd(m, compute_uv=False))
    assert np.iscomplexobj(f["u"]) == complex_ and not np.iscomplexobj(f["s"])


@pytest.mark.parametrize("r,c,complex_", [(4, 4, False), (5, 2, False), (2, 3, False), (4, 3, True)])
def test_qr(r, c, complex_):
    m = random_matrix(r, c, complex_)
    f = factors("qr", m)
    k = min(r, c)
    assert f["q"].shape == (r, k) and f["r"].shape == (k, c)
    orthonormal(f["q"])
    assert np.all(np.tril(f["r"], -1) == 0)
    close(f["q"] @ f["r"], m)
    # Householder without pivoting agrees with numpy's up to the signs of the rows of r.
    _, want = np.linalg.qr(m)
    close(np.abs(f["r"]), np.abs(want))


@pytest.mark.parametrize("n,complex_", [(1, False), (4, False), (6, True)])
def test_self_adjoint_eigen_ascending(n, complex_):
    a = random_matrix(n, n, complex_)
    h = a + a.conj().T
    f = factors("eigen", h)
    assert not np.iscomplexobj(f["values"])
    assert np.all(np.diff(f["values"]) >= 0)
    close(f["values"], np.linalg.eigvalsh(h))
    orthonormal(f["vectors"])
    close(h @ f["vectors"], f["vectors"] * f["values"])


@pytest.mark.parametrize("n,complex_", [(2, False), (5, False), (7, False), (4, True)])
def test_general_eigen_pairs(n, complex_):
    a = random_matrix(n, n, complex_)
    f = factors("eigen", a)
    values, vectors = f["values"].astype(complex), f["vectors"].astype(complex)
    close(a @ vectors, vectors * values)
    np.testing.assert_allclose(np.sort_complex(values), np.sort_complex(np.linalg.eigvals(a)), atol=1e-10)
    if not complex_:
        # Conjugate pairs stand next to each other, the positive imaginary part first or as the solver gives it.
        i = 0
        while i < n:
            if values[i].imag != 0:
                assert values[i + 1] == np.conj(values[i])
                i += 2
            else:
                i += 1


def test_rotation_has_complex_pair():
    f = factors("eigen", np.array([[0.0, -1.0], [1.0, 0.0]]))
    assert sorted(f["values"].tolist(), key=lambda z: z.imag) == [-1j, 1j]
    assert f["vectors"].dtype.kind == "c"


@pytest.mark.parametrize("n,complex_", [(1, False), (5, False), (4, True)])
def test_cholesky(n, complex_):
    a = random_matrix(n, n, complex_)
    h = a @ a.conj().T + n * np.eye(n)
    f = factors("cholesky", h)
    assert np.all(np.triu(f["l"], 1) == 0)
    close(f["l"] @ f["l"].conj().T, h)
    close(f["l"], np.linalg.cholesky(h))


def test_reference_figures():
    np.testing.assert_allclose(value('("svd" •decompose 3 2⍴1 2 3 4 5 6).s'), [9.525518091565104, 0.5143005806586441],
                               rtol=1e-14)
    assert value('("eigen" •decompose 2 2⍴2 1 1 2).values').tolist() == pytest.approx([1, 3], rel=1e-14)
    np.testing.assert_allclose(value('("cholesky" •decompose 2 2⍴4 2 2 3).l'), [[2, 0], [1, np.sqrt(2)]], rtol=1e-15)
    assert value('⍴("qr" •decompose 2 3⍴⍳6).q').tolist() == [2, 2]
    assert value('⍴("qr" •decompose 2 3⍴⍳6).r').tolist() == [2, 3]
    assert value('⍴("qr" •decompose 3 2⍴⍳6).q').tolist() == [3, 2]
    # Exact entries are read item by item, floats as their store lies: the same factors.
    for kind in KEYS:
        for key in KEYS[kind]:
            exact = value(f'("{kind}" •decompose 2 2⍴[5 1 1 2]ₓ).{key}')
            assert exact.dtype.kind == "f"
            np.testing.assert_array_equal(exact, value(f'("{kind}" •decompose 2 2⍴5 1 1 2).{key}'))
    assert value('("eigen" •decompose 2 2⍴0j1 0 0 2).values').dtype.kind == "c"
    assert value('("eigen" •decompose 2 2⍴1 0j1 0j¯1 1).values').dtype.kind == "f"


@pytest.mark.parametrize("symmetric", [False, True, "but for the sign of a zero"])
def test_float_stores_agree_with_the_item_road(symmetric):
    # Larger than the copies' vector tiles. One entry written as the rational it equals makes a mixed
    # store, whose entries go one by one: every factor the same to the bit, and the same error.
    # A zero against a negative zero is symmetric, yet not the matrix's own transpose to the bit.
    a = random_matrix(70, 70)
    m = a @ a.T + 70 * np.eye(70) if symmetric else a
    if symmetric == "but for the sign of a zero":
        m[3, 40], m[40, 3] = 0.0, -0.0
    through_items = f"(70 70⍴{' '.join([num(Fraction(m[0, 0]))] + [num(v) for v in m.ravel()[1:]])})"
    for kind, keys in KEYS.items():
        if kind == "cholesky" and not symmetric:
            assert error(f'"cholesky" •decompose {lit(m)}') == error(f'"cholesky" •decompose {through_items}') == (
                "DOMAIN", "cholesky needs a Hermitian positive definite matrix")
            continue
        for key in keys:
            np.testing.assert_array_equal(value(f'("{kind}" •decompose {lit(m)}).{key}'),
                                          value(f'("{kind}" •decompose {through_items}).{key}'), err_msg=kind)


def test_real_eigenvalues_of_a_general_matrix_give_floats():
    f = factors("eigen", np.array([[1.0, 2.0], [0.5, -3.0]]))
    assert f["values"].dtype.kind == "f" and f["vectors"].dtype.kind == "f"


@pytest.mark.parametrize(
    "code,kind,message",
    [
        ('"svd" •decompose 1 2 3', "RANK", "•decompose needs a matrix"),
        ('"svd" •decompose 5', "RANK", "•decompose needs a matrix"),
        ('"svd" •decompose 0 2⍴0', "DOMAIN", "•decompose needs a nonempty matrix"),
        ('"eigen" •decompose 2 3⍴1', "LENGTH", "eigen and cholesky need a square matrix"),
        ('"cholesky" •decompose 2 3⍴1', "LENGTH", "eigen and cholesky need a square matrix"),
        ('"svd" •decompose 2 2⍴1 2 3 \'a\'', "DOMAIN", "expected numeric elements"),
        ('"lu" •decompose 2 2⍴1 2 3 4', "DOMAIN", '•decompose takes "svd", "qr", "eigen" or "cholesky"'),
        ('"lu" •decompose 2 2⍴1 2 3 \'a\'', "DOMAIN", "expected numeric elements"),
        ('"cholesky" •decompose 2 2⍴1 2 2 1', "DOMAIN", "cholesky needs a Hermitian positive definite matrix"),
        ('"cholesky" •decompose 2 2⍴4 1 2 3', "DOMAIN", "cholesky needs a Hermitian positive definite matrix"),
        ('"svd" •decompose 2 2⍴[1;10ₓ*400ₓ;3;4]', "DOMAIN", "value is outside floating-point range"),
        ("5 •decompose 2 2⍴1", "DOMAIN", "expected text"),
        ("•decompose 2 2⍴1", "SYNTAX", "•decompose needs a left argument"),
    ],
)
def test_errors(code, kind, message):
    assert error(code) == (kind, message)
