"""Values of the data-format tests as Python values: a keyed vector is a dict,
a character vector a str, any other array a list (ravel order), a scalar itself."""

from kavrel import _core


def py(v):
    if isinstance(v, _core._Array):
        v = v.parts()
    if not isinstance(v, dict):
        return v
    if "atom" in v:
        return py(v["atom"])
    data = [py(x) for x in v["data"]]
    shape = v["shape"]
    keys = v.get("axis_keys")
    if len(shape) == 1 and keys and keys[0] is not None:
        return dict(zip(keys[0], data))
    if len(shape) == 1 and v["prototype"] == " " and all(isinstance(x, str) and len(x) == 1 for x in v["data"]):
        return "".join(v["data"])
    return data


class Kvr:
    """One session; `run` gives the value as Python, or ("ERROR", kind, message)."""

    def __init__(self):
        self.s = _core._Session()

    def raw(self, code, **names):
        bound = [(k, as_array(v)) for k, v in names.items()]
        r = self.s.eval(code=code, bindings=bound)
        if r["error"] is not None:
            return ("ERROR", r["error"]["kind"], r["error"]["message"])
        return r["value"]

    def run(self, code, **names):
        r = self.raw(code, **names)
        return r if isinstance(r, tuple) else py(r)


def as_array(v):
    """A str as a character vector, a list as a vector of such values, else an atom."""
    if isinstance(v, _core._Array):
        return v
    if isinstance(v, str):
        return _core._Array({"shape": [len(v)], "data": list(v), "prototype": " "})
    if isinstance(v, list):
        return _core._Array({"shape": [len(v)], "data": [as_array(x) for x in v], "prototype": 0})
    return _core._Array({"atom": v})


def random_floats(rng, n):
    """Finite floats of every magnitude, half of them from random bits, a quarter at 2**54 and above."""
    import struct
    out = []
    while len(out) < n:
        pick = rng.random()
        if pick < 0.5:
            x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        elif pick < 0.75:
            x = rng.uniform(2.0 ** 54, 2.0 ** 80) * rng.choice([1, -1])
        else:
            x = rng.uniform(1, 10) * 10.0 ** rng.randint(-30, 300)
        if x == x and abs(x) != float("inf"):
            out.append(x)
    return out


def positional(x):
    """The shortest digits that read back as x, written out without an exponent."""
    import decimal
    return format(decimal.Decimal(repr(x)), "f")


def float_vector(xs):
    return _core._Array({"shape": [len(xs)], "data": xs, "prototype": 0.0})
