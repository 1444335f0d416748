"""•distribution against scipy.stats, the samplers' moments, and •rand's reproducible draws."""

import math

import mpmath as mp
import numpy as np
import pytest
import scipy.special as sc
import scipy.stats as st

from kavrel import _core


def kvr(x):
    """A number in source form."""
    if isinstance(x, (list, tuple, np.ndarray)):
        return " ".join(kvr(v) for v in x)
    if math.isinf(x):
        return "∞" if x > 0 else "¯∞"
    return repr(float(x)).replace("-", "¯").replace("e+", "e")


def run(code):
    r = _core._Session().eval(code=code)
    assert r["error"] is None, (code, r["error"] and r["error"]["message"])
    return np.asarray(r["value"])


def error(code):
    e = _core._Session().eval(code=code)["error"]
    return e and (e["kind"], e["message"])


# name, parameters (none: the standard ones), the scipy distribution, points
# inside and outside the support.
CONTINUOUS = [
    ("normal", None, st.norm(), [-40, -3, -0.5, 0, 0.7, 2, 8.5]),
    ("normal", [1.5, 0.25], st.norm(1.5, 0.25), [-1, 1, 1.5, 2.25]),
    ("uniform", [-2, 3], st.uniform(-2, 5), [-3, -2, 0.5, 3, 4]),
    ("beta", [2.5, 0.75], st.beta(2.5, 0.75), [-0.5, 0.01, 0.3, 0.9, 0.999, 1.5]),
    ("cauchy", [1, 2], st.cauchy(1, 2), [-100, -1, 1, 3, 1e6]),
    ("chisquared", [3], st.chi2(3), [-1, 0.01, 1, 3, 12, 60]),
    ("exponential", [2], st.expon(scale=0.5), [-1, 1e-9, 0.1, 1, 20]),
    ("fisher", [5, 9], st.f(5, 9), [-1, 0.1, 1, 4, 30]),
    ("gamma", [3, 2], st.gamma(3, scale=2), [-1, 0.5, 4, 10, 50]),
    ("gamma", [0.4, 1], st.gamma(0.4), [1e-5, 0.2, 3]),
    ("inversegamma", [3, 2], st.invgamma(3, scale=2), [-1, 0.1, 0.5, 1, 8]),
    ("laplace", [1, 3], st.laplace(1, 3), [-20, 0, 1, 2, 40]),
    ("lognormal", [0.5, 0.75], st.lognorm(0.75, scale=math.exp(0.5)), [-1, 0.05, 1, 3, 30]),
    ("student", [4.5], st.t(4.5), [-30, -1, 0, 0.3, 5]),
    ("weibull", [1.5, 2], st.weibull_min(1.5, scale=2), [-1, 0.01, 1, 2, 9]),
    ("logistic", [2, 0.5], st.logistic(2, 0.5), [-30, 0, 2, 3, 25]),
]


def record(name, params):
    left = "" if params is None else kvr(params) + " "
    return f'd←{left}•distribution "{name}" ⋄ '


@pytest.mark.parametrize("name, params, ref, xs", CONTINUOUS, ids=[c[0] for c in CONTINUOUS])
def test_continuous_against_scipy(name, params, ref, xs):
    d = record(name, params)
    pdf = run(d + f"d.density {kvr(xs)}")
    cdf = run(d + f"d.cdf {kvr(xs)}")
    np.testing.assert_allclose(pdf, ref.pdf(xs), rtol=1e-12, atol=1e-300)
    np.testing.assert_allclose(cdf, ref.cdf(xs), rtol=1e-12, atol=1e-300)
    ps = [0.001, 0.1, 0.5, 0.9, 0.999]
    np.testing.assert_allclose(run(d + f"d.quantile {kvr(ps)}"), ref.ppf(ps), rtol=1e-11)
    # The ends of the line and of the probabilities.
    assert list(run(d + "d.density ¯∞ ∞")) == [0, 0] and list(run(d + "d.cdf ¯∞ ∞")) == [0, 1]
    np.testing.assert_allclose(run(d + "d.quantile 0 1"), ref.ppf([0, 1]))


