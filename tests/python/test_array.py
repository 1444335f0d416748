import array
import struct
import subprocess
import sys

import numpy as np
import pytest

from kavrel import _core

A = _core._Array


def vec(*data, proto=0):
    return A({"shape": [len(data)], "data": list(data), "prototype": proto})


@pytest.mark.parametrize(
    "shape, boolean, data, fmt, raw",
    [
        ([2, 2], False, bytes([1, 2, 3, 4]), "u1", bytes([1, 2, 3, 4])),
        ([3], False, array.array("q", [1, 2, 300]), "i2", struct.pack("<3h", 1, 2, 300)),
        ([2], False, array.array("h", [1, 2]), "u1", bytes([1, 2])),
        ([2], False, array.array("i", [-1, 70000]), "i4", struct.pack("<2i", -1, 70000)),
        ([1], False, np.array([2**40], dtype=np.int64), "i8", struct.pack("<q", 2**40)),
        ([2], False, np.array([1.0, np.inf]), "f8", struct.pack("<2d", 1.0, np.inf)),
        ([2], True, bytes([0, 7]), "?", bytes([0, 1])),
        ([0], False, b"", "u1", b""),
    ],
)
def test_numeric_and_buffer(shape, boolean, data, fmt, raw):
    a = A.numeric(shape, boolean, data)
    assert a.shape == shape
    assert a.buffer() == (fmt, bytearray(raw))


@pytest.mark.parametrize(
    "dtype, extreme, stored",
    [
        (np.int16, 255, "u1"),
        (np.int16, -1, "i2"),
        (np.int32, 32767, "i2"),
        (np.int32, -32769, "i4"),
        (np.int64, 2**31 - 1, "i4"),
        (np.int64, -(2**31) - 1, "i8"),
    ],
)
@pytest.mark.parametrize("at", [0, 500, 1000])
def test_numeric_chooses_the_store_by_the_whole_range(dtype, extreme, stored, at):
    source = np.full(1001, 7, dtype=dtype)
    source[at] = extreme
    a = A.numeric([1001], False, source)
    assert a.buffer()[0] == stored
    assert np.array_equal(np.asarray(a), source)


@pytest.mark.parametrize(
    "args, error, message",
    [
        (([3], False, b"\x01\x02"), ValueError, "LENGTH ERROR"),
        (([1], False, array.array("f", [1.0])), TypeError, None),
        (([1], False, array.array("H", [1])), TypeError, None),
        (("ab", False, b"ab"), TypeError, None),
        (([2], 1, b"ab"), TypeError, None),
        (([1], False, 5), TypeError, None),
    ],
)
def test_numeric_refusals(args, error, message):
    with pytest.raises(error) as e:
        A.numeric(*args)
    if message is not None:
        assert str(e.value) == message


def test_numeric_checks_the_shape_first():
    with pytest.raises(TypeError, match="'shape'"):
        A.numeric("ab", 1, b"")
    with pytest.raises(TypeError, match="'shape'"):
        A.numeric({2}, False, b"ab")


@pytest.mark.parametrize(
    "source",
    [
        np.asfortranarray(np.arange(6, dtype=np.int32).reshape(2, 3)),
        np.arange(12, dtype=np.float64)[::2],
        np.arange(6, dtype=np.int64).reshape(3, 2).T,
    ],
)
def test_numeric_reads_any_strides_in_c_order(source):
    a = A.numeric(list(source.shape), False, source)
    assert np.array_equal(np.asarray(a), source)


@pytest.mark.parametrize(
    "dtype, stored",
    [
        (np.uint8, "u1"),
        (np.int16, "i2"),
        (np.int32, "i4"),
        (np.int64, "i8"),
        (np.bool_, "?"),
        (np.float64, "f8"),
    ],
)
def test_numpy_shares_the_store(dtype, stored):
    big = {np.int16: 1000, np.int32: 100000, np.int64: 2**40}.get(dtype, 1)
    source = np.array([[0, big, 1], [1, 0, big]], dtype=dtype)
    a = A.numeric([2, 3], dtype is np.bool_, source)
    assert a.buffer()[0] == stored
    view = np.asarray(a)
    assert view.dtype == dtype and view.shape == (2, 3)
    assert (view == source).all()
    # Two views of one instance are the same memory: no copy was made.
    assert np.shares_memory(view, np.asarray(a))
    assert not view.flags.writeable
    m = memoryview(a)
    assert m.readonly and m.shape == (2, 3)


