import math
import threading

import pytest

from kavrel import _core

A = _core._Array


def atom(value):
    return A({"atom": value}).parts()["atom"]


@pytest.mark.parametrize(
    "value, expected, kind",
    [
        (True, True, bool),
        (0, 0, int),
        (-(2**63), -(2**63), int),
        (2**70, 2**70, int),
        (-(2**70), -(2**70), int),
        (1.0, 1.0, float),
        (2 + 0j, 2.0, float),
        (2 - 3j, 2 - 3j, complex),
        ((6, 4), (3, 2), tuple),
        ((-6, 4), (-3, 2), tuple),
        ((4, 2), 2, int),
        ((2**80, 2), 2**79, int),
        ("x", "x", str),
        ("\U0001F600", "\U0001F600", str),
    ],
)
def test_atoms_round_trip(value, expected, kind):
    back = atom(value)
    assert back == expected and type(back) is kind


def test_float_specials_and_subclasses():
    assert math.isnan(atom(math.nan))
    assert atom(-math.inf) == -math.inf
    assert math.copysign(1, atom(-0.0)) == -1

    class F(float):
        pass

    class I(int):
        pass

    class S(str):
        pass

    assert type(atom(F(1.5))) is float and atom(I(7)) == 7 and atom(S("a")) == "a"


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("ab", ValueError, "expected one character"),
        ("", ValueError, "expected one character"),
        ("\ud800", ValueError, "character is not a Unicode scalar value"),
        ("\udfff", ValueError, "character is not a Unicode scalar value"),
        (None, TypeError, "unsupported KVR element"),
        ([1], TypeError, "unsupported KVR element"),
        (b"a", TypeError, "unsupported KVR element"),
        ((1, 0), ValueError, "DOMAIN ERROR"),
        ((1, 2, 3), ValueError, None),
        ((1, 2.0), TypeError, None),
    ],
)
def test_atom_refusals(value, error, message):
    with pytest.raises(error) as e:
        A({"atom": value})
    if message is not None:
        assert str(e.value) == message


def test_atom_key_hides_the_rest():
    assert A({"atom": 5, "shape": "bad"}).parts() == {"atom": 5}


@pytest.mark.parametrize(
    "record, error, message",
    [
        ({"shape": [2], "data": [1, 2]}, ValueError, "missing array field"),
        ({"data": [1, 2], "prototype": 0}, ValueError, "missing array field"),
        ({"shape": "ab", "prototype": 0}, TypeError, None),
        ({"shape": [3], "data": [1, 2], "prototype": 0}, ValueError, "LENGTH ERROR"),
        ({"shape": [-1], "data": [], "prototype": 0}, OverflowError, None),
        ({"shape": [1] * 129, "data": [1], "prototype": 0}, ValueError, "LIMIT ERROR"),
        ({"shape": [2], "data": [1, None], "prototype": 0}, TypeError, "unsupported KVR element"),
        ({"shape": [2], "data": [1, 2], "prototype": 0, "axis_keys": None}, TypeError, None),
        ({"shape": [2], "data": [1, 2], "prototype": 0, "axis_names": "a"}, TypeError, None),
        ({"shape": [2], "data": [1, 2], "prototype": 0, "axis_names": ["a", "b"]}, ValueError,
         "axis_names must have one entry per axis"),
        ({"shape": [2, 1], "data": [1, 2], "prototype": 0, "axis_names": ["r", "r"]}, ValueError, "DOMAIN ERROR"),
        ({"shape": [2], "data": [1, 2], "prototype": 0, "axis_keys": [["a"]]}, ValueError,
         "key lists must match array axes"),
        ({"shape": [2], "data": [1, 2], "prototype": 0, "axis_keys": [["a", "a"]]}, ValueError,
         "axis keys must be unique"),
        ({"shape": [2], "data": [1, 2], "prototype": 0, "axis_keys": [None, None]}, ValueError,
         "axis_keys must have one entry per axis"),
    ],
)
def test_record_refusals(record, error, message):
    with pytest.raises(error) as e:
        A(record)
    if message is not None:
        assert str(e.value) == message


def test_storage_choice():
    floats = A({"shape": [2], "data": [1, 2.5], "prototype": 0}).parts()
    assert floats["data"] == [1.0, 2.5] and floats["dtype"] == "f8"
    assert type(floats["data"][0]) is float
    ints = A({"shape": [2], "data": [1, 2], "prototype": 0}).parts()
    assert ints["dtype"] == "u1" and ints["data"] == [1, 2]
    keyed = A({"shape": [2], "data": [1, 2], "prototype": 0, "axis_keys": [None]}).parts()
    assert "dtype" not in keyed and keyed["data"] == [1, 2]
    # A big integer is not a float exactly: no float store.
    mixed = A({"shape": [2], "data": [2**70, 0.5], "prototype": 0}).parts()
    assert mixed["data"] == [2**70, 0.5]
    empty = A({"shape": [0], "data": [], "prototype": " "}).parts()
    assert empty["data"] == [] and empty["prototype"] == " "


def test_record_keys_in_order():
    p = A({"shape": [2], "data": [1.5, 2.0], "prototype": 0}).parts()
    assert list(p) == ["shape", "data", "prototype", "dtype"] and p["prototype"] == 0.0
    c = A({"shape": [2], "data": ["a", "b"], "prototype": " "}).parts()
    assert list(c) == ["shape", "data", "prototype"] and c["prototype"] == " "
    named = A({"shape": [2, 1], "data": [1, 2], "prototype": 0, "axis_names": ["r", None],
               "axis_keys": [["x", None], None]}).parts()
    assert list(named) == ["shape", "data", "prototype", "axis_names", "axis_keys"]
    assert named["axis_names"] == ["r", None] and named["axis_keys"] == [["x", None], None]