# The distribution functions of the families whose inverses are iterated, to
# 32 digits: (mass below x, mass above x) as functions of x ≥ 0; student's is
# the mass beyond |t| in one tail. Each tail is computed directly, never as
# one minus the other.
def tails(name, params):
    mp.mp.dps = 32
    a, b = (mp.mpf(v) for v in (params + [1])[:2])
    gammainc, betainc = mp.gammainc, mp.betainc
    if name in ("gamma", "chisquared"):
        k, theta = (a, b) if name == "gamma" else (a / 2, mp.mpf(2))
        return (lambda x: gammainc(k, 0, x / theta, regularized=True),
                lambda x: gammainc(k, x / theta, mp.inf, regularized=True))
    if name == "inversegamma":
        return (lambda x: gammainc(a, b / x, mp.inf, regularized=True), lambda x: gammainc(a, 0, b / x, regularized=True))
    if name == "beta":
        return (lambda x: betainc(a, b, 0, x, regularized=True), lambda x: betainc(b, a, 0, 1 - x, regularized=True))
    if name == "fisher":
        return (lambda x: betainc(a / 2, b / 2, 0, a * x / (a * x + b), regularized=True),
                lambda x: betainc(b / 2, a / 2, 0, b / (a * x + b), regularized=True))
    if name == "student":
        beyond = lambda t: betainc(a / 2, mp.mpf(1) / 2, 0, a / (a + t * t), regularized=True) / 2
        return beyond, beyond
    raise KeyError(name)


def true_quantile(name, params, p, guess):
    """The p-quantile to 20 digits: the root of the tail's mass in log |x|, bracketed from a guess."""
    below, above = tails(name, params)
    lower = p <= 0.5
    target = mp.mpf(p) if lower else 1 - mp.mpf(p)  # 1 − p is exact above ½
    sign = -1 if name == "student" and lower else 1
    mass = above if name == "student" or not lower else below  # the mass beyond e^u, in the tail of p
    rising = mass is below and name != "student"
    f = lambda u: (mp.log(mass(mp.exp(u))) - mp.log(target)) * (1 if rising else -1)
    top = 0 if name == "beta" else mp.inf  # u ≤ 0 there: 1 − x stays a probability
    u = min(mp.log(abs(guess)), top - 1) if guess and math.isfinite(guess) else top - 1 if top == 0 else mp.mpf(0)
    lo, hi, step = u - 1, min(u + 1, top), 1
    while f(lo) > 0:
        lo, step = lo - step, step * 2
    while f(hi) < 0:
        hi, step = min(hi + step, top), step * 2
    for _ in range(200):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if f(mid) < 0 else (lo, mid)
        if hi - lo < mp.mpf(10) ** -20:
            break
    return sign * float(mp.exp((lo + hi) / 2))


TAIL_PS = [1e-300, 1e-100, 1e-50, 1e-21, 1e-10, 0.5, 1 - 1e-10, 1 - 1e-15, 1 - 2**-53]
ITERATED = [
    ("beta", [1.5, 0.9]), ("beta", [2.5, 0.7]), ("beta", [3, 5]), ("beta", [0.5, 0.5]), ("beta", [0.3, 4]),
    ("beta", [40, 0.3]), ("fisher", [5, 9]), ("fisher", [0.5, 0.7]), ("fisher", [1, 2]), ("gamma", [3, 2]),
    ("gamma", [0.3, 1]), ("gamma", [150, 0.5]), ("chisquared", [3]), ("chisquared", [0.5]),
    ("inversegamma", [3, 2]), ("inversegamma", [0.4, 1]), ("student", [4.5]), ("student", [0.3]), ("student", [30]),
    # Boost's inverse throws at ½ or at 1e-300 for these.
    ("beta", [5, 5]), ("beta", [3, 3]), ("beta", [5, 0.01]), ("beta", [5, 0.2]), ("beta", [5, 1.5]), ("fisher", [10, 10]),
    ("fisher", [6, 6]),
    # x = ν/(ν + t²) below every double from 1e-20 (SciPy gives -2.1e153 at 1e-20, not -1.6e196).
    ("student", [0.1]), ("student", [1]),
]
CLOSED = [
    ("normal", None, st.norm()), ("uniform", [-2, 3], st.uniform(-2, 5)), ("lognormal", [0.5, 0.75], st.lognorm(0.75, scale=math.exp(0.5))),
    ("cauchy", [1, 2], st.cauchy(1, 2)), ("exponential", [2], st.expon(scale=0.5)), ("laplace", [1, 3], st.laplace(1, 3)),
    ("logistic", [2, 0.5], st.logistic(2, 0.5)), ("weibull", [0.3, 2], st.weibull_min(0.3, scale=2)),
]


