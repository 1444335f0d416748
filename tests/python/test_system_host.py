"""•host facts as the process sees them, and •delay under time limits and interrupts."""

import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import termios
import threading
import time

from kavrel import _core

KVR = [sys.executable, "-c", "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"]


def text(parts):
    return "".join(parts["data"])


def numbers(out):
    return re.findall(r"\d+", out)


def test_terminal_size_of_standard_output():
    both = '⎕←≢•host "width" ⋄ ⎕←≢•host "height" ⋄ ⎕←•host "width" ⋄ ⎕←•host "height"'
    # A pipe has no size: two empty vectors.
    r = subprocess.run([*KVR, "-e", both], capture_output=True, timeout=60)
    assert r.returncode == 0 and numbers(r.stdout.decode()) == ["0", "0"]
    main, child = pty.openpty()
    fcntl.ioctl(child, termios.TIOCSWINSZ, struct.pack("HHHH", 37, 101, 0, 0))
    p = subprocess.Popen([*KVR, "-e", both], stdout=child, stderr=subprocess.PIPE)
    os.close(child)
    out = b""
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the child closed its end
            break
        if not chunk:
            break
        out += chunk
    os.close(main)
    assert p.wait(timeout=60) == 0, p.stderr.read()
    assert numbers(out.decode()) == ["1", "1", "101", "37"]


def test_environment_in_its_order_with_undecodable_bytes():
    env = {b"KV_PLAIN": b"value", b"KV_BAD": b"a\xffb\xe2\x82", b"KV_\xc3NAME": b"x"}
    code = (
        "import json, os, sys\n"
        "from kavrel import _core\n"
        "v = _core._Session().eval(code='•host \"env\"')['value']\n"
        "parts = v.parts()\n"
        "values = [''.join(d['data']) for d in parts['data']]\n"
        "want = [(k.decode('utf-8', 'replace'), x.decode('utf-8', 'replace')) for k, x in os.environb.items()]\n"
        "print(json.dumps(list(zip(parts['axis_keys'][0], values)) == want))\n"
    )
    full = {**{k.encode(): v.encode() for k, v in os.environ.items()}, **env}
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, env=full, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().strip() == "true"
    # The same record read in the language.
    probe = '(•host "env").KV_BAD'
    r = subprocess.run([*KVR, "-e", probe], capture_output=True, env=full, timeout=60)
    assert r.stdout.decode() == "a\ufffdb\ufffd\n"


def test_arguments_of_the_command_line():
    r = subprocess.run([*KVR, "-e", '≢¨•host "args"', "hello", "wörld", ""], capture_output=True, timeout=60)
    assert numbers(r.stdout.decode()) == ["5", "5", "0"]
    # Never set in a Python session.
    assert _core._Session().eval(code='•host "args"')["value"].shape == [0]


def test_delay_ends_at_the_time_limit():
    start = time.monotonic()
    r = _core._Session().eval(code="•delay ∞", timeout=0.05)
    assert r["error"]["kind"] == "TIMEOUT" and r["error"]["message"] == "evaluation deadline exceeded"
    assert time.monotonic() - start < 5


def test_delay_ends_soon_after_an_interrupt():
    s = _core._Session()
    ended = []

    def interrupt():
        time.sleep(0.1)
        ended.append(time.monotonic())
        s.interrupt()

    t = threading.Thread(target=interrupt)
    t.start()
    r = s.eval(code="•delay 1e300", timeout=30)
    stopped = time.monotonic()
    t.join()
    assert r["error"]["kind"] == "INTERRUPT" and r["error"]["message"] == "evaluation interrupted"
    # Slices of 10 ms: well within a second, even on a busy machine.
    assert stopped - ended[0] < 1
    assert s.eval(code="•delay 0")["error"] is None
