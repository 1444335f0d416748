"""kvr --worker driven through pipes: one JSON request a line, one answer a line."""

import json
import os
import resource
import subprocess
import sys
import time

import pytest
from conftest import kvr_environment

KVR = [sys.executable, "-c", "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"]
LONG = "{⍵=0 ? 0 ; ∇ ⍵-1} 1e8"  # far longer than any test waits


WORKER_ENV = kvr_environment()


def run_worker(*lines, raw=None):
    data = raw if raw is not None else "".join(line + "\n" for line in lines).encode()
    r = subprocess.run([*KVR, "--worker"], input=data, capture_output=True, timeout=60, env=WORKER_ENV)
    answers = [json.loads(line) for line in r.stdout.decode().splitlines()]
    return r.returncode, answers, r.stderr.decode()


def request_error(message, id=None):
    return {"id": id, "result": {"value": None, "output": [], "error": {"kind": "REQUEST", "message": message}}}


def answers_of(*requests):
    status, answers, err = run_worker(*(r if isinstance(r, str) else json.dumps(r) for r in requests))
    assert (status, err) == (0, "")
    return answers


def test_code_request_answers_value_and_display_event():
    a, b = answers_of({"id": 1, "code": "1+2"}, {"id": 2, "code": "1+2", "echo": False})
    assert a == {"id": 1, "result": {"value": 3, "output": [{"kind": "display", "data": {"text/plain": "3"}}],
                                     "error": None}}
    assert b == {"id": 2, "result": {"value": 3, "output": [], "error": None}}


@pytest.mark.parametrize(
    "request_, message",
    [
        # Each request fails one check and several later ones: the first check wins.
        ({"id": -1, "timeout_ms": -1, "code": "1"}, "id must be a nonnegative integer"),
        ({"id": 1.5, "code": "1"}, "id must be a nonnegative integer"),
        ({"id": 18446744073709551616, "code": "1"}, "id must be a nonnegative integer"),
        ({"timeout_ms": "5", "echo": 1, "code": 1}, "timeout_ms must be a nonnegative integer"),
        ({"echo": 1, "code": 1}, "echo must be a boolean"),
        ({"code": 1, "call": 2}, "code must be a string"),
        ({"call": 2, "code": "1"}, "call must be a function expression string"),
        ({"code": "1", "call": "+", "args": 3}, "choose code or call, not both"),
        ({"code": "1", "args": []}, "args requires call"),
        ({}, "expected code, call or bindings"),
        ({"interrupt": "7"}, "expected code, call or bindings"),
        ({"call": "+"}, "call requires an args array"),
        ({"call": "+", "args": {"x": 1}, "bindings": 5}, "call requires an args array"),
        ({"call": "+", "args": [1], "bindings": 5}, "bindings must be an object"),
        ({"bindings": [1]}, "bindings must be an object"),
        ({"bindings": {"x": 1, "⍺": 2}}, "binding requires an ordinary KVR name"),
    ],
)
def test_request_checks_in_order(request_, message):
    id_ = request_.get("id")
    expected_id = id_ if isinstance(id_, int) and 0 <= id_ < 2**64 else None
    assert answers_of(request_) == [request_error(message, expected_id)]


def test_unreadable_values_give_the_value_protocol_text():
    (a, b) = answers_of({"id": 3, "call": "-", "args": [{"shape": "x"}]}, {"bindings": {"x": {"shape": "x"}}})
    for answer in (a, b):
        error = answer["result"]["error"]
        assert error["kind"] == "REQUEST" and error["message"] and set(error) == {"kind", "message"}
    assert a["id"] == 3


def test_lines_that_are_not_requests():
    status, answers, _ = run_worker(raw=b'\n5\n{"code": "1"} 2\n{"code": "\xff"}\n{"code":\n[1,]\n')
    assert status == 0
    assert answers == [
        request_error("malformed JSON: EOF while parsing a value at line 1 column 0"),
        request_error("expected code, call or bindings"),
        request_error(answers[2]["result"]["error"]["message"]),
        request_error("stream did not contain valid UTF-8"),
        request_error(answers[4]["result"]["error"]["message"]),
        request_error(answers[5]["result"]["error"]["message"]),
    ]
    assert answers[2]["result"]["error"]["message"].startswith("malformed JSON: trailing characters at line 1 column ")
    assert answers[4]["result"]["error"]["message"].startswith("malformed JSON: EOF while parsing a value at line 1 ")
    assert answers[5]["result"]["error"]["message"].startswith("malformed JSON: trailing comma at line 1 ")


def test_crlf_line_and_last_line_without_line_feed_are_answered():
    status, answers, _ = run_worker(raw=b'{"id": 1, "code": "1"}\r\n{"id": 2, "code": "2", "echo": false}')
    assert status == 0
    assert [(a["id"], a["result"]["value"]) for a in answers] == [(1, 1), (2, 2)]