@pytest.mark.parametrize("name, params", ITERATED, ids=[f"{c[0]}{c[1]}" for c in ITERATED])
def test_iterated_quantiles_deep_in_both_tails(name, params):
    # SciPy's ppf of these families runs Boost's inverses too, and in the deep
    # tails shares their faults (beta 3 5 at 1e-200 gives 1.4e-31, not
    # 6.6e-68; F 5 9 at 1e-300 throws inside and gives NaN), so the oracle is
    # the 32-digit root, bracketed outward from the answer under test.
    got = run(record(name, params) + f"d.quantile {kvr(TAIL_PS)}")
    for p, q in zip(TAIL_PS, got):
        if name == "student" and p == 0.5:
            assert q == 0
            continue
        want = true_quantile(name, params, p, q)
        assert q == pytest.approx(want, rel=1e-13, abs=1e-320), (p, q, want)


@pytest.mark.parametrize("name, params, ref", CLOSED, ids=[c[0] for c in CLOSED])
def test_closed_form_quantiles_deep_in_both_tails(name, params, ref):
    got = run(record(name, params) + f"d.quantile {kvr(TAIL_PS)}")
    np.testing.assert_allclose(got, ref.ppf(TAIL_PS), rtol=1e-13)


def test_beta_quantile_in_the_lower_tail():
    assert run('(1.5 0.9 •distribution "beta").quantile 1e¯21').item() == pytest.approx(1.0935907249388026e-14, rel=1e-14, abs=0)
    assert run('(2.5 0.7 •distribution "beta").quantile 1e¯50').item() == pytest.approx(1.259323168386195e-20, rel=1e-14, abs=0)
    # Below every double the quantile is 0, not an error.
    assert run('(0.3 4 •distribution "beta").quantile 1e¯100').item() == 0


# The finite ends of each support, where SciPy's values are exact (0, ∞ or a
# closed form): the density of a shape below 1 is ∞ there, of shape 1 the
# rate, of a larger shape 0.
SUPPORT_ENDS = [
    ("uniform", [-2, 3], st.uniform(-2, 5), [-2, 3]),
    ("beta", [0.5, 0.5], st.beta(0.5, 0.5), [0, 1]),
    ("beta", [1, 3], st.beta(1, 3), [0, 1]),
    ("beta", [3, 1], st.beta(3, 1), [0, 1]),
    ("beta", [2, 2], st.beta(2, 2), [0, 1]),
    ("beta", [1.5, 0.9], st.beta(1.5, 0.9), [0, 1]),
    ("chisquared", [0.5], st.chi2(0.5), [0]),
    ("chisquared", [2], st.chi2(2), [0]),
    ("chisquared", [3], st.chi2(3), [0]),
    ("exponential", [2], st.expon(scale=0.5), [0]),
    ("fisher", [0.5, 0.7], st.f(0.5, 0.7), [0]),
    ("fisher", [2, 3], st.f(2, 3), [0]),
    ("fisher", [5, 9], st.f(5, 9), [0]),
    ("gamma", [0.3, 1], st.gamma(0.3), [0]),
    ("gamma", [1, 2], st.gamma(1, scale=2), [0]),
    ("gamma", [3, 2], st.gamma(3, scale=2), [0]),
    ("inversegamma", [3, 2], st.invgamma(3, scale=2), [0]),
    ("lognormal", [0.5, 0.75], st.lognorm(0.75, scale=math.exp(0.5)), [0]),
    ("weibull", [0.3, 2], st.weibull_min(0.3, scale=2), [0]),
    ("weibull", [1, 2], st.weibull_min(1, scale=2), [0]),
    ("weibull", [1.5, 2], st.weibull_min(1.5, scale=2), [0]),
]


@pytest.mark.parametrize("name, params, ref, ends", SUPPORT_ENDS, ids=[f"{c[0]}{c[1]}" for c in SUPPORT_ENDS])
def test_density_and_cdf_at_the_ends_of_the_support(name, params, ref, ends):
    d = record(name, params)
    with np.errstate(divide="ignore"):
        pdf, cdf = ref.pdf(ends).tolist(), ref.cdf(ends).tolist()
    assert run(d + f"d.density {kvr(ends)}").reshape(-1).tolist() == pdf
    assert run(d + f"d.cdf {kvr(ends)}").reshape(-1).tolist() == cdf


