"""The REPL fed through a pipe: no prompts, one evaluation per complete input."""

import os
import signal
import subprocess
import sys
import termios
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


class Terminal:
    """kvr on a pseudo-terminal: keys go in, and the screen's bytes are read
    until an expected text shows up."""

    def __init__(self, ignored=()):
        import pty

        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # Whatever the suite was started under (nohup ignores SIGHUP).
            for sig in (signal.SIGTERM, signal.SIGHUP):
                signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
            os.execv(KVR[0], KVR)
        self.before = termios.tcgetattr(self.fd)
        self.seen = b""
        self.status = None

    def expect(self, text, timeout=20):
        """Waits for `text`; what came before it and the text itself are dropped."""
        import select

        want = text.encode() if isinstance(text, str) else text
        end = time.time() + timeout
        while want not in self.seen:
            assert time.time() < end, (want, self.seen)
            if select.select([self.fd], [], [], 0.1)[0]:
                try:
                    self.seen += os.read(self.fd, 4096)
                except OSError:  # the other side closed
                    assert want in self.seen, (want, self.seen)
        shown, self.seen = self.seen.split(want, 1)
        return shown

    def send(self, text):
        os.write(self.fd, text.encode() if isinstance(text, str) else text)

    def wait_cooked(self):
        """Until the REPL has put the terminal back in its own mode to evaluate."""
        end = time.time() + 20
        while termios.tcgetattr(self.fd)[3] & termios.ICANON == 0:
            assert time.time() < end
            time.sleep(0.01)

    def close(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)

    def end(self):
        # A Ctrl-D typed while the terminal is still in its own mode is the
        # line discipline's end of file, lost once the editor takes over, and
        # an error's trace can look like a prompt: wait for the editor's mode.
        end = time.time() + 20
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            assert time.time() < end
            time.sleep(0.01)
        self.send("\x04")
        self.expect("\r\n")
        _, status = os.waitpid(self.pid, 0)
        self.status = os.waitstatus_to_exitcode(status)
        return self.status


@pytest.fixture
def terminal():
    t = Terminal()
    yield t
    t.close()


PROMPT = "\r\n      "


def test_interactive_repl_on_a_terminal(terminal):
    t = terminal
    t.expect("      ")
    t.send("(1\r")
    t.expect("(1\r\n    · ")
    t.send("\x03")  # Ctrl-C drops the pending input
    t.expect("^C" + PROMPT)
    t.send("a←⎕ ⋄ ≢a\r")  # programs read the terminal, in its own mode
    t.expect("≢a\r\n")
    t.wait_cooked()
    t.send("hello\n")
    t.expect("hello\r\n5ₓ" + PROMPT)
    t.send("zz\r")
    t.expect("^^" + PROMPT)
    t.send("{⍵=0 ? 0 ; ∇ ⍵-1} 1e8\r")
    t.wait_cooked()
    t.send("\x03")  # a SIGINT now: the evaluation stops
    t.expect("INTERRUPT: evaluation interrupted")
    t.expect(PROMPT)
    assert t.end() == 0  # earlier failures do not count here
    assert termios.tcgetattr(t.fd) == t.before


def test_glyph_entry_on_a_terminal(terminal):
    t = terminal
    t.expect("      ")
    cases = [
        ("≢`iota\t", "≢⍳", "5\r", "5ₓ"),
        ("≢`iota5", "≢⍳5", "\r", "5ₓ"),
        ("≢2 3\x1br", "≢2 3⍴", "6\r", "2ₓ"),
        ("\x1bi_", "⍸", "\x03", "^C"),
        ("≢\x1bi ", "≢⍳", "3\r", "3ₓ"),
        ("\x1bi\x7f", "", "7\r", "7"),
        ('≢"`iota\t', '≢"`iota', '"\r', "5ₓ"),  # not in a string
        ("1 ⍝ `iota\t", "1 ⍝ `iota", "\r", "1"),  # nor in a comment
    ]
    for keys, shown, rest, out in cases:
        t.send(keys)
        t.expect("      " + shown)
        t.send(rest)
        t.expect(out + PROMPT)
    # A name finished by Enter: the screen keeps what was typed, with an arrow.
    t.send("`iota\r")
    t.expect("`iota  → ⍳\r\n")
    t.expect(PROMPT)
    # History holds the line as the REPL ran it.
    t.send("\x1b[A\x1b[A")
    t.expect("      1 ⍝ `iota")
    t.send("\x03")
    t.expect("^C" + PROMPT)
    t.send("≢`iota5\r")
    t.expect(PROMPT)
    t.send("\x1b[A")
    t.expect("      ≢⍳5")
    t.send("\r")
    t.expect("5ₓ" + PROMPT)
    assert t.end() == 0


def test_hints_and_candidates_on_a_terminal(terminal):
    t = terminal
    t.expect("      ")
    t.send("`io")
    t.expect("`io  [\x1b[1;36m⍳\x1b[0m iota \x1b[2mi\x1b[0m]")
    t.send("\x03")
    t.expect(PROMPT)
    t.send("`r\t")
    t.expect("\a")
    t.send("\t")  # the second Tab lists what the name may mean
    listed = t.expect("      `r  [")
    assert "\x1b[1;36m⍴\x1b[0m rho \x1b[2mr\x1b[0m" in listed.decode()
    t.send("\x03")
    t.expect(PROMPT)
    assert t.end() == 0


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP])
def test_a_signal_while_editing_restores_the_terminal(terminal, sig):
    t = terminal
    t.expect("      ")
    t.send("1+")
    t.expect("1+")
    assert termios.tcgetattr(t.fd) != t.before  # raw while a line is read
    os.kill(t.pid, sig)
    _, status = os.waitpid(t.pid, 0)
    t.status = status
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig
    assert termios.tcgetattr(t.fd) == t.before


def test_a_signal_ignored_from_the_start_stays_ignored_while_editing():
    t = Terminal(ignored=(signal.SIGHUP,))
    try:
        t.expect("      ")
        t.send("1+")
        t.expect("1+")
        editing = termios.tcgetattr(t.fd)
        os.kill(t.pid, signal.SIGHUP)
        time.sleep(0.2)
        assert termios.tcgetattr(t.fd) == editing  # the editor's mode kept
        t.send("2\r")
        t.expect("3")
        assert t.end() == 0
    finally:
        t.close()