def test_lines_longer_than_a_read_are_answered_whole():
    # Lines across many reads, and short ones read together with their ends.
    lengths = [300_000, 1, 2, 100_000, 65_535]
    requests = [{"id": i, "code": f'≢"{"a" * n}"'} for i, n in enumerate(lengths)]
    assert [(a["id"], a["result"]["value"]) for a in answers_of(*requests)] == list(enumerate(lengths))


def test_empty_input_ends_with_status_0():
    assert run_worker(raw=b"") == (0, [], "")


def test_bindings_stay_in_the_session():
    a, b, c, d = answers_of(
        {"id": 1, "bindings": {"x": 5, "y": {"shape": [3], "data": [1, 2, 3], "prototype": 0}}},
        {"id": 2, "code": "x+y", "echo": False},
        {"bindings": {"z": 1, "⍵": 2}},
        {"code": "z", "echo": False},
    )
    assert a == {"id": 1, "result": {"value": None, "output": [], "error": None}}
    assert b["result"] == {"value": {"shape": [3], "data": [6, 7, 8], "prototype": 0}, "output": [], "error": None}
    assert c == request_error("binding requires an ordinary KVR name")
    assert d["result"]["value"] == 1  # made before the refused name


def test_calls():
    answers = answers_of(
        {"call": "+", "args": [1, 2], "echo": False},
        {"call": "-", "args": [5], "echo": False},
        {"call": "f", "args": [4], "bindings": {"k": 10}, "echo": False},
        {"call": "+", "args": [1, 2, 3]},
        {"call": "+", "args": []},
        {"call": "-", "args": [5]},
    )
    f_undefined = answers[2]["result"]["error"]
    assert [a["result"]["value"] for a in answers[:2]] == [3, -5]
    assert f_undefined["kind"] == "VALUE"
    for a in answers[3:5]:
        assert a["result"]["value"] is None
        assert (a["result"]["error"]["kind"], a["result"]["error"]["message"]) == (
            "LENGTH", "call requires one or two arguments")
    assert answers[5]["result"]["output"] == [{"kind": "display", "data": {"text/plain": "¯5ₓ"}}]  # an exact integer


def test_session_definitions_reach_later_calls():
    _, b = answers_of({"code": "f ← {⍵×k} ⋄ k ← 3", "echo": False}, {"call": "f", "args": [4], "echo": False})
    assert b["result"] == {"value": 12, "output": [], "error": None}


def test_function_result_cannot_be_exported():
    (a,) = answers_of({"code": "-", "echo": False})
    error = a["result"]["error"]
    assert a["result"]["value"] is None
    assert (error["kind"], error["message"]) == ("DOMAIN", "functions cannot be exported through JSON")
    assert (error["source"]["name"], error["span"]) == ("<json>", [0, 0])


def test_program_error_is_a_run_result():
    (a,) = answers_of({"id": 9, "code": "⎕←\"out\" ⋄ f←{⍵÷'a'} ⋄ f 1"})
    error = a["result"]["error"]
    assert a["id"] == 9 and a["result"]["value"] is None
    assert [e["data"]["text/plain"] for e in a["result"]["output"]] == ["out"]
    assert error["kind"] == "DOMAIN" and error["display"].startswith("DOMAIN ERROR")
    assert len(error["calls"]) == 1


def test_timeout_ends_the_run_and_the_worker_goes_on():
    a, b, c = answers_of(
        {"id": 1, "code": LONG, "timeout_ms": 0},
        {"id": 2, "code": "7", "echo": False},
        {"id": 3, "code": "8", "echo": False, "timeout_ms": 2**64 - 1},  # too far away to count
    )
    error = a["result"]["error"]
    assert (error["kind"], error["message"]) == ("TIMEOUT", "evaluation deadline exceeded")
    assert (b["result"]["value"], c["result"]["value"]) == (7, 8)


# Each would run for many seconds and fill gigabytes; the deadline ends it
# within a few megabytes.
LONG_LOOPS = ["+/⍳1e9", "≢ 2e8 # 1", "≢ 1e9⍴\"ab\"", "≢ ⍉2 25e7⍴1", "≢⍳3000 3000", "≢!252 252 50⍴50ₓ",
              "1!!50 252ₓ   252⍴50ₓ   40", "500011050⍴0 0"]


def test_long_loops_end_at_the_deadline():
    answers = answers_of(*({"id": i, "code": c, "timeout_ms": 20} for i, c in enumerate(LONG_LOOPS)),
                         # Found by the fuzzer, as found; some 20 ms of work today.
                         {"id": 98, "code": "f←-{⍵+1} --\r--⍴----\r------⍳--⋄ f f 5", "timeout_ms": 1},
                         {"id": 99, "code": "≢ 155555555555555#1"})
    for a in answers[:-1]:
        error = a["result"]["error"]
        assert (error["kind"], error["message"]) == ("TIMEOUT", "evaluation deadline exceeded"), a["id"]
    error = answers[-1]["result"]["error"]
    assert (error["kind"], error["message"]) == ("LIMIT", "replication result exceeds array limits")