def near_end(name, params):
    """Density and cdf to 32 digits, for the points just inside a support's end."""
    mp.mp.dps = 32
    a, b = (mp.mpf(v) for v in (params + [1])[:2])
    log, exp = mp.log, mp.exp
    if name == "chisquared":
        name, a, b = "gamma", a / 2, mp.mpf(2)
    if name == "gamma":
        return (lambda x: exp((a - 1) * log(x) - x / b - mp.loggamma(a) - a * log(b)),
                lambda x: mp.gammainc(a, 0, x / b, regularized=True))
    if name == "fisher":
        h, g = a / 2, b / 2
        return (lambda x: exp(h * log(a / b) + (h - 1) * log(x) - (h + g) * mp.log1p(a * x / b) - log(mp.beta(h, g))),
                lambda x: mp.betainc(h, g, 0, a * x / (a * x + b), regularized=True))
    if name == "inversegamma":
        return (lambda x: exp(a * log(b) - mp.loggamma(a) - (a + 1) * log(x) - b / x),
                lambda x: mp.gammainc(a, b / x, mp.inf, regularized=True))
    if name == "weibull":
        return (lambda x: a / b * exp((a - 1) * log(x / b) - (x / b) ** a), lambda x: -mp.expm1(-((x / b) ** a)))
    if name == "lognormal":
        return (lambda x: mp.npdf(log(x), a, b) / x, lambda x: mp.ncdf(log(x), a, b))
    if name == "student":
        beyond = lambda t: mp.betainc(a / 2, mp.mpf(1) / 2, 0, a / (a + t * t), regularized=True) / 2
        return (lambda t: exp(mp.loggamma((a + 1) / 2) - mp.loggamma(a / 2) - log(mp.sqrt(a * mp.pi)) - (a + 1) / 2 * mp.log1p(t * t / a)),
                lambda t: beyond(t) if t < 0 else 1 - beyond(t))
    if name == "cauchy":
        return (lambda x: 1 / (mp.pi * b * (1 + ((x - a) / b) ** 2)), lambda x: mp.atan2(1, -(x - a) / b) / mp.pi)
    if name == "beta":
        below = lambda x: mp.betainc(a, b, 0, x, regularized=True)
        return (lambda x: exp((a - 1) * log(x) + (b - 1) * mp.log1p(-x) - log(mp.beta(a, b))),
                lambda x: below(x) if x < 0.5 else 1 - mp.betainc(b, a, 0, 1 - x, regularized=True))
    raise KeyError(name)


NEAR_ENDS = [
    ("gamma", [0.3, 1], [5e-324, 1e-310, 1e-300]),
    ("gamma", [0.3, 1e10], [5e-324, 1e-310, 1e-300]),  # x/θ below the normal range
    ("gamma", [1, 1e5], [5e-324, 1e-300]),
    ("gamma", [3, 2], [5e-324, 1e-300, 1e-100]),
    ("chisquared", [0.5], [5e-324, 1e-310, 1e-300]),
    ("chisquared", [1], [5e-324, 3e-308, 1e-300]),
    ("chisquared", [3], [5e-324, 1e-300]),
    ("fisher", [0.5, 0.7], [5e-324, 1e-310, 1e-300]),
    ("fisher", [1, 1000], [5e-324, 1e-310, 1e-300]),
    ("fisher", [5, 9], [1e-100, 1e-20]),
    ("inversegamma", [3, 2], [5e-324, 1e-310, 1e-3]),
    ("inversegamma", [0.4, 1e-300], [1e-300, 1e-290]),  # Boost's x² overflows here
    ("beta", [0.5, 0.5], [5e-324, 1e-300, 1 - 2**-53, 1 - 1e-10]),
    ("beta", [1.5, 0.9], [5e-324, 1e-300, 1 - 2**-53]),
    ("weibull", [0.01, 1000], [5e-324, 1e-310, 1e-300]),  # x/λ below the normal range: cdf 0, density ∞ or off
    ("weibull", [0.3, 1000], [5e-324, 1e-310, 1e-300]),
    ("lognormal", [0, 0.001], [5e-324, 1e-300]),  # 0/0 in the density
    # The far end of an unbounded support, where t²/ν, z² or (ν₂ + ν₁x)² overflows.
    ("student", [0.5], [-1e300, -1e200, 1e100, 1e200]),
    ("student", [30], [-1e10, 1e20]),
    ("fisher", [1, 0.5], [1e100, 1e200, 1e300]),
    ("cauchy", [0, 1], [-1e160, 1e150]),
]


