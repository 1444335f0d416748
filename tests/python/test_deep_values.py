"""Values, functions and targets nested far deeper than the machine stack could
follow one native frame per level: each runs through the real entries, in a
fresh process, and ends with its answer or the language's error."""

import pytest

from kavrel import _core

# n PAIRS 1 is (((1 1) 1) … 1), n levels deep; n ENCLOSED 1 is ⊂⊂…⊂1. Both
# build their value in a tail call, so only the value is deep.
PAIRS = "{⍺=0 ? ⍵ ; (⍺-1) ∇ ⍵ 1}"
ENCLOSED = "{⍺=0 ? ⍵ ; (⍺-1) ∇ ⊂⍵}"


@pytest.mark.parametrize(
    "code, out",
    [
        # Released at the end of the run, one level after another.
        (f"≢ 60000 {PAIRS} 1", "2ₓ"),
        (f"x←60000 {ENCLOSED} 1 ⋄ ≢x", "1ₓ"),
        # The walks of match, depth, prototype and closure level.
        (f"x←20000 {PAIRS} 1 ⋄ (x≡x),(x≢x),≡x", "[1 0 20000]ₓ"),
        (f"x←20000 {ENCLOSED} 1 ⋄ (≡x),≡0⍴⊂x", "[20000 20001]ₓ"),
        (f"x←20000 {PAIRS} 1 ⋄ (≡5↑x),(≡⌽x),≡1↓x", "[20000 20000 1]ₓ"),
        # Selective assignment labels every item of its target.
        (f"x←20000 {PAIRS} 1 ⋄ (1⊃x)←5 ⋄ (⌽x)←6 (0⊃x) ⋄ (≡x),1⊃x", "20000 6"),
        # Scalar functions go down the nesting.
        (f"x←10000 {PAIRS} 1 ⋄ y←x+1 ⋄ (≡y),(x≡y-1),≡-x", "[10000 1 10000]ₓ"),
        ("≡" + "⊂" * 100000 + "1", "100000ₓ"),
        # Case mapping follows the nesting down.
        (f'x←60000 {PAIRS} "aB" ⋄ y←60000 {PAIRS} "AB" ⋄ y≡(1 •c x)', "$t"),
    ],
)
def test_deep_values_give_their_answers(kvr, code, out):
    assert kvr("-", source=code) == (0, out + "\n", "")


def test_scalar_function_deep_inside_an_evaluation_measures_the_stack(kvr):
    # The scalar function's levels come on top of a thousand calls, on
    # whatever stack segment the calls have reached; together they need more
    # than one segment holds.
    code = f"x←10000 {PAIRS} 1 ⋄ {{⍵=0 ? ≡x+1 ; 0+∇ ⍵-1}} 1000"
    assert kvr("-", source=code) == (0, "10000\n", "")


def test_a_deeply_derived_function_is_released_and_refused_with_limit(kvr, tmp_path):
    source = tmp_path / "each.kvr"
    source.write_text("f←-" + "¨" * 300000 + "\nf\nf 1\n")
    status, out, err = kvr(str(source))
    assert status == 1 and out.startswith("…¨¨") and out.endswith("¨\n")
    assert err.startswith("LIMIT ERROR: evaluation depth exceeds 20000\n")


@pytest.mark.parametrize("assign", ["", "←5"])
def test_a_long_chain_of_paths_is_refused_with_limit(kvr, assign):
    status, out, err = kvr("-", source="x←1 2 3 ⋄ x" + ".[0]" * 30000 + assign)
    assert (status, out) == (1, "")
    assert err.startswith("LIMIT ERROR: evaluation depth exceeds 20000\n")


def test_a_long_chain_of_paths_assigns_deep_inside_a_value(kvr):
    n = 15000
    source = f"x←{n} {PAIRS} 1 ⋄ x" + ".[0]" * (n - 1) + ".[1]←5 ⋄ x" + ".[0]" * (n - 1)
    assert kvr("-", source=source) == (0, "1 5\n", "")


