import pytest

from kavrel import _core

F = _core._Function
A = _core._Array


def atom(v):
    return A({"atom": v})


def test_builtins():
    plus = F.builtin("+")
    assert repr(plus) == "+" and plus.parts() == ("+", [])
    assert repr(F.builtin("•json")) == "•json"
    for name in ["nope", "", "++", "•nope"]:
        with pytest.raises(ValueError, match="^unknown builtin function$"):
            F.builtin(name)
    with pytest.raises(TypeError):
        F.builtin(1)


def test_build_and_take_apart():
    plus, times = F.builtin("+"), F.builtin("×")
    each = F.build("¨", [plus])
    assert repr(each) == "+¨"
    head, operands = each.parts()
    assert head == "¨" and [repr(o) for o in operands] == ["+"]
    assert isinstance(operands[0], F)

    fork = F.build("fork", [atom(1), plus, times])
    head, operands = fork.parts()
    assert head == "fork" and [type(o) for o in operands] == [F, F, F]

    inverse = F.build(values=[plus], kind="⁻¹")
    assert inverse.parts()[0] == "inverse" and repr(inverse) == "+⁻¹"
    assert repr(F.build("⁻¹", [inverse])) == "+"

    axis = F.build("axis", [plus, atom(0)])
    head, operands = axis.parts()
    assert head == "axis" and isinstance(operands[1], A) and operands[1].parts() == {"atom": 0}

    assert repr(F.build("∘", [plus, times])) == "+∘×"


@pytest.mark.parametrize(
    "kind, values, first_line",
    [
        ("fork", ["+"], "SYNTAX ERROR: invalid function construction"),
        ("x", ["+"], "SYNTAX ERROR: invalid function construction"),
        ("∘", ["+"], "SYNTAX ERROR: invalid function construction"),
        ("⁻¹", [1], "SYNTAX ERROR: call requires a function expression"),
        ("fork", ["+", 1, "+"], "SYNTAX ERROR: call requires a function expression"),
    ],
)
def test_build_errors_carry_the_full_text(kind, values, first_line):
    operands = [F.builtin(v) if isinstance(v, str) else atom(v) for v in values]
    with pytest.raises(ValueError) as e:
        F.build(kind, operands)
    lines = str(e.value).split("\n")
    assert lines[0] == first_line and lines[1] == " --> <function>:1:1" and lines[2] == kind


def test_build_refuses_plain_python_operands():
    for bad in [1, {"atom": 1}, None]:
        with pytest.raises(TypeError, match="cannot be converted to '_Array'"):
            F.build("¨", [bad])
    with pytest.raises(TypeError):
        F.build("¨", "+")


def test_late_bound():
    r = F.late_bound("+/")
    assert r["error"] is None and r["output"] == [] and repr(r["value"]) == "+/"
    name = F.late_bound("foo")["value"]
    assert repr(name) == "foo" and name.parts() is None
    for text in ["", "a ⋄ b"]:
        r = F.late_bound(text)
        assert r["value"] is None and r["output"] == []
        assert r["error"]["kind"] == "SYNTAX"
        assert r["error"]["message"] == "call requires one function expression"
        assert r["error"]["source"]["name"] == "<call>"
    # A syntax error is a result too, never an exception.
    r = F.late_bound("(+")
    assert r["value"] is None and r["error"]["kind"] == "SYNTAX"
    # A dfn has no parts.
    assert _core._Session().eval(code="{⍵}")["value"].parts() is None


def test_functions_travel_in_records():
    plus = F.builtin("+")
    a = A({"shape": [2], "data": [plus, 1], "prototype": 0})
    back = a.parts()["data"][0]
    assert isinstance(back, F) and repr(back) == "+"
    assert repr(A({"atom": plus}).parts()["atom"]) == "+"


def test_classes_cannot_be_called_or_subclassed():
    for cls in [F, _core._Operator]:
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert _core._Operator.__doc__ == "An operator held as a value, as a module record holds it."
    assert _core._Operator.derive.__doc__.endswith(
        "The function this operator derives from its operand, or from both operands of a dyadic operator."
    )


def test_class_names():
    for cls, name in [(A, "_Array"), (F, "_Function"), (_core._Operator, "_Operator")]:
        assert cls.__name__ == name and cls.__module__ == "_core"
    assert A.__text_signature__ == "(raw)"


def operator(glyph):
    op = _core._Session().eval(code=glyph)["value"]
    assert isinstance(op, _core._Operator) and repr(op) == glyph
    return op


def test_derive():
    plus, times = F.builtin("+"), F.builtin("×")
    each = operator("¨").derive(plus)
    assert isinstance(each, F) and repr(each) == "+¨"
    assert each.parts()[0] == "¨"
    assert repr(operator("∘").derive(plus, right=times)) == "+∘×"
    assert repr(operator("¨").derive(plus, None)) == "+¨"
    # The derived function runs like one written in source.
    r = _core._Session().call(each, [A({"shape": [3], "data": [1, 2, 3], "prototype": 0})])
    assert r["error"] is None and r["value"].parts()["data"] == [1, 2, 3]


@pytest.mark.parametrize(
    "glyph, operands, message",
    [
        ("¨", ["+", "×"], "this operator takes one operand"),
        ("∘", ["+"], "this operator takes two operands"),
    ],
)
def test_derive_errors_carry_the_full_text(glyph, operands, message):
    with pytest.raises(ValueError) as e:
        operator(glyph).derive(*[F.builtin(o) for o in operands])
    lines = str(e.value).split("\n")
    assert lines[0].endswith(message) and lines[1] == " --> <operator>:1:1" and lines[2] == glyph


def test_derive_refusals():
    each = operator("¨")
    with pytest.raises(TypeError, match="'int' object cannot be converted to '_Array'"):
        each.derive(1)
    # The right operand is converted first.
    with pytest.raises(TypeError, match="'str' object"):
        operator("∘").derive(1, "x")
    with pytest.raises(TypeError):
        each.derive()