def test_buffers_of_atoms_and_other_stores():
    assert A({"atom": 5}).buffer() == ("i8", bytearray(struct.pack("<q", 5)))
    assert A({"atom": True}).buffer() == ("?", bytearray(b"\x01"))
    assert A({"atom": 0.5}).buffer() == ("f8", bytearray(struct.pack("<d", 0.5)))
    assert np.asarray(A({"atom": 0.5})).shape == ()
    for value in [vec("a", "b", proto=" "), vec(1j, 2), vec(1, "a"), A({"atom": "a"}), A({"atom": (1, 3)})]:
        assert value.buffer() is None
        with pytest.raises(BufferError):
            memoryview(value)


@pytest.mark.parametrize(
    "code, fmt, values",
    [
        # Residue by one integer: the elements' width where the divisor fits it, else 64 bits, never narrowed.
        ("5ₓ|⍳8ₓ", "u1", [0, 1, 2, 3, 4, 0, 1, 2]),
        ("¯5ₓ|⍳8ₓ", "i8", [0, -4, -3, -2, -1, 0, -4, -3]),
        ("300ₓ|⍳8ₓ", "i8", list(range(8))),
        ("5ₓ|200ₓ+⍳3ₓ", "u1", [0, 1, 2]),
        ("5ₓ|⍳300ₓ", "i2", [i % 5 for i in range(300)]),
        ("32768ₓ|⍳300ₓ", "i8", list(range(300))),
        ("¯32768ₓ|2↑⍳300ₓ", "i2", [0, -32767]),
        ("7ₓ|70000ₓ+⍳2ₓ", "i4", [0, 1]),
        ("2147483648ₓ|70000ₓ+⍳2ₓ", "i8", [70000, 70001]),
        ("3ₓ|4294967296ₓ+⍳2ₓ", "i8", [1, 2]),
        # Float floor, ceiling and direction: the 64-bit integer store.
        ("⌊1.5 2.5", "i8", [1, 2]),
        ("⌈¯1.2 300.5", "i8", [-1, 301]),
        ("⌊0.5 70000.5", "i8", [0, 70000]),
        ("×¯0 0 ¯∞ 3.5", "i8", [0, 0, -1, 1]),
    ],
)
def test_store_widths_of_results(code, fmt, values):
    r = _core._Session().eval(code=code)
    assert r["error"] is None, r["error"]
    got = r["value"].buffer()
    assert got is not None and got[0] == fmt
    assert np.asarray(r["value"]).tolist() == values


def test_dimensions_are_unsigned_and_the_buffer_refuses_what_it_cannot_hold():
    empty = lambda *shape: A({"shape": list(shape), "data": [], "prototype": 0.0})
    huge = empty(0, 2**64 - 1)
    assert huge.shape == [0, 2**64 - 1] and huge.parts()["shape"] == [0, 2**64 - 1]
    assert repr(huge) == "0 18446744073709551615⍴0"
    # A dimension beyond Py_ssize_t, or a stride beyond it.
    for shape in [(0, 2**63), (2**64 - 1, 0), (0, 2**62)]:
        with pytest.raises(BufferError, match="too large for the buffer protocol"):
            memoryview(empty(*shape))
    assert memoryview(empty(2**62, 0)).shape == (2**62, 0)


def test_shape_names_keys():
    atom = A({"atom": 1})
    assert atom.shape == [] and atom.axis_names == [] and atom.axis_keys == [] and atom.is_atom
    enclosed = vec(vec(1, 2)).cells()[0]
    assert enclosed.shape == [] and not enclosed.is_atom
    m = A({"shape": [2, 1], "data": [1, 2], "prototype": 0})
    assert m.axis_names == [None, None] and m.axis_keys == [None, None]
    n = m.with_axis_names(["r", "c"])
    assert n.axis_names == ["r", "c"] and m.axis_names == [None, None]
    k = m.with_axis_keys([["x", None], None])
    assert k.axis_keys == [["x", None], None] and m.axis_keys == [None, None]
    assert k.parts()["data"] == [1, 2]


@pytest.mark.parametrize(
    "method, arg, error, message",
    [
        ("with_axis_names", ["a"], ValueError, "axis_names must have one entry per axis"),
        ("with_axis_names", ["a", "a"], ValueError, "DOMAIN ERROR"),
        ("with_axis_names", "rc", TypeError, None),
        ("with_axis_names", [1, None], TypeError, None),
        ("with_axis_keys", [None], ValueError, "axis_keys must have one entry per axis"),
        ("with_axis_keys", [["a"], None], ValueError, "key lists must match array axes"),
        ("with_axis_keys", [["a", "a"], None], ValueError, "axis keys must be unique"),
        ("with_axis_keys", "ab", TypeError, None),
        ("with_axis_keys", ["ab", None], TypeError, None),
    ],
)
def test_axis_refusals(method, arg, error, message):
    m = A({"shape": [2, 1], "data": [1, 2], "prototype": 0})
    with pytest.raises(error) as e:
        getattr(m, method)(arg)
    if message is not None:
        assert str(e.value) == message