@pytest.mark.parametrize("name, params, xs", NEAR_ENDS, ids=[f"{c[0]}{c[1]}" for c in NEAR_ENDS])
def test_density_and_cdf_just_inside_the_support(name, params, xs):
    # SciPy loses these to the same scaled arguments (chi-squared 3 at 5e-324
    # gives density 0 in Boost, 8.9e-163 truly), so the oracle is mpmath.
    # Beyond the double range a truth of 0 or 1 is what is wanted.
    pdf, cdf = near_end(name, params)
    d = record(name, params)
    xs_mp = [mp.mpf(x) for x in xs]
    np.testing.assert_allclose(run(d + f"d.density {kvr(xs)}"), [float(pdf(x)) for x in xs_mp], rtol=1e-12, atol=1e-322)
    np.testing.assert_allclose(run(d + f"d.cdf {kvr(xs)}"), [float(cdf(x)) for x in xs_mp], rtol=1e-12, atol=1e-322)

DISCRETE = [
    ("bernoulli", [0.3], st.bernoulli(0.3)),
    ("binomial", [10, 0.5], st.binom(10, 0.5)),
    ("binomial", [200, 0.97], st.binom(200, 0.97)),
    ("poisson", [3], st.poisson(3)),
    ("poisson", [250.5], st.poisson(250.5)),
    ("poisson", [100], st.poisson(100)),
    ("poisson", [1e6], st.poisson(1e6)),
    ("binomial", [1000, 0.5], st.binom(1000, 0.5)),
    ("binomial", [10**6, 1e-10], st.binom(10**6, 1e-10)),  # Boost's mass at 0 is 8e-12 off: 1 − p rounds
]


@pytest.mark.parametrize("name, params, ref", DISCRETE, ids=[c[0] for c in DISCRETE])
def test_discrete_against_scipy(name, params, ref):
    d = record(name, params)
    ks = [-1, 0, 1, 2, 5, 7, 190, 195, 240, 260, 2.5]
    pmf = ref.pmf(ks)
    pmf[-1] = 0  # not an integer
    np.testing.assert_allclose(run(d + f"d.density {kvr(ks)}"), pmf, rtol=1e-12, atol=1e-300)
    np.testing.assert_allclose(run(d + f"d.cdf {kvr(ks)}"), ref.cdf(np.floor(ks)), rtol=1e-12, atol=1e-300)
    ps = [0.001, 0.2, 0.5, 0.75, 0.999]
    q = run(d + f"d.quantile {kvr(ps)}")
    assert q.dtype.kind in "iu" and list(q) == list(ref.ppf(ps).astype(int))


def discrete_cdf(name, params):
    """The distribution function at a count, to 60 digits."""
    mp.mp.dps = 60
    if name == "poisson":
        lam = mp.mpf(params[0])
        return lambda k: mp.gammainc(k + 1, lam, mp.inf, regularized=True)
    n, p = (1, mp.mpf(params[0])) if name == "bernoulli" else (int(params[0]), mp.mpf(params[1]))
    return lambda k: mp.mpf(1) if k >= n else mp.betainc(n - k, k + 1, 0, 1 - p, regularized=True)


DISCRETE_PS = [1e-300, 1e-100, 1e-20, 1e-5, 0.5, 1 - 1e-15, 1 - 2**-53]


@pytest.mark.parametrize("name, params, ref", DISCRETE, ids=[f"{c[0]}{c[1]}" for c in DISCRETE])
def test_discrete_quantiles_deep_in_both_tails(name, params, ref):
    # The least k with F(k) ≥ p. At 1 − 2⁻⁵³ a cdf near 1 rounds to p for
    # runs of k (poisson 100 gave 192, not 193; poisson 1e6 1008256, not
    # 1008221), so the truth is 60 digits.
    cdf = discrete_cdf(name, params)
    got = run(record(name, params) + f"d.quantile {kvr(DISCRETE_PS)}")
    assert got.dtype.kind in "iu"
    for p, k in zip(DISCRETE_PS, got.tolist()):
        assert cdf(k) >= p and (k == 0 or cdf(k - 1) < p), (p, k)


def mass(name, params):
    """The mass at a count, to 40 digits."""
    mp.mp.dps = 40
    if name == "poisson":
        lam = mp.mpf(params[0])
        return lambda k: mp.exp(k * mp.log(lam) - lam - mp.loggamma(k + 1))
    n, p = int(params[0]), mp.mpf(params[1])
    return lambda k: mp.exp(mp.loggamma(n + 1) - mp.loggamma(k + 1) - mp.loggamma(n - k + 1) + k * mp.log(p) + (n - k) * mp.log1p(-p))


