"""The REPL fed through a pipe: no prompts, one evaluation per complete input."""

import os
import signal
import subprocess
import sys
import time

import pytest

KVR = [sys.executable, "-c", "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"]


def repl(text):
    r = subprocess.run(KVR, input=text.encode(), capture_output=True, timeout=60)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


@pytest.mark.parametrize(
    "text, out",
    [
        ("1+1\n2+2\n", "2\n4\n"),
        ("", ""),
        ("\n\n", ""),
        ("a←3\na+1\n", "4\n"),  # names outlive the input that made them
        ("f←{\n⍵+1\n}\nf 2\n", "3\n"),
        ("⎕←0 ⋄ {\n⍵+1\n} 2\n", "0\n3\n"),  # one input across three lines, evaluated once
        ("1+1\n2+2", "2\n4\n"),  # a last line without its line feed
        ("1\r\n", "1\n"),
    ],
)
def test_inputs_and_their_results(text, out):
    assert repl(text) == (0, out, "")


def test_input_left_open_at_the_end_fails():
    status, out, err = repl("1+1\n(2\n+3\n")
    assert (status, out) == (1, "2\n")
    assert err.startswith("SYNTAX ERROR: ") and " --> <repl>:1:1\n" in err and err.count("SYNTAX") == 1


def test_failures_are_reported_and_the_loop_goes_on():
    status, out, err = repl("1)\n2\nzz\n3\n")
    assert (status, out) == (1, "2\n3\n")
    assert err.startswith("SYNTAX ERROR: ") and " --> <repl>:1:" in err
    assert "VALUE ERROR: undefined name: zz\n --> <repl>:1:1\nzz\n^^\n" in err


def test_user_commands_run_at_once():
    status, out, err = repl("   ]help ⍳\n")
    assert (status, err) == (0, "") and "⍳" in out
    # Pending input that does not begin with "]" is parsed as code.
    status, out, err = repl("(1\n]help ⍳\n")
    assert status == 1 and "]help" not in out and err.startswith("SYNTAX ERROR: ")
    assert repl("a←1\n]clear\na\n")[0:2] == (1, "")


def test_programs_fed_to_the_repl_have_no_stdin():
    status, out, err = repl("⎕\n1\n")
    assert (status, out) == (1, "1\n")
    assert err.startswith("IO ERROR: standard input is unavailable here\n")


def test_ctrl_c_while_waiting_for_input_does_nothing():
    p = subprocess.Popen(KVR, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        p.stdin.write(b"1\n")
        p.stdin.flush()
        assert p.stdout.readline() == b"1\n"  # the handler is in place once a result came
        p.send_signal(signal.SIGINT)
        time.sleep(0.2)
        out, err = p.communicate(b"2\n", timeout=60)
    finally:
        p.kill()
    assert (p.returncode, out, err) == (0, b"2\n", b"")


def test_ctrl_c_interrupts_one_evaluation_only():
    p = subprocess.Popen(KVR, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # 10^8 dfn calls: far longer than the test waits, however fast the kernels get.
        p.stdin.write("⎕←1 ⋄ {⍵=0 ? 0 ; ∇ ⍵-1} 1e8\n".encode())
        p.stdin.flush()
        assert p.stdout.readline() == b"1\n"
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(b"2\n", timeout=60)
    finally:
        p.kill()
    assert (p.returncode, out) == (1, b"2\n")
    assert err.decode().startswith("INTERRUPT: evaluation interrupted\n")


def test_closed_stdout_ends_the_repl_quietly():
    r, w = os.pipe()
    os.close(r)
    try:
        p = subprocess.run(KVR, input=b"1\nzz\n2\n", stdout=w, stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(w)
    assert (p.returncode, p.stderr) == (0, b"")


def test_interactive_repl_on_a_terminal():
    import pty
    import select

    pid, fd = pty.fork()
    if pid == 0:
        os.execv(KVR[0], KVR)
    seen = b""

    def expect(text):
        nonlocal seen
        want = text.encode()
        end = time.time() + 20
        while not seen.endswith(want):
            assert time.time() < end, seen
            if select.select([fd], [], [], 0.1)[0]:
                seen += os.read(fd, 4096)
        seen = b""

    def send(text):
        os.write(fd, text.encode())

    try:
        expect("      ")
        send("(1\n")
        expect("(1\r\n    · ")
        send("\x03")  # Ctrl-C drops the pending input
        expect("      ")
        send("a←⎕ ⋄ ≢a\n")  # programs read the terminal
        expect("≢a\r\n")
        send("hello\n")
        expect("hello\r\n5ₓ\r\n      ")
        send("zz\n")
        expect("^^\r\n      ")
        send("\x04")
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(fd)
    assert os.waitstatus_to_exitcode(status) == 0  # earlier failures do not count here
