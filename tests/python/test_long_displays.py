"""Displays and formats whose length the data decides end at the deadline or
on an interrupt like any other long loop, and the worker answers the next request."""

import pytest

BOXED = 'p←•prefs ["box":$t]'


@pytest.mark.parametrize(
    "code, timeout_ms",
    [
        # 3.6 million zeros over ten axes: hundreds of thousands of boxed lines.
        (f"{BOXED} ⋄ (1+⍳10)⍴0", 300),
        # A derived function whose array operand holds six million numbers (a fuzz finding).
        ("1 2 ÷21 23 4242 3⍴+32  * 3 4 1:", 50),
        # Millions of numbers written out in full.
        ("≢⍕ 3e6⍴○1", 50),
        ("⎕←3e6⍴○1", 50),
        # A name's description is its display.
        (f"{BOXED} ⋄ x←(1+⍳10)⍴0\n]help x", 300),
    ],
)
def test_a_long_display_ends_at_the_deadline(kvr_worker, code, timeout_ms):
    status, (first, second) = kvr_worker({"code": code, "timeout_ms": timeout_ms}, {"code": "1+1", "echo": False})
    assert status == 0
    assert first["error"]["kind"] == "TIMEOUT" and first["output"] == []
    assert second == {"value": 2.0, "output": [], "error": None}


def test_ctrl_c_ends_a_long_display(kvr_ctrl_c):
    # Well into the display by the time the signal comes: 40 million zeros run for seconds.
    status, out, err = kvr_ctrl_c(f"⎕←1 ⋄ {BOXED} ⋄ (1+⍳11)⍴0")
    assert (status, out) == (1, "")
    assert err.startswith("INTERRUPT: evaluation interrupted\n")


def test_a_long_display_through_the_python_door_ends_at_the_deadline(malloc_python):
    status, out, err = malloc_python(
        "from kavrel import _core\n"
        "s = _core._Session()\n"
        f"print(s.eval(code='{BOXED} ⋄ (1+⍳10)⍴0', timeout=0.3, echo=True)['error']['kind'])\n"
        "print(s.eval(code='1+1', echo=False)['error'])\n"
    )
    assert (status, out, err) == (0, "TIMEOUT\nNone\n", "")


def test_an_empty_array_shows_no_more_cells_than_the_limit(kvr):
    # Empty, yet each of its eleven longer axes would keep seven positions:
    # 3.2 million lines of one repeated fill. One cell stands for them all.
    status, out, err = kvr("-e", f"{BOXED} ⋄ ⍳⍳12")
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert 10 < len(lines) < 40
    assert lines[0].startswith("┌→") and lines[1].startswith("⌽") and lines[2].startswith("↓")
    # A short empty matrix still shows its fill in every column.
    status, out, err = kvr("-e", f"{BOXED} ⋄ 0 3⍴0")
    assert (status, err) == (0, "") and out.splitlines()[1].count("0") == 3