# Beyond Boost's reach: its incomplete gamma sums a series that does not
# converge near a large mean (poisson 1e12 had cdf 0.34 at its mean), and
# its masses lose bits with the parameters (1e-7 for poisson 1e12 at 30
# standard deviations, 1e-11 for binomial 1e9 0.3 at its mode, 3e-8 for the
# gamma density of shape 1e12 at 10). SciPy's masses and its lower tails
# here are off too (its gamma cdf at shape 1e12, 10 below the mode, is 50
# times too small), and mpmath's incomplete gamma takes seconds a point:
# the masses and densities from mpmath, the cdfs from mpmath at 50 digits,
# written out.
LARGE = [
    ("poisson", [1e12], [1e12 - 3e7, 1e12 - 1e6, 1e12, 1e12 + 1e6],
     [4.8847564249748497e-198, 0.1586553749168798, 0.50000026596152027, 0.84134486705384472]),
    ("binomial", [10**9, 0.3], [3e8 - 1e5, 3e8, 300072456], None),
    ("gamma", [1e12, 2], [2e12 - 2e7, 2e12 - 2e6, 2e12, 2e12 + 2e6],
     [7.6173142106034659e-24, 0.15865525393141672, 0.50000013298076013, 0.84134474606858328]),
    ("chisquared", [2e12], [2e12 - 2e6, 2e12 + 2e6], [0.15865525393141672, 0.84134474606858328]),
]


@pytest.mark.parametrize("name, params, xs, cdfs", LARGE, ids=[f"{c[0]}{c[1]}" for c in LARGE])
def test_large_parameters(name, params, xs, cdfs):
    d = record(name, params)
    if name in ("poisson", "binomial"):
        want = [float(mass(name, params)(int(k))) for k in xs]
    else:
        want = [float(near_end(name, params)[0](mp.mpf(x))) for x in xs]
    np.testing.assert_allclose(run(d + f"d.density {kvr(xs)}"), want, rtol=1e-13)
    if cdfs:
        np.testing.assert_allclose(run(d + f"d.cdf {kvr(xs)}"), cdfs, rtol=1e-13)
    if name == "poisson":
        # The least k with F(k) ≥ p; SciPy's upper incomplete gamma, right
        # here, tells F(k) from F(k − 1).
        for p, k in zip([1e-20, 1e-5, 0.5], run(d + "d.quantile 1e¯20 1e¯5 0.5").tolist()):
            assert sc.pdtr(k, params[0]) >= p > sc.pdtr(k - 1, params[0]), (p, k)


def test_discrete_quantile_edges():
    assert run('(10 0.5 •distribution "binomial").quantile 0.5').item() == 5
    assert run('(10 0.5 •distribution "binomial").quantile 0 1').tolist() == [0, 10]
    q = _core._Session().eval(code='(3 •distribution "poisson").quantile 1')["value"]
    assert np.asarray(q).item() == math.inf
    assert run('(0 •distribution "poisson").quantile 0.3 1').tolist() == [0, 0]
    assert run('(1 0.5 •distribution "binomial").density 0.5').item() == 0


def moments(ref):
    mean, var, _, kurt = (float(m) for m in ref.stats("mvsk"))
    return mean, var, kurt


SAMPLED = [
    ("normal", [1, 2], st.norm(1, 2)),
    ("uniform", [-1, 4], st.uniform(-1, 5)),
    ("beta", [2, 3], st.beta(2, 3)),
    ("chisquared", [5], st.chi2(5)),
    ("exponential", [3], st.expon(scale=1 / 3)),
    ("fisher", [6, 12], st.f(6, 12)),
    ("gamma", [2.5, 1.5], st.gamma(2.5, scale=1.5)),
    ("gamma", [0.3, 2], st.gamma(0.3, scale=2)),
    ("inversegamma", [6, 2], st.invgamma(6, scale=2)),
    ("laplace", [1, 2], st.laplace(1, 2)),
    ("lognormal", [0, 0.5], st.lognorm(0.5)),
    ("student", [7], st.t(7)),
    ("weibull", [2, 3], st.weibull_min(2, scale=3)),
    ("logistic", [1, 2], st.logistic(1, 2)),
    ("bernoulli", [0.25], st.bernoulli(0.25)),
    ("binomial", [40, 0.2], st.binom(40, 0.2)),  # n·q below 10: inversion
    ("binomial", [1000, 0.3], st.binom(1000, 0.3)),  # BTPE
    ("binomial", [1000, 0.9], st.binom(1000, 0.9)),  # flipped BTPE
    ("binomial", [30, 0.9], st.binom(30, 0.9)),  # flipped inversion
    ("binomial", [2**53, 1e-17], st.binom(2**53, 1e-17)),  # 1 − q rounds to 1: Knuth
    ("poisson", [4], st.poisson(4)),
    ("poisson", [29.9], st.poisson(29.9)),  # Knuth
    ("poisson", [30], st.poisson(30)),  # Atkinson
    ("poisson", [1000], st.poisson(1000)),
]