def test_a_worker_ends_without_waiting_for_a_dense_call_it_left():
    # The division runs on for some 10 s after its deadline; the worker answers
    # at the deadline and, at the end of its input, ends as promptly.
    start = time.monotonic()
    _, answer = answers_of({"id": 0, "code": "m←(•rand 3).roll 4000 4000⍴1000 ⋄ 0", "echo": False},
                           {"id": 1, "code": "≢⌹m", "timeout_ms": 300})
    assert answer["result"]["error"]["kind"] == "TIMEOUT"
    assert time.monotonic() - start < 5


def test_long_loops_end_at_an_interrupt(worker):
    for i, code in enumerate(LONG_LOOPS):
        worker.send({"id": i, "code": code, "timeout_ms": 20000})
        time.sleep(0.05)  # most likely inside the loop by now; before it, the answer is the same
        worker.send({"interrupt": i})
        a = worker.answer()
        assert a["id"] == i and a["result"]["error"]["kind"] == "INTERRUPT"
    assert worker.close()[0] == 0


# Loops whose steps are long or many to one element: a scalar repeated by a
# long count, a long polynomial at each point, a long pattern tried at each
# place, many digits of one number, a long row of an inner product. Each
# answers close to its deadline (a fast machine may finish the first ones
# before it), not seconds on. Their arguments are made first, without one.
LONG_STEPS = [
    "≢1e8 2#1", "≢2 1e8#\"a\"", "≢2 1e8 3#⊂1 2", "≢1e8 ¯2 3#1", "≢2 1e8 3(#⍠1)5 1⍴1",
    "≢ a ⌻ a", "≢ p ⍷ z", "≢ b ⊥ m", "≢ x ⌈.+ x",
]
LONG_STEPS_SETUP = "a←1e5⍴1.5 ⋄ p←1e4⍴0 ⋄ z←1e6⍴0 ⋄ b←1e7⍴2 ⋄ m←⍉1 1e7⍴2 ⋄ x←1e3 1e3⍴1.5 ⋄ 0"


def test_long_steps_answer_at_the_deadline(worker):
    worker.send({"code": LONG_STEPS_SETUP, "echo": False})
    assert worker.answer()["result"]["error"] is None
    for i, code in enumerate(LONG_STEPS):
        start, cpu = time.monotonic(), worker.cpu_seconds()
        worker.send({"id": i, "code": code, "timeout_ms": 100})
        result = worker.answer()["result"]
        assert result["error"] is None or result["error"]["kind"] == "TIMEOUT", code
        # A loaded machine may hold the answer back, but not with the worker's CPU: a run past its
        # deadline spends both.
        assert time.monotonic() - start < 0.6 or worker.cpu_seconds() - cpu < 0.6, code


def test_closed_standard_output_ends_quietly():
    r, w = os.pipe()
    os.close(r)
    try:
        p = subprocess.run([*KVR, "--worker"], input=b'{"code": "1"}\n' * 3, stdout=w, stderr=subprocess.PIPE,
                           timeout=60)
    finally:
        os.close(w)
    assert (p.returncode, p.stderr) == (0, b"")


