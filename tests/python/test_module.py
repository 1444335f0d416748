import json
import pathlib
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
    "_J",
    "JError",
    "_run_j_kernel",
    "_install_kernelspec",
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


def test_functions_belong_to_the_module():
    for name in ["run_cli", "_check_reference", "_captured_literal", "_run_j_kernel", "_install_kernelspec"]:
        assert getattr(_core, name).__module__ == _core.__name__
    with pytest.raises(TypeError):
        type("Sub", (_core._J,), {})


def test_function_signatures():
    assert _core.run_cli.__text_signature__ == "(args)"
    assert _core._check_reference.__text_signature__ == "(case, timeout)"
    assert _core._captured_literal.__text_signature__ == "(value)"
    assert _core._captured_literal.__doc__.endswith(
        "KVR source for a value captured from another interpreter, given as JSON."
    )
    assert _core._run_j_kernel.__text_signature__ == "(file, lib, startup)"
    assert _core._install_kernelspec.__text_signature__ == (
        "(name, argv, display_name, language, prefix=None)"
    )
    assert _core._install_kernelspec.__doc__.endswith("Returns its directory.")
    assert _core._J.__text_signature__ == "(lib)"


def test_module_functions_bind_like_python():
    with pytest.raises(TypeError, match="cannot be taken as a sequence"):
        _core.run_cli("--version")
    with pytest.raises(TypeError, match="missing required argument 'timeout'"):
        _core._check_reference("{}")
    with pytest.raises(TypeError, match="unexpected keyword argument 'nope'"):
        _core._captured_literal(value="1", nope=1)
    with pytest.raises(TypeError, match="given by name"):
        _core._captured_literal("1", value="1")
    # The case is read before the timeout is checked.
    with pytest.raises(ValueError, match="line 1 column"):
        _core._check_reference(case="{", timeout=-1.0)
    with pytest.raises(ValueError, match="^timeout must be finite and nonnegative$"):
        _core._check_reference("{}", float("nan"))
    with pytest.raises(TypeError, match="'timeout'"):
        _core._check_reference("{}", "soon")


def test_keywords_from_one_call_site_bind_alike_at_every_call():
    # One call site passes the same tuple of keyword names each time; what it
    # names is matched again for each function and each count of positions.
    s = _core._Session()
    plus = _core._Function.builtin("+")
    one = _core._Array({"atom": 1})
    outcomes = []
    for f, given in [(s.eval, ()), (s.eval, ()), (s.call, (plus,)), (s.call, (plus, [one]))] * 2:
        try:
            r = f(*given, args=[one, one]) if f == s.call else f(*given, code="1+1")
            outcomes.append(r["error"])
        except TypeError as e:
            outcomes.append(str(e))
    assert outcomes == [None, None, None, "argument for call() given by name ('args') and position (2)"] * 2
    for _ in range(2):
        for words in (dict(code="1", bogus=1), dict(bogus=1, code="1")):
            with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
                s.eval(**words)
        with pytest.raises(TypeError, match="missing required argument 'args'"):
            s.call(function=plus)
        assert s.call(args=[one], function=plus)["error"] is None


def test_j_entries_check_their_arguments():
    with pytest.raises(_core.JError, match="^/nowhere/libj.so: "):
        _core._J("/nowhere/libj.so")
    with pytest.raises(TypeError):
        _core._J(3)
    with pytest.raises(TypeError, match="argument 'file'"):
        _core._run_j_kernel(3, pathlib.Path("/nowhere/libj.so"), None)
    with pytest.raises(TypeError, match="missing required argument 'startup'"):
        _core._run_j_kernel("conn.json", "/nowhere/libj.so")
    with pytest.raises(TypeError, match="argument 'lib'"):
        _core._run_j_kernel("conn.json", 3, None)


def test_install_kernelspec(tmp_path, monkeypatch):
    monkeypatch.setenv("JUPYTER_DATA_DIR", str(tmp_path / "data"))
    where = _core._install_kernelspec("kvr", ["kvr", "--kernel", "-f", "{connection_file}"], "Kavrel", "kvr")
    assert isinstance(where, pathlib.Path) and where == tmp_path / "data" / "kernels" / "kvr"
    spec = json.loads((where / "kernel.json").read_text())
    assert list(spec) == ["argv", "display_name", "language", "interrupt_mode"]
    assert spec["argv"][-1] == "{connection_file}" and spec["interrupt_mode"] == "message"

    # A prefix wins over the environment and may be any path-like object.
    where = _core._install_kernelspec("kvr", ("a",), "K", "k", prefix=tmp_path / "env")
    assert where == tmp_path / "env" / "share" / "jupyter" / "kernels" / "kvr"

    (tmp_path / "file").write_text("")
    with pytest.raises(OSError, match="^I/O failed: "):
        _core._install_kernelspec("kvr", [], "K", "k", prefix=tmp_path / "file")
    with pytest.raises(TypeError, match="cannot be taken as a sequence"):
        _core._install_kernelspec("kvr", "kvr", "K", "k")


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