@pytest.mark.parametrize("name, params, ref", SAMPLED, ids=[f"{c[0]}{c[1]}" for c in SAMPLED])
def test_sample_moments_within_five_standard_errors(name, params, ref):
    n = 10**6
    x = run(record(name, params) + f"d.sample {n}")
    assert x.shape == (n,)
    assert x.dtype.kind == ("f" if name not in ("bernoulli", "binomial", "poisson") else "iu"[x.dtype.kind == "u"])
    mean, var, kurt = moments(ref)
    assert abs(x.mean() - mean) < 5 * math.sqrt(var / n), (x.mean(), mean)
    assert abs(x.var() - var) < 5 * var * math.sqrt((kurt + 2) / n), (x.var(), var)


def test_cauchy_sample_median():
    x = run('d←3 2 •distribution "cauchy" ⋄ d.sample 100000')
    assert abs(np.median(x) - 3) < 5 * math.pi * 2 / 2 / math.sqrt(100000)


def test_seeded_samples_repeat_and_continue():
    for name, params, _ in SAMPLED:
        d = record(name, params)
        a = run(d + "g←•rand 9 ⋄ g d.sample 7")
        b = run(d + "g←•rand 9 ⋄ x←g d.sample 2 ⋄ y←g d.sample 5 ⋄ x,y")
        assert a.tolist() == b.tolist(), name
    fresh = run('d←•distribution "normal" ⋄ x←(•rand 1) d.sample 3 ⋄ y←(•rand 1) d.sample 3 ⋄ x,y')
    assert fresh[:3].tolist() == fresh[3:].tolist()


def test_empty_and_degenerate_samples_draw_nothing():
    # A sample of none leaves the generator where it was.
    a = run('g←•rand 4 ⋄ d←•distribution "normal" ⋄ x←g d.sample 0 ⋄ g.roll 0')
    b = run("(•rand 4).roll 0")
    assert a.tolist() == b.tolist()
    assert run('(0 •distribution "poisson").sample 5').tolist() == [0] * 5
    c = run('g←•rand 4 ⋄ x←g (1 0 •distribution "binomial").sample 3 ⋄ x,g.roll 0')
    assert c[:3].tolist() == [0, 0, 0] and c[3] == b.item()
    assert run('(•distribution "normal").sample ⍬').shape == ()
    assert run('(•distribution "normal").sample 0 5').shape == (0, 5)