def test_atom_method():
    assert vec(7).atom() == {"atom": 7} == A({"atom": 7}).atom()
    assert A({"shape": [1, 1], "data": [2.5], "prototype": 0}).atom() == {"atom": 2.5}
    with pytest.raises(ValueError, match="^conversion requires a singleton array$"):
        vec(1, 2).atom()
    with pytest.raises(TypeError, match="^conversion requires an atom$"):
        vec(vec(1, 2)).atom()


def test_cells():
    m = A({"shape": [2, 3], "data": list(range(6)), "prototype": 0, "axis_names": ["r", "c"]})
    rows = m.cells()
    assert [r.shape for r in rows] == [[3], [3]]
    assert rows[1].parts()["data"] == [3, 4, 5] and rows[0].axis_names == ["c"]
    assert [c.parts() for c in vec(1, 2, 3).cells()] == [{"atom": 1}, {"atom": 2}, {"atom": 3}]
    first = vec(vec(1, 2), 3).cells()[0]
    assert first.shape == [] and not first.is_atom
    for unit in [A({"atom": 1}), vec(1, 2).cells()[0], vec(vec(1)).cells()[0]]:
        with pytest.raises(TypeError, match="^a unit has no major cells$"):
            unit.cells()


def cli_output(source):
    code = "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"
    done = subprocess.run([sys.executable, "-c", code, "-e", source], capture_output=True, text=True, check=True)
    return done.stdout.rstrip("\n")


def test_text_forms():
    floats = vec(1.0, 2.0, 3.0)
    assert repr(floats) == cli_output("1 2 3") == "1 2 3"
    ints = vec(1, 2, 3)
    assert repr(ints) == "[1 2 3]ₓ" == ints.literal()
    assert repr(A({"atom": 0.5})) == "0.5"
    m = A({"shape": [2, 2], "data": [1.5, 2, 3, 4], "prototype": 0})
    assert repr(m) == cli_output(m.literal())


def test_constructor_and_class_rules():
    with pytest.raises(TypeError, match="raw"):
        A([1, 2])
    with pytest.raises(TypeError):

        class Sub(A):
            pass

    with pytest.raises(AttributeError):
        vec(1).extra = 1


def test_select():
    v = vec(10, 20, 30)
    same = v.select([])
    assert same["error"] is None and same["output"] == [] and same["value"].parts() == v.parts()
    assert v.select([A({"atom": -1})])["value"].parts() == {"atom": 30}
    assert v.select([vec(0, 2)])["value"].parts()["data"] == [10, 30]
    m = A({"shape": [2, 3], "data": list(range(6)), "prototype": 0})
    assert m.select([A({"atom": 1}), A({"atom": 2})])["value"].parts() == {"atom": 5}
    assert m.select([A({"atom": 1})])["value"].parts()["data"] == [3, 4, 5]
    plus = _core._Function.builtin("+")
    picked = A({"shape": [2], "data": [plus, 1], "prototype": 0}).select([A({"atom": 0})])["value"]
    assert isinstance(picked, _core._Function)


def test_failed_select_is_a_result():
    r = vec(10, 20, 30).select([A({"atom": 5})])
    assert r["value"] is None and r["output"] == []
    e = r["error"]
    assert e["kind"] == "INDEX" and e["message"] == "index is outside the array"
    assert e["source"]["name"] == "<index>" and "<index>" in e["display"]
    for bad in ["ab", [5], None]:
        with pytest.raises(TypeError):
            vec(1).select(bad)


# Long rotations go through the blocked gather; the amounts are chosen so that
# the wrap falls inside a block, on its edge, and at the very start.
@pytest.mark.parametrize("shape", [(4097,), (70001,), (3, 70001), (70001, 3), (5, 9000, 2)])
@pytest.mark.parametrize("amount", [1, -1, 4096, 65537, -99999])
def test_long_rotations_agree_with_numpy(shape, amount):
    session = _core._Session()
    values = np.arange(np.prod(shape), dtype=np.float64).reshape(shape)
    a = _core._Array.numeric(shape=list(shape), boolean=False, data=values.ravel())
    k = _core._Array.numeric(shape=[], boolean=False, data=np.array([amount], dtype=np.int64))
    for glyph, axis in (("⌽", -1), ("⊖", 0)):
        got = np.asarray(session.call(_core._Function.builtin(glyph), [k, a])["value"])
        np.testing.assert_array_equal(got, np.roll(values, -amount, axis=axis))