def test_nested_records_and_functions():
    inner = {"shape": [2], "data": [1, 2], "prototype": 0}
    plus = _core._Function.builtin("+")
    p = A({"shape": [3], "data": [inner, A({"atom": 3}), plus], "prototype": 0}).parts()
    assert isinstance(p["data"][0], dict) and p["data"][0]["data"] == [1, 2]
    assert p["data"][1] == 3
    assert isinstance(p["data"][2], _core._Function) and repr(p["data"][2]) == "+"


def test_data_may_be_any_iterable():
    p = A({"shape": (3,), "data": (x for x in range(3)), "prototype": 0}).parts()
    assert p["shape"] == [3] and p["data"] == [0, 1, 2]

    def broken():
        yield 1
        raise KeyError("stop")

    with pytest.raises(KeyError):
        A({"shape": [2], "data": broken(), "prototype": 0})


def test_dict_subclasses_are_records():
    class D(dict):
        pass

    assert A(D(atom=D(shape=[1], data=[4], prototype=0))).parts()["data"] == [4]


DEEP = 30000


@pytest.mark.parametrize(
    "nest",
    [
        lambda d: {"atom": d},
        lambda d: {"shape": [1], "data": [d], "prototype": 0},
        lambda d: {"shape": [0], "data": [], "prototype": d},
    ],
    ids=["atom", "data", "prototype"],
)
def test_deep_records_are_a_recursion_error(nest):
    record = 1
    for _ in range(DEEP):
        record = nest(record)
    with pytest.raises(RecursionError):
        A(record)
    assert A(nest(nest(1))).parts()


def test_a_small_thread_stack_ends_a_conversion_before_python_does():
    record = 1
    for _ in range(1400):  # within Python's own limit
        record = {"shape": [1], "data": [record], "prototype": 0}
    caught = []

    def convert():
        try:
            A(record)
        except RecursionError as e:
            caught.append(e)

    old = threading.stack_size(1 << 19)
    try:
        t = threading.Thread(target=convert)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert len(caught) == 1


def test_deep_values_are_a_recursion_error_on_the_way_out():
    # Twice Python's limit; deeper values are not yet freed safely under the sanitizer.
    s = _core._Session()
    v = s.eval(code="a←1 ⋄ {⍵=0 ? 0 ; a⊢←⊂a ⋄ ∇ ⍵-1} 3000 ⋄ a")["value"]
    # Each level writes a prototype as deep as itself, so the size bound may refuse first.
    with pytest.raises((RecursionError, ValueError)):
        v.parts()
    assert s.eval(code="≢a")["error"] is None


def test_record_fields_outlive_code_that_deletes_them(malloc_python):
    # axis_names is converted after axis_keys was looked up.
    code = """if True:
        from kavrel import _core

        class Names:
            def __len__(self):
                return 1

            def __getitem__(self, i):
                record.pop("axis_keys", None)
                if i:
                    raise IndexError
                return "ax"

        record = {"shape": [2], "data": [1, 2], "prototype": 0, "axis_keys": [["a", "b"]], "axis_names": Names()}
        p = _core._Array(record).parts()
        print(p["axis_names"], p["axis_keys"])
    """
    assert malloc_python(code) == (0, "['ax'] [['a', 'b']]\n", "")


def test_key_lists_emptied_while_read():
    class Keys:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            outer.clear()
            if i >= 2:
                raise IndexError
            return "xy"[i]

    outer = [Keys(), ["c"]]
    m = A({"shape": [2, 1], "data": [1, 2], "prototype": 0})
    with pytest.raises(ValueError, match="one entry per axis"):
        m.with_axis_keys(outer)


def two(s):
    return s.eval(code="2")["value"]


@pytest.mark.parametrize(
    "call",
    [
        lambda s: A({"shape": [1], "data": ["\udcff"], "prototype": " "}),
        lambda s: A({"shape": [1], "data": ["a"], "prototype": "\ud800"}),
        lambda s: A({"shape": [1], "data": [1], "prototype": 0, "axis_names": ["\ud800"]}),
        lambda s: A({"shape": [1], "data": [1], "prototype": 0, "axis_keys": [["\ud800"]]}),
        lambda s: A({"shape": [1], "data": [1], "prototype": 0}).with_axis_names(["\ud800"]),
        lambda s: A({"shape": [1], "data": [1], "prototype": 0}).with_axis_keys([["\ud800"]]),
        lambda s: s.eval(code="'\ud800'"),
        lambda s: s.eval(code="x", bindings=[("\ud800", two(s))]),
        lambda s: s.names("\ud800"),
        lambda s: s.inspect(name="\ud800"),
        lambda s: _core._Function.builtin("\ud800"),
        lambda s: _core._Function.late_bound("\ud800"),
        lambda s: _core._Function.build("\ud800", [two(s)]),
    ],
)
def test_lone_surrogates_are_refused(call):
    s = _core._Session()
    with pytest.raises(ValueError):
        call(s)
    assert s.eval(code="1")["error"] is None


def test_lone_surrogate_from_input_is_an_io_error(monkeypatch):
    monkeypatch.setattr("builtins.input", lambda prompt="": "a\udc80")
    r = _core._Session().eval(code="⎕")
    assert r["error"]["kind"] == "IO" and r["error"]["message"].startswith("UnicodeEncodeError: ")