MESSAGES = [
    ('•distribution 5', "DOMAIN", "a distribution name must be a string"),
    ('•distribution "Normal"', "DOMAIN", "unknown distribution"),
    ('•distribution "beta"', "DOMAIN", "the beta distribution has no standard parameters"),
    ('1 •distribution "normal"', "LENGTH", "expected 2 distribution parameters"),
    ('(2 2⍴1) •distribution "exponential"', "RANK", "parameters must be a unit or vector"),
    ('∞ 1 •distribution "normal"', "DOMAIN", "distribution parameters must be finite"),
    ("'a' 1 •distribution \"normal\"", "DOMAIN", "expected numeric elements"),
    ('0 0 •distribution "normal"', "DOMAIN", "Standard deviation is NaN, zero or less than zero"),
    ('1 1 •distribution "uniform"', "DOMAIN", "Maximum is not greater than the minimum"),
    ('2 1 •distribution "uniform"', "DOMAIN", "low > high (or equal if exclusive) in uniform distribution"),
    ('¯1e308 1e308 •distribution "uniform"', "DOMAIN", "Non-finite range in uniform distribution"),
    ('0 1 •distribution "beta"', "DOMAIN", "Shape A is NaN, infinite, zero or negative"),
    ('1 0 •distribution "beta"', "DOMAIN", "Shape B is NaN, infinite, zero or negative"),
    ('0 0 •distribution "cauchy"', "DOMAIN", "Scale is NaN, zero or less than zero"),
    ('0 •distribution "chisquared"', "DOMAIN", "Shape is NaN zero, or less than zero."),
    ('0 •distribution "exponential"', "DOMAIN", "Rate is NaN, zero or less than zero"),
    ('0 1 •distribution "fisher"', "DOMAIN", "freedom_1 is NaN, infinite, zero or less than zero."),
    ('1 0 •distribution "fisher"', "DOMAIN", "freedom_2 is NaN, infinite, zero or less than zero."),
    ('0 0 •distribution "gamma"', "DOMAIN", "Rate is NaN zero, or less than zero."),
    ('0 1 •distribution "gamma"', "DOMAIN", "Shape is NaN zero, or less than zero."),
    ('0 1 •distribution "inversegamma"', "DOMAIN", "Shape is NaN, infinite, zero or less than zero"),
    ('1 0 •distribution "inversegamma"', "DOMAIN", "Rate is NaN, infinite, zero or less than zero"),
    ('0 0 •distribution "laplace"', "DOMAIN", "Scale is NaN, zero or less than zero"),
    ('0 0 •distribution "lognormal"', "DOMAIN", "Scale is NaN, zero or less than zero"),
    ('0 •distribution "student"', "DOMAIN", "Degrees of freedom are NaN, zero or less than zero"),
    ('0 1 •distribution "weibull"', "DOMAIN", "Shape is NaN, zero or less than zero."),
    ('1 0 •distribution "weibull"', "DOMAIN", "Scale is NaN, zero or less than zero."),
    ('1.5 •distribution "bernoulli"', "DOMAIN", "Probability is NaN or not in [0, 1]"),
    ('10.5 0.5 •distribution "binomial"', "DOMAIN", "binomial trials must be a nonnegative integer"),
    ('1e17 0.5 •distribution "binomial"', "LIMIT", "binomial trials exceed the sampler's integer range"),
    ('10 2 •distribution "binomial"', "DOMAIN", "Probability is NaN or not in [0, 1]"),
    ('¯1 •distribution "poisson"', "DOMAIN", "Lambda is NaN, zero or less than zero"),
    ('1e17 •distribution "poisson"', "LIMIT", "Poisson rate exceeds the sampler's integer range"),
    ('0 0 •distribution "logistic"', "DOMAIN", "logistic scale must be positive"),
    ('(•distribution "normal").sample 2 2⍴1', "RANK", "sample shape must be a unit or vector"),
    ('(•distribution "normal").sample 2.5', "DOMAIN", "invalid sample dimension"),
    ('(•distribution "normal").sample ¯1', "DOMAIN", "invalid sample dimension"),
    ('(•distribution "normal").sample 100000 100000', "LIMIT", "sample shape exceeds array limits"),
    ('(•distribution "normal").sample 129⍴1', "LIMIT", "sample shape exceeds array limits"),
    ('5 (•distribution "normal").sample 3', "DOMAIN", "sample takes a •rand generator on the left"),
    ('(•distribution "normal").quantile 1.5', "DOMAIN", "probability must be in [0,1]"),
    ('1 (•distribution "normal").cdf 3', "SYNTAX", "cdf is monadic"),
]


@pytest.mark.parametrize("code, kind, message", MESSAGES)
def test_messages(code, kind, message):
    assert error(code) == (kind, message)


def test_standard_parameters_and_payload_sharing():
    assert run('(•distribution "normal").cdf 0').item() == 0.5
    same = run('a←•distribution "normal" ⋄ b←0 1 •distribution "normal" ⋄ (a.cdf 0.3)=b.cdf 0.3')
    assert same.item()
    assert run('(•distribution "exponential").cdf ¯1').item() == 0
    assert run('(•distribution "normal").density 2 2⍴0').shape == (2, 2)


def test_long_draws_end_at_the_deadline():
    # Seconds of draws, ended within megabytes.
    for code in ['(•distribution "normal").sample 1e8', '(1000 0.3 •distribution "binomial").sample 1e8']:
        r = _core._Session().eval(code=code, timeout=0.02)
        assert r["error"] and r["error"]["kind"] == "TIMEOUT", code
    s = _core._Session()
    assert s.eval(code="c←1e7⍴6ₓ ⋄ g←•rand 1 ⋄ d←g.deal")["error"] is None
    for code in ["≢¿c", "≢g.roll c", "≢g.roll 1e7⍴0", "≢1e7¿1e9", "x←2e6 d 4e6"]:
        r = s.eval(code=code, timeout=0.005)
        assert r["error"] and r["error"]["kind"] == "TIMEOUT", code
