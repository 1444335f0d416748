"""Displays and formats whose length the data decides end at the deadline or
on an interrupt like any other long loop, and the worker answers the next request."""

import pytest

BOXED = 'p←•prefs ["box":$t]'


@pytest.mark.parametrize(
    "code, timeout_ms",
    [
        # Empty, yet its boxed display shows a fill in hundreds of thousands of lines.
        (f"{BOXED} ⋄ ⍳⍳11", 300),
        # A derived function whose array operand holds six million numbers (a fuzz finding).
        ("1 2 ÷21 23 4242 3⍴+32  * 3 4 1:", 50),
        # Millions of numbers written out in full.
        ("≢⍕ 3e6⍴○1", 50),
        ("⎕←3e6⍴○1", 50),
        # A name's description is its display.
        (f"{BOXED} ⋄ x←⍳⍳11\n]help x", 300),
    ],
)
def test_a_long_display_ends_at_the_deadline(kvr_worker, code, timeout_ms):
    status, (first, second) = kvr_worker({"code": code, "timeout_ms": timeout_ms}, {"code": "1+1", "echo": False})
    assert status == 0
    assert first["error"]["kind"] == "TIMEOUT" and first["output"] == []
    assert second == {"value": 2.0, "output": [], "error": None}


def test_ctrl_c_ends_a_long_display(kvr_ctrl_c):
    # Well into the display by the time the signal comes: it runs for seconds.
    status, out, err = kvr_ctrl_c(f"⎕←1 ⋄ {BOXED} ⋄ ⍳⍳11")
    assert (status, out) == (1, "")
    assert err.startswith("INTERRUPT: evaluation interrupted\n")


def test_a_long_display_through_the_python_door_ends_at_the_deadline(malloc_python):
    status, out, err = malloc_python(
        "from kavrel import _core\n"
        "s = _core._Session()\n"
        f"print(s.eval(code='{BOXED} ⋄ ⍳⍳11', timeout=0.3, echo=True)['error']['kind'])\n"
        "print(s.eval(code='1+1', echo=False)['error'])\n"
    )
    assert (status, out, err) == (0, "TIMEOUT\nNone\n", "")
