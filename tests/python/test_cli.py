"""The kvr command line, each case in a fresh process (SIGINT is taken once per process)."""

import os
import resource
import signal
import subprocess
import sys
import time

import pytest

KVR = [sys.executable, "-c", "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"]

USAGE = (
    "Usage: kvr [-e EXPR [ARG...] | FILE [ARG...] | - [ARG...] | --worker | --kernel -f CONNECTION_FILE]\n"
    "\n"
    "No arguments: persistent KVR REPL (Ctrl-D to exit, Ctrl-C to cancel input or interrupt an evaluation).\n"
    "Type `name then Tab or a non-letter to enter a symbol, e.g. `iota5 becomes ⍳5.\n"
    "Use - to execute all of stdin as one source.\n"
    '`•host "args"` gives the ARGs.\n'
    "Use --worker for JSON-lines requests with deadlines and interruption.\n"
    "Use --kernel -f CONNECTION_FILE to run a Jupyter kernel.\n"
)


def kvr(*args, input=b"", **kw):
    r = subprocess.run([*KVR, *args], input=input, capture_output=True, timeout=60, **kw)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_exhausted_memory_is_the_language_error():
    # 1.6 GB of floats against an address space of 1.5 GB: refused at once, nothing touched.
    limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (1500 << 20, resource.RLIM_INFINITY))
    status, out, err = kvr("-e", "⎕←1 ⋄ ≢2e8⍴1.5", preexec_fn=limit)
    assert (status, out) == (1, "1\n")
    assert err.startswith("LIMIT ERROR: out of memory\n")


def test_usage_text_is_eight_lines_of_490_bytes():
    assert len(USAGE.encode()) == 490 and USAGE.count("\n") == 8


@pytest.mark.parametrize(
    "args, status, out, err",
    [
        (["--version"], 0, "kavrel 0.1.22\n", ""),
        (["-h"], 0, USAGE, ""),
        (["--help"], 0, USAGE, ""),
        (["-e", "+/⍳5"], 0, "10\n", ""),
        (["-e", "+/⍳5", "a", "b"], 0, "10\n", ""),
        (["-e", ""], 0, "", ""),
    ],
)
def test_texts_and_results(args, status, out, err):
    assert kvr(*args) == (status, out, err)


@pytest.mark.parametrize(
    "args",
    [["-e"], ["-x"], ["-h", "extra"], ["--version", "x"], ["--worker", "x"], ["--kernel", "-f"],
     ["--kernel", "-f", "a", "b"], ["-e2", "x"], ["--", "x", "y"]],
)
def test_usage_errors(args):
    assert kvr(*args) == (2, "", USAGE)


def test_failed_evaluation_prints_the_full_error_on_stderr():
    status, out, err = kvr("-e", "1 ⋄ zz")
    assert (status, out) == (1, "1\n")
    assert err == "VALUE ERROR: undefined name: zz\n --> <expression>:1:5\n1 ⋄ zz\n    ^^\n"


def test_script_file_with_args(tmp_path):
    script = tmp_path / "prog.kvr"
    script.write_text("a←2\na×3\n")
    assert kvr(str(script), "x", "y") == (0, "6\n", "")
    script.write_text("1\n2+zz\n")
    status, out, err = kvr(str(script))
    assert (status, out) == (1, "1\n") and f" --> {script}:2:3\n" in err


@pytest.mark.parametrize(
    "command, message",
    [("]help nosuch", "VALUE ERROR: name not found: nosuch"), ("]clear extra", "SYNTAX ERROR: usage: ]clear"),
     ("  ]nope", "SYNTAX ERROR: unknown user command")],
)
def test_a_failed_user_command_points_at_its_own_line(tmp_path, command, message):
    script = tmp_path / "f.kvr"
    script.write_text(f"x←1\ny←2\n{command}\nx\n")
    status, out, err = kvr(str(script))
    assert (status, out) == (1, "")
    assert err.startswith(f"{message}\n --> {script}:3:1\n{command}\n^")


@pytest.mark.parametrize(
    "make",
    [lambda p: p / "missing.kvr", lambda p: p, lambda p: (p / "bad.kvr", (p / "bad.kvr").write_bytes(b"1+\xff"))[0]],
    ids=["missing", "directory", "invalid-utf8"],
)
def test_unreadable_script_is_an_io_error(tmp_path, make):
    status, out, err = kvr(str(make(tmp_path)))
    assert (status, out) == (1, "") and err.startswith("I/O error: ") and err.endswith("\n")
    assert err.count("\n") == 1