class Worker:
    def __init__(self):
        self.p = subprocess.Popen([*KVR, "--worker"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=WORKER_ENV)

    def send(self, obj):
        self.p.stdin.write((json.dumps(obj) + "\n").encode())
        self.p.stdin.flush()

    def answer(self):
        return json.loads(self.p.stdout.readline())

    def cpu_seconds(self):
        """The CPU the worker has spent, all its threads."""
        with open(f"/proc/{self.p.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        out, err = self.p.communicate(timeout=60)
        return self.p.returncode, out, err


@pytest.fixture
def worker():
    w = Worker()
    yield w
    w.p.kill()
    w.p.wait()


def test_interrupt_by_id_stops_that_request(worker):
    # The time limits only keep a broken worker from hanging the test.
    worker.send({"id": 7, "code": LONG, "timeout_ms": 20000})
    worker.send({"id": 8, "code": LONG, "timeout_ms": 20000})  # queued behind 7
    worker.send({"interrupt": 99})  # unknown: ignored, never answered
    worker.send({"interrupt": 8})  # takes effect while 8 still waits
    worker.send({"interrupt": 7})
    a, b = worker.answer(), worker.answer()
    assert a["id"] == 7 and a["result"]["value"] is None
    assert (a["result"]["error"]["kind"], a["result"]["error"]["message"]) == ("INTERRUPT", "evaluation interrupted")
    assert b["id"] == 8 and b["result"]["error"]["kind"] == "INTERRUPT"
    assert worker.close() == (0, b"", b"")


def test_interrupt_reaches_only_the_latest_registration_of_an_id(worker):
    worker.send({"id": 5, "code": "1", "echo": False})
    assert worker.answer()["result"]["value"] == 1  # answered: its id is free again
    worker.send({"interrupt": 5})  # nothing registered: ignored
    worker.send({"id": 5, "code": "2", "echo": False})
    assert worker.answer()["result"] == {"value": 2, "output": [], "error": None}
    # Two in flight under one id: answering the first unregisters the id, so
    # an interrupt sent after that answer no longer reaches the second.
    worker.send({"id": 6, "code": LONG, "timeout_ms": 300})
    worker.send({"id": 6, "code": LONG, "timeout_ms": 1500})  # registered while the first runs
    assert worker.answer()["result"]["error"]["kind"] == "TIMEOUT"
    worker.send({"interrupt": 6})
    assert worker.answer()["result"]["error"]["kind"] == "TIMEOUT"
    assert worker.close()[0] == 0


def test_case_requests_answer_the_verdict_record():
    # "code" beside "case" is not looked at, whatever its form.
    (a,) = answers_of({"id": 4, "case": {"code": "1+1", "expected_code": "2"}, "code": 5})
    assert a["id"] == 4 and a["result"]["status"] == "pass"
    (b,) = answers_of({"id": 5, "case": {"code": "1+1", "expected_code": "3"}})
    assert b["id"] == 5 and b["result"]["status"] == "mismatch"


SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def limit_address_space(pid, extra):
    """Refuses any allocation beyond the process's present size plus extra
    bytes: exhausted memory on demand, with nothing touched."""
    with open(f"/proc/{pid}/status") as status:
        size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) << 10
    resource.prlimit(pid, resource.RLIMIT_AS, (size + extra, resource.RLIM_INFINITY))


TOO_LARGE = "≢2e8⍴1.5"  # 1.6 GB of floats, within the element limit


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs the address space")
def test_exhausted_memory_answers_its_request_and_the_worker_goes_on(worker):
    worker.send({"id": 0, "code": "x←1 2 3", "echo": False})
    assert worker.answer()["result"]["error"] is None
    limit_address_space(worker.p.pid, 1 << 30)
    code = "⎕←\"before\" ⋄ " + TOO_LARGE
    worker.send({"id": 1, "code": code})
    worker.send({"id": 2, "code": "x"})
    a, b = worker.answer(), worker.answer()
    assert a["id"] == 1 and a["result"]["value"] is None
    error = a["result"]["error"]
    assert (error["kind"], error["message"], error["span"]) == ("LIMIT", "out of memory", [0, len(code.encode())])
    assert [e["data"]["text/plain"] for e in a["result"]["output"]] == ["before"]
    assert b == {"id": 2, "result": {"value": {"shape": [3], "data": [1.0, 2.0, 3.0], "prototype": 0.0},
                                     "output": [{"kind": "display", "data": {"text/plain": "1 2 3"}}],
                                     "error": None}}
    # A fault inside recursion leaves no depth behind: the same request gets
    # the same answer each time, never the depth limit that the depth of a
    # hundred such runs would pass.
    worker.send({"code": "f←{⍵=0 ? " + TOO_LARGE + " ; 0+f ⍵-1}", "echo": False})
    assert worker.answer()["result"]["error"] is None
    for i in range(100):
        worker.send({"id": 10 + i, "code": "f 100", "echo": False})
    errors = {json.dumps(worker.answer()["result"]["error"]) for _ in range(100)}
    assert len(errors) == 1 and json.loads(errors.pop())["message"] == "out of memory"
    worker.send({"code": "g←{⍵=0 ? 7 ; 0+g ⍵-1} ⋄ g 100", "echo": False})
    assert worker.answer()["result"] == {"value": 7, "output": [], "error": None}
    assert worker.close() == (0, b"", b"")


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))


def test_a_value_too_large_for_the_value_protocol_is_refused(worker):
    # 26 levels of ((1 1) 1): each level writes a prototype as deep as its
    # data, so the answer would double per level, to some 8 GB.
    code = "(" * 26 + "1 1)" + " 1)" * 25
    worker.send({"id": 1, "code": code, "echo": False})
    a = worker.answer()
    error = a["result"]["error"]
    assert a["result"]["value"] is None
    assert (error["kind"], error["message"]) == ("LIMIT", "value is too large for the value protocol")
    assert peak_memory_kib(worker.p.pid) < 1 << 20
    worker.send({"id": 2, "code": "1+2", "echo": False})
    assert worker.answer() == {"id": 2, "result": {"value": 3, "output": [], "error": None}}
    assert worker.close() == (0, b"", b"")
