"""Displays and formats whose length the data decides end at the deadline or
on an interrupt like any other long loop, and the worker answers the next request."""

import json
import signal
import subprocess
import sys
import time

import pytest

from kavrel import _core

KVR = [sys.executable, "-c", "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"]

BOXED = 'p←•prefs ["box":$t]'


def worker(*requests):
    lines = "".join(json.dumps(r) + "\n" for r in requests).encode()
    r = subprocess.run([*KVR, "--worker"], input=lines, capture_output=True, timeout=60)
    return r.returncode, [json.loads(line)["result"] for line in r.stdout.decode().splitlines()]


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
    ],
)
def test_a_long_display_ends_at_the_deadline(code, timeout_ms):
    status, (first, second) = worker({"code": code, "timeout_ms": timeout_ms}, {"code": "1+1", "echo": False})
    assert status == 0
    assert first["error"]["kind"] == "TIMEOUT" and first["output"] == []
    assert second == {"value": 2.0, "output": [], "error": None}


def test_ctrl_c_ends_a_long_display():
    p = subprocess.Popen([*KVR, "-e", f"⎕←1 ⋄ {BOXED} ⋄ ⍳⍳11"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert p.stdout.readline() == b"1\n"
        time.sleep(0.5)  # well into the display, which runs for seconds
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        p.kill()
    assert p.returncode == 1 and out == b""
    assert err.decode().startswith("INTERRUPT: evaluation interrupted\n")


def test_a_long_display_through_the_python_door_ends_at_the_deadline():
    s = _core._Session()
    assert s.eval(code=f"{BOXED} ⋄ ⍳⍳11", timeout=0.3, echo=True)["error"]["kind"] == "TIMEOUT"
    assert s.eval(code="1+1", echo=False)["error"] is None