def test_dash_runs_all_of_stdin_and_the_program_has_no_stdin():
    assert kvr("-", "arg", input="a←1 2\n+/a\n".encode()) == (0, "3\n", "")
    status, out, err = kvr("-", input="⎕".encode())
    assert (status, out) == (1, "")
    assert err.startswith("IO ERROR: standard input is unavailable here\n --> <stdin>:1:1\n")
    assert kvr("-", input=b"\xc3(")[0:2] == (1, "")


def test_expression_reads_stdin_lines():
    # The line end, and a carriage return before it, are not part of the answer.
    assert kvr("-e", "a←⎕ ⋄ b←⎕ ⋄ a ⋄ b", input=b"one\r\ntwo\n") == (0, "one\ntwo\n", "")
    # A last line without its end, then the end of input: ⍬, not the integer ⍬ₓ.
    assert kvr("-e", "⎕←⎕ ⋄ ⎕←⎕ ⋄ ⎕", input=b"last") == (0, "last\n⍬\n⍬\n", "")


def test_output_streams_event_by_event_and_ctrl_c_interrupts():
    # 10^8 dfn calls: far longer than the test waits, however fast the kernels get.
    p = subprocess.Popen([*KVR, "-e", "⎕←1 ⋄ {⍵=0 ? 0 ; ∇ ⍵-1} 1e8 ⋄ 2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert p.stdout.readline() == b"1\n"  # before the long computation ends
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        p.kill()
    assert p.returncode == 1 and out == b""
    assert err.decode().startswith("INTERRUPT: evaluation interrupted\n")


def test_ctrl_c_ends_a_matrix_division_at_once(kvr_ctrl_c):
    # The division itself never looks for an interrupt; it used to run to its
    # end, and the answer was printed with exit status 0. Then the process
    # waited at its end for the division it had left, some 10 s of it here.
    # Timed from the signal: making the matrix takes its own while on a loaded machine.
    status, out, err = kvr_ctrl_c("m←(•rand 3).roll 4000 4000⍴1000 ⋄ ⎕←1 ⋄ ≢⌹m")
    assert (status, out) == (1, "")
    assert err.startswith("INTERRUPT: evaluation interrupted\n")
    assert kvr_ctrl_c.seconds_after_signal < 4


def test_a_script_is_read_within_the_bound_of_a_text_and_until_ctrl_c(tmp_path, wait_until_open):
    # Four bytes a character at most: a sparse file past that is refused before it is read.
    with open(tmp_path / "huge.kvr", "wb") as f:
        f.truncate(4 * 10**9 + 8)
    assert kvr(str(tmp_path / "huge.kvr")) == (1, "", f"I/O error: {tmp_path}/huge.kvr: File too large\n")
    # A FIFO with no writer used to hold the open for ever; a Ctrl-C ends the
    # read as the system ends an interrupted call, and nothing runs.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    assert interrupted_read([str(fifo)], reading=fifo, wait_until_open=wait_until_open) == (
        1, "", f"I/O error: {fifo}: Interrupted system call\n")


def interrupted_read(args, stdin=subprocess.DEVNULL, reading=None, wait_until_open=None):
    """Runs kvr and sends it SIGINT while it reads (once it has opened `reading`, or a second on);
    gives (status, stdout, stderr)."""
    p = subprocess.Popen([*KVR, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        if reading is None:
            time.sleep(1.0)
        else:
            wait_until_open(p, reading)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
    finally:
        p.kill()
    return p.returncode, out.decode(), err.decode()


@pytest.mark.parametrize("args, err", [
    (["-"], "I/O error: File too large\n"),
    # The piped REPL, and a program's own read of its input: a line or a text without an end.
    ([], "I/O error: File too large\n"),
    (["-e", "≢⎕"], "IO ERROR: standard input: File too large (os error 27)\n"),
    (["-e", '≢•nget "-"'], "IO ERROR: standard input: File too large (os error 27)\n"),
], ids=["program", "repl", "line", "whole"])
def test_endless_standard_input_ends_at_the_bound_of_a_text(args, err):
    # A character for each byte of /dev/zero: a billion of them, and the next one is refused.
    with open("/dev/zero", "rb") as zero:
        r = subprocess.run([*KVR, *args], stdin=zero, capture_output=True, timeout=120)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.decode().startswith(err)


def closed_pipe():
    r, w = os.pipe()
    os.close(r)
    return w


def test_closed_stdout_ends_quietly_with_status_0():
    w = closed_pipe()
    try:
        r = subprocess.run([*KVR, "-e", "⎕←1 ⋄ zz"], stdout=w, stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(w)
    assert (r.returncode, r.stderr) == (0, b"")


@pytest.mark.parametrize(
    "args, stdin, status, out",
    [
        (["-e", "zz"], b"", 0, b""),
        (["prog.kvr"], b"", 0, b""),
        (["-"], b"1\nzz", 0, b"1\n"),
        # The piped REPL ends at the first error text it cannot write.
        ([], b"1\nzz\n2\n", 0, b"1\n"),
        ([], b")\n2\n", 0, b""),
        ([], b"(1\n", 0, b""),
        # The usage text is no error of a run: its status stays.
        (["-x"], b"", 2, b""),
    ],
    ids=["expression", "script", "stdin", "repl-evaluation", "repl-syntax", "repl-incomplete", "usage"],
)
def test_closed_stderr_is_a_broken_pipe(tmp_path, args, stdin, status, out):
    (tmp_path / "prog.kvr").write_text("zz\n")
    w = closed_pipe()
    try:
        r = subprocess.run([*KVR, *args], input=stdin, stdout=subprocess.PIPE, stderr=w, timeout=60, cwd=tmp_path)
    finally:
        os.close(w)
    assert (r.returncode, r.stdout) == (status, out)


def test_second_run_in_one_process_cannot_take_ctrl_c():
    code = (
        "import sys; from kavrel import _core\n"
        "a = _core.run_cli(['-e', '1'])\n"
        "b = _core.run_cli(['-e', '2'])\n"
        "c = _core.run_cli(['--version'])\n"
        "print(a, b, c)\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
    assert r.stdout == b"1\nkavrel 0.1.22\n0 1 0\n"
    assert r.stderr == b"I/O error: Ctrl-C signal handler already registered\n"


def test_run_cli_takes_a_sequence_of_texts():
    code = (
        "from kavrel import _core\n"
        "for bad in ('--version', [1], None):\n"
        "    try:\n"
        "        _core.run_cli(bad)\n"
        "    except TypeError as e:\n"
        "        print(e)\n"
        "print(_core.run_cli(args=('--version',)))\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
    lines = r.stdout.decode().splitlines()
    assert "str cannot be taken as a sequence" in lines[0]
    assert len(lines) == 5 and lines[3:] == ["kavrel 0.1.22", "0"]


def test_ctrl_c_while_python_still_has_sigint_ends_the_read():
    # "-" reads its program before the command line takes SIGINT over: the
    # read fails as an interrupted call, with no KeyboardInterrupt besides.
    r, w = os.pipe()  # standard input stays open
    try:
        assert interrupted_read(["-"], stdin=r) == (1, "", "I/O error: Interrupted system call\n")
    finally:
        os.close(r)
        os.close(w)


NOT_UTF8 = "I/O error: argument is not valid UTF-8\n"


@pytest.mark.parametrize(
    "args",
    [[b"-e", b"1+\xff"], [b"-e", b"1", b"\xff"], [b"-", b"a", b"\xc3("], ["prog.kvr", b"\xed\xa0\x80"]],
    ids=["expression", "expression-arg", "stdin-arg", "script-arg"],
)
@pytest.mark.parametrize("entry", [KVR, [sys.executable, "-m", "kavrel"]], ids=["run_cli", "main"])
def test_arguments_that_are_not_utf8(tmp_path, entry, args):
    (tmp_path / "prog.kvr").write_text("⎕←1\n")
    r = subprocess.run([*entry, *args], input=b"2", capture_output=True, timeout=60, cwd=tmp_path)
    assert (r.returncode, r.stdout, r.stderr.decode()) == (1, b"", NOT_UTF8)


def test_script_names_are_bytes(tmp_path):
    script = os.fsencode(tmp_path / "prog") + b"\xff.kvr"
    shown = f"{tmp_path}/prog\ufffd.kvr"
    with open(script, "wb") as f:
        f.write("a←2\na×3\n".encode())
    assert kvr(script, "x") == (0, "6\n", "")
    with open(script, "wb") as f:
        f.write(b"1\n2+zz\n")
    status, out, err = kvr(script)
    assert (status, out) == (1, "1\n") and f" --> {shown}:2:3\n" in err
    os.remove(script)
    assert kvr(script) == (1, "", f"I/O error: {shown}: No such file or directory\n")


def test_run_cli_takes_bytes():
    code = (
        "from kavrel import _core\n"
        "print(_core.run_cli([b'--version']), flush=True)\n"
        "print(_core.run_cli([b'-e', b'1+\\xff']), flush=True)\n"
        "try:\n"
        "    _core.run_cli(['-e', '\\ud800'])\n"
        "except UnicodeEncodeError:\n"
        "    print('refused')\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
    assert (r.stdout, r.stderr.decode()) == (b"kavrel 0.1.22\n0\n1\nrefused\n", NOT_UTF8)