@pytest.mark.parametrize(
    "code",
    [
        # Each turn nests the value one level deeper; the deadline's unwinding releases it.
        "{∇ 1 ⍵} 1",
        # Each turn derives a deeper function.
        "op←{(⍶∘-) op ⍵} ⋄ (- op) 1",
    ],
)
def test_a_deadline_ends_a_deepening_loop_and_the_worker_goes_on(kvr_worker, code):
    status, (first, second) = kvr_worker({"code": code, "timeout_ms": 300}, {"code": "1+1", "echo": False})
    assert status == 0
    assert first["error"]["kind"] == "TIMEOUT"
    assert second == {"value": 2.0, "output": [], "error": None}


def test_ctrl_c_ends_a_deepening_loop_and_releases_its_value(kvr_ctrl_c):
    # Hundreds of thousands of levels deep by the time the signal comes.
    status, out, err = kvr_ctrl_c("⎕←1 ⋄ {∇ 1 ⍵} 1")
    assert (status, out) == (1, "")
    assert err.startswith("INTERRUPT: evaluation interrupted\n")


def test_a_deadline_through_the_python_door_releases_the_deep_value():
    s = _core._Session()
    assert s.eval(code="{∇ 1 ⍵} 1", timeout=0.3)["error"]["kind"] == "TIMEOUT"
    assert s.eval(code="1+1", echo=False)["error"] is None


def test_a_chain_of_ten_thousand_assignments_binds_every_name(kvr):
    letters = "abcdefghijklmnopqrstuvwxyz"
    names = [a + b + c for a in letters for b in letters for c in letters][:10000]
    source = "←".join(names) + "←7 ⋄ " + " ".join(names[:: len(names) // 4] + names[-1:])
    assert kvr("-", source=source) == (0, "7 7 7 7 7\n", "")


def test_a_deep_value_is_displayed_and_formatted(kvr):
    n = 30000
    right = "{⍺=0 ? ⍵ ; (⍺-1) ∇ 1 ⍵}"
    source = f"x←{n} {PAIRS} 1 ⋄ x ⋄ y←{n} {right} 1 ⋄ (≢⍕x),(≢⍕y),≢⍕({n} {ENCLOSED} 1) ⋄ ⍕(4 {PAIRS} 1) ⋄ ⍕(3 {right} 1)"
    status, out, err = kvr("-", source=source)
    assert (status, err) == (0, "")
    shown, lengths, *small = out.split("\n")
    assert shown == "[" * n + "1 1]" + " 1]" * (n - 1)
    assert lengths == f"[{4 * n - 1} {4 * n - 1} {2 * n - 1}]ₓ"
    assert small == ["1 1   1   1   1", "1 1 1 1    ", ""]


def test_a_long_chain_of_names_assigns_deep_inside_a_record_and_makes_what_it_lacks(kvr):
    n = 5000
    records = "{⍺=0 ? ⍵ ; (⍺-1) ∇ [\"a\":⍵]}"
    source = f"x←{n} {records} 1 ⋄ x" + ".a" * n + "←5 ⋄ x" + ".a" * n + " ⋄ y←[\"b\":1] ⋄ y" + ".a" * 300 + "←6 ⋄ (≡y),y" + ".a" * 300
    assert kvr("-", source=source) == (0, "5\n300 6\n", "")


def test_a_deep_value_is_refused_by_the_value_protocol_and_the_worker_goes_on(kvr_worker):
    code = f"100000 {ENCLOSED} ,1"
    status, (first, second) = kvr_worker({"code": code}, {"code": "1+1", "echo": False})
    assert status == 0
    assert first["error"]["kind"] == "LIMIT"
    assert first["error"]["message"] == "value is nested too deeply for the value protocol"
    assert second == {"value": 2.0, "output": [], "error": None}
    deep = _core._Session().eval(code=code, echo=False)["value"]
    with pytest.raises(ValueError, match="nested too deeply"):
        deep.parts()
