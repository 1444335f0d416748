import subprocess
import sys

import pytest

from kavrel import _core

ATTRIBUTES = [
    "_Session",
    "_Array",
    "_Function",
    "_Operator",
    "run_cli",
    "_check_reference",
    "_captured_literal",
    "JError",
    "__version__",
    "symbols",
    "_system_functions",
    "_superscripts",
    "_subscripts",
]


def test_attributes_in_order():
    own = [n for n in vars(_core) if n in ATTRIBUTES]
    assert own == ATTRIBUTES
    assert _core.__version__ == "0.1.22"
    assert _core.__doc__ in ("", None)


def test_import_starts_nothing():
    code = "import threading; from kavrel import _core; print(threading.active_count())"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["1"]


def test_scripts():
    assert _core._superscripts == "⁰¹²³⁴⁵⁶⁷⁸⁹⁻ᵀᵘ" and len(_core._superscripts) == 13
    assert _core._subscripts == "₀₁₂₃₄₅₆₇₈₉₋" and len(_core._subscripts) == 11


def test_system_functions():
    names = _core._system_functions
    assert len(names) == 42
    assert names[0] == "•c" and names[1] == "•csv" and names[-1] == "•literal"
    assert not any("⁻" in n for n in names)


def test_symbols():
    symbols = _core.symbols
    assert symbols
    keys = ["glyph", "name", "kind", "monad", "dyad", "aliases", "shortcut"]
    for record in symbols:
        assert list(record) == keys
        assert all(isinstance(v, str) for v in record.values())
    plus = next(r for r in symbols if r["glyph"] == "+")
    assert plus["shortcut"] == "" and plus["kind"] == "function"
    assert any(r["shortcut"] for r in symbols if not r["glyph"].isascii())


def test_jerror():
    assert issubclass(_core.JError, Exception)
    assert _core.JError.__module__ == "_core" and _core.JError.__name__ == "JError"
    assert _core.JError.__doc__ == (
        "A J error, carrying the session's output, including the error display, as its message."
    )


def test_classes():
    assert _core._Session.__text_signature__ == "()"
    assert _core._Operator.__doc__ == "An operator held as a value, as a module record holds it."
    for cls in (_core._Function, _core._Operator):
        with pytest.raises(TypeError):
            cls()
    for cls in (_core._Session, _core._Array, _core._Function, _core._Operator):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        _core._Session().anything = 1


def test_function_signatures():
    assert _core.run_cli.__text_signature__ == "(args)"
    assert _core._check_reference.__text_signature__ == "(case, timeout)"
    assert _core._captured_literal.__text_signature__ == "(value)"
    assert _core._captured_literal.__doc__.endswith(
        "KVR source for a value captured from another interpreter, given as JSON."
    )


@pytest.mark.parametrize("text", ["[1, 2", "1 2", "nope"])
def test_captured_literal_refuses_bad_json(text):
    with pytest.raises(ValueError):
        _core._captured_literal(text)


def test_captured_literal_rejects_bad_values():
    with pytest.raises(ValueError, match="^invalid captured array$"):
        _core._captured_literal('{"shape": [2], "data": [1, 2], "prototype": "x"}')
    with pytest.raises(TypeError):
        _core._captured_literal(value=3)


def test_captured_literal_writes_source():
    text = _core._captured_literal('{"shape": [3], "data": [1, 2.5, 3], "prototype": 0}')
    assert isinstance(text, str) and "2.5" in text
    # The source reads back to the same value.
    again = _core._Session().eval(code=f"{text} ≡ 1 2.5 3")
    assert again["error"] is None
