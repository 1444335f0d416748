"""The kernel engine under jupyter_client, with the scripted test language over loopback."""

import os
import pathlib
import queue
import re
import signal
import subprocess
import sys
import time

import pytest

jupyter_client = pytest.importorskip("jupyter_client")

import kavrel  # noqa: E402
from kernel_clients import KernelProcess, kinds, restart_and_shut_down  # noqa: E402

KERNEL = pathlib.Path(kavrel.__file__).resolve().parents[2] / "scripted_kernel"
TIMEOUT = 10


class Kernel(KernelProcess):
    def __init__(self, tmp_path, env=None):
        if not KERNEL.exists():
            pytest.skip("scripted_kernel is not built")
        super().__init__([str(KERNEL)], tmp_path, b"engine-key", env)

    shell = KernelProcess.send_shell
    execute = KernelProcess.run


@pytest.fixture
def kernel(tmp_path):
    k = Kernel(tmp_path)
    yield k
    k.close()


def test_kernel_info_reply_and_status(kernel):
    msg_id = kernel.client.kernel_info()
    reply = kernel.reply(msg_id)
    assert reply["msg_type"] == "kernel_info_reply"
    assert list(reply["content"]) == ["status", "protocol_version", "implementation", "implementation_version", "banner",
                                      "language_info", "help_links", "debugger", "supported_features"]
    assert reply["content"]["protocol_version"] == "5.3"
    assert reply["content"]["supported_features"] == [] and reply["content"]["debugger"] is False
    assert kinds(kernel.iopub_until_idle(msg_id)) == ["busy", "idle"]


def test_execute_publishes_in_order_and_counts(kernel):
    reply, seen = kernel.execute("print hi\nresult 42")
    assert kinds(seen) == ["busy", "execute_input", "stream", "execute_result", "idle"]
    assert seen[1]["content"] == {"code": "print hi\nresult 42", "execution_count": 1}
    assert seen[2]["content"] == {"name": "stdout", "text": "hi\n"}
    assert seen[3]["content"]["data"] == {"text/plain": "42"} and seen[3]["content"]["execution_count"] == 1
    assert reply["content"] == {"status": "ok", "execution_count": 1, "user_expressions": {}, "payload": []}

    reply, seen = kernel.execute("print quiet\nresult 1", silent=True)
    assert kinds(seen) == ["busy", "idle"] and reply["content"]["execution_count"] == 1
    reply, seen = kernel.execute("print x", store_history=False)
    assert seen[1]["content"]["execution_count"] == 1 and reply["content"]["execution_count"] == 1
    reply, _ = kernel.execute("print y")
    assert reply["content"]["execution_count"] == 2


def test_language_error_aborts_the_queue_unless_told_not_to(kernel):
    # The failing cell runs long enough for the next request to be queued behind it.
    failing = kernel.client.execute("sleep 300\nfail ValueError bad input")
    queued = kernel.client.execute("print never")
    reply = kernel.reply(failing)
    assert reply["content"]["status"] == "error"
    assert (reply["content"]["ename"], reply["content"]["evalue"]) == ("ValueError", "bad input")
    errors = [m for m in kernel.iopub_until_idle(failing) if m["msg_type"] == "error"]
    assert errors[0]["content"] == {"ename": "ValueError", "evalue": "bad input", "traceback": ["ValueError: bad input"]}
    aborted = kernel.reply(queued)
    assert aborted["content"] == {"status": "aborted", "execution_count": 1, "user_expressions": {}, "payload": []}
    assert kinds(kernel.iopub_until_idle(queued)) == ["busy", "idle"]

    failing = kernel.client.execute("sleep 300\nfail E v", stop_on_error=False)
    queued = kernel.client.execute("print runs")
    assert kernel.reply(failing)["content"]["status"] == "error"
    assert kernel.reply(queued)["content"]["status"] == "ok"


def test_engine_error_is_a_kernel_error(kernel):
    kernel.execute("print one")
    reply, seen = kernel.execute("engine")
    expected = {"status": "error", "ename": "KernelError", "evalue": "scripted engine failure", "traceback": [],
                "execution_count": 2, "user_expressions": {}, "payload": []}
    assert reply["content"] == expected
    assert kinds(seen) == ["busy", "execute_input", "error", "idle"]
    assert seen[2]["content"] == expected


@pytest.mark.parametrize("msg_type, content, reply_type, expected", [
    ("complete_request", {"code": "abc", "cursor_pos": 2}, "complete_reply",
     {"status": "ok", "matches": [], "cursor_start": 2, "cursor_end": 2, "metadata": {}}),
    ("complete_request", {"code": "abc", "cursor_pos": -1}, "complete_reply",
     {"status": "ok", "matches": [], "cursor_start": 0, "cursor_end": 0, "metadata": {}}),
    ("inspect_request", {"code": "x", "cursor_pos": 0}, "inspect_reply",
     {"status": "ok", "found": False, "data": {}, "metadata": {}}),
    ("is_complete_request", {"code": "x"}, "is_complete_reply", {"status": "unknown"}),
    ("history_request", {"hist_access_type": "tail"}, "history_reply", {"status": "ok", "history": []}),
    ("comm_info_request", {}, "comm_info_reply", {"status": "ok", "comms": {}}),
    ("foo_request", {}, "foo_reply", {"status": "ok"}),
    ("complete_request", {"code": "x"}, "complete_reply",
     {"status": "error", "ename": "MissingField", "evalue": "missing required fields: cursor_pos", "traceback": [],
      "matches": [], "cursor_start": 0, "cursor_end": 0, "metadata": {}}),
])
def test_shell_requests_answered_by_defaults(kernel, msg_type, content, reply_type, expected):
    reply = kernel.reply(kernel.shell(msg_type, content))
    assert reply["msg_type"] == reply_type
    assert reply["content"] == expected


def test_status_only_around_work(kernel):
    history = kernel.shell("history_request", {"hist_access_type": "tail"})
    kernel.reply(history)
    assert kinds(kernel.iopub_until_idle(history)) == ["busy", "idle"]
    # Messages without busy: the next request's busy comes first.
    for msg_type in ("comm_info_request", "connect_request", "foo_request"):
        kernel.reply(kernel.shell(msg_type, {}))
    kernel.shell("comm_msg", {"comm_id": "c", "data": {}})
    marker = kernel.client.kernel_info()
    kernel.reply(marker)
    first = kernel.client.get_iopub_msg(timeout=TIMEOUT)
    assert first["parent_header"]["msg_id"] == marker


def test_connect_reply_gives_the_file_ports(kernel):
    reply = kernel.reply(kernel.shell("connect_request", {}))
    c = kernel.conn
    assert reply["content"] == {"shell_port": c["shell_port"], "iopub_port": c["iopub_port"], "stdin_port": c["stdin_port"],
                                "control_port": c["control_port"], "hb_port": c["hb_port"]}


def test_execute_without_code_and_unknown_subshell(kernel):
    msg_id = kernel.shell("execute_request", {})
    reply = kernel.reply(msg_id)
    assert reply["content"]["ename"] == "MissingField" and reply["content"]["evalue"] == "missing required fields: code"
    assert kinds(kernel.iopub_until_idle(msg_id)) == ["busy", "error", "idle"]

    reply = kernel.reply(kernel.shell("kernel_info_request", {}, subshell_id="abc"))
    assert reply["content"] == {"status": "error", "ename": "SubshellCreationError", "evalue": "subshells are not supported",
                                "traceback": []}
    msg_id = kernel.shell("execute_request", {"code": "print never"}, subshell_id="abc")
    assert kernel.reply(msg_id)["content"]["ename"] == "SubshellCreationError"
    assert kinds(kernel.iopub_until_idle(msg_id)) == ["busy", "error", "idle"]
    for main in ("", 7):
        reply = kernel.reply(kernel.shell("kernel_info_request", {}, subshell_id=main))
        assert reply["content"]["status"] == "ok"


def test_control_requests(kernel):
    assert kernel.control("kernel_info_request")["content"] == {"status": "ok"}
    debug = kernel.control("debug_request", {"seq": 1, "command": "initialize"})
    assert debug["content"] == {"success": False, "message": "debugger not supported"}
    assert kinds(kernel.iopub_until_idle(debug["parent_header"]["msg_id"])) == ["busy", "idle"]
    assert kernel.control("interrupt_request")["content"] == {"status": "ok"}
    assert kernel.control("release_request", {"msg_id": "nobody"})["content"] == {"status": "ok", "found": False}
    kernel.control("hello", wait=False)  # dropped: the next reply is the next request's
    assert kernel.control("foo_request")["msg_type"] == "foo_reply"


def test_subshell_requests_are_refused(kernel):
    create = kernel.control("create_subshell_request", {"subshell_id": "s1"})
    assert create["msg_type"] == "create_subshell_reply"
    assert create["content"] == {"status": "error", "ename": "SubshellsNotSupported",
                                 "evalue": "kernel subshells are not supported", "traceback": []}
    assert kernel.control("list_subshell_request")["content"] == {"status": "ok", "subshell_id": []}
    for content, shown in [({"subshell_id": "abc"}, "abc"), ({}, ""), ({"subshell_id": ""}, ""), ({"subshell_id": 3}, "")]:
        reply = kernel.control("delete_subshell_request", content)
        assert reply["msg_type"] == "delete_subshell_reply"
        assert reply["content"] == {"status": "error", "ename": "SubshellNotFound", "evalue": "Unknown subshell_id " + shown,
                                    "traceback": []}
    # The main shell is still there.
    reply, _ = kernel.execute("print alive")
    assert reply["content"]["status"] == "ok"


def test_session_routes_are_refused_by_the_services_loop(kernel):
    # The scripted language asks the loop through its execution's context, for the client's session.
    for code, answer in [("route open", "subshells are not supported"), ("route open s1", "subshells are not supported"),
                         ("route close s1", "subshell route is not active")]:
        reply, seen = kernel.execute(code)
        assert reply["content"]["status"] == "ok"
        assert [m["content"]["text"] for m in seen if m["msg_type"] == "stream"] == [answer + "\n"]
    reply, _ = kernel.execute("print alive")
    assert reply["content"]["status"] == "ok"


def test_priority_overtakes_queued_executions(kernel):
    first = kernel.client.execute("sleep 300")
    low = kernel.client.execute("print low")
    content = {"code": "print high", "silent": False, "store_history": True, "user_expressions": {}, "allow_stdin": False}
    high = kernel.shell("execute_request", content, metadata={"priority": 5})
    named = kernel.shell("execute_request", dict(content, code="print named"), metadata={"priority": "high"})
    counts = {name: kernel.reply(m)["content"]["execution_count"] for name, m in
              [("first", first), ("low", low), ("high", high), ("named", named)]}
    # A priority that is no number counts as 0 and keeps its place behind "low".
    assert counts == {"first": 1, "high": 2, "low": 3, "named": 4}


@pytest.mark.parametrize("how", ["message", "signal"])
def test_interrupt_ends_a_blocking_cell(kernel, how):
    msg_id = kernel.client.execute("block")
    time.sleep(0.3)
    if how == "message":
        assert kernel.control("interrupt_request")["content"] == {"status": "ok"}
    else:
        kernel.proc.send_signal(signal.SIGINT)
    reply = kernel.reply(msg_id)
    assert reply["content"]["status"] == "error"
    assert (reply["content"]["ename"], reply["content"]["evalue"]) == ("KeyboardInterrupt", "execution interrupted")
    reply, _ = kernel.execute("print after")
    assert reply["content"]["status"] == "ok"


def test_ctrl_c_pressed_many_times_interrupts_once(kernel):
    reply, _ = kernel.execute("signal 5\nblock")
    assert (reply["content"]["ename"], reply["content"]["evalue"]) == ("KeyboardInterrupt", "execution interrupted")
    # Nothing is left over for the next execution: it blocks until interrupted again.
    msg_id = kernel.client.execute("block")
    with pytest.raises(queue.Empty):
        kernel.client.get_shell_msg(timeout=0.5)
    assert kernel.control("interrupt_request")["content"] == {"status": "ok"}
    assert kernel.reply(msg_id)["content"]["ename"] == "KeyboardInterrupt"
    # One worker state served all three cells.
    _, seen = kernel.execute("count")
    assert [m["content"]["text"] for m in seen if m["msg_type"] == "stream"] == ["3\n"]


def test_kernel_info_while_a_cell_runs(kernel):
    blocker = kernel.client.execute("block")
    info = kernel.client.kernel_info()
    assert kernel.reply(info)["content"]["status"] == "ok"
    kernel.control("interrupt_request")
    assert kernel.reply(blocker)["content"]["ename"] == "KeyboardInterrupt"


def test_interrupt_while_a_complete_waits_behind_the_cell(kernel):
    blocker = kernel.client.execute("block")
    time.sleep(0.2)
    complete = kernel.shell("complete_request", {"code": "ab", "cursor_pos": 1})
    time.sleep(0.2)
    assert kernel.control("interrupt_request")["content"] == {"status": "ok"}
    assert kernel.reply(blocker)["content"]["ename"] == "KeyboardInterrupt"
    assert kernel.reply(complete)["content"]["cursor_start"] == 1


def test_input_is_asked_on_stdin(kernel):
    msg_id = kernel.client.execute("input name? ", allow_stdin=True)
    ask = kernel.client.get_stdin_msg(timeout=TIMEOUT)
    assert ask["msg_type"] == "input_request"
    assert ask["content"] == {"prompt": "name? ", "password": False}
    assert ask["parent_header"]["msg_id"] == msg_id
    kernel.client.input("Ada")
    assert kernel.reply(msg_id)["content"]["status"] == "ok"
    streams = [m["content"]["text"] for m in kernel.iopub_until_idle(msg_id) if m["msg_type"] == "stream"]
    assert streams == ["Ada\n"]


def test_input_refused_and_interrupted(kernel):
    reply, _ = kernel.execute("input name? ", allow_stdin=False)
    assert (reply["content"]["ename"], reply["content"]["evalue"]) == ("KernelError", "input is unavailable in this execution")

    msg_id = kernel.client.execute("input name? ", allow_stdin=True)
    kernel.client.get_stdin_msg(timeout=TIMEOUT)
    kernel.control("interrupt_request")
    reply = kernel.reply(msg_id)
    assert (reply["content"]["ename"], reply["content"]["evalue"]) == ("KeyboardInterrupt", "execution interrupted")


@pytest.mark.parametrize("restart, expected", [(True, True), ("yes", False)])
def test_control_shutdown_exits_cleanly(kernel, restart, expected):
    reply = kernel.control("shutdown_request", {"restart": restart})
    assert reply["content"] == {"status": "ok", "restart": expected}
    assert kernel.proc.wait(TIMEOUT) == 0
    assert kernel.proc.stderr.read() == b""


def test_shell_shutdown_during_a_blocking_cell(kernel):
    kernel.client.execute("block")
    time.sleep(0.3)
    reply = kernel.reply(kernel.shell("shutdown_request", {"restart": False}))
    assert reply["content"] == {"status": "ok", "restart": False}
    assert kernel.proc.wait(TIMEOUT) == 0


def test_sigterm_ends_with_success(kernel):
    kernel.execute("print ready")
    kernel.proc.send_signal(signal.SIGTERM)
    assert kernel.proc.wait(TIMEOUT) == 0


def test_small_output_queue_loses_nothing(tmp_path):
    k = Kernel(tmp_path, env={"GANTREL_IOPUB_QMAX": "8"})
    try:
        msg_id = k.client.execute("stream 20000")
        text = []
        while True:
            msg = k.client.get_iopub_msg(timeout=TIMEOUT)
            if msg["parent_header"].get("msg_id") != msg_id:
                continue
            if msg["msg_type"] == "stream":
                text.append(msg["content"]["text"])
            if msg["msg_type"] == "status" and msg["content"]["execution_state"] == "idle":
                break
        assert "".join(text) == "".join(f"{i}\n" for i in range(20000))
        assert k.reply(msg_id)["content"]["status"] == "ok"
    finally:
        k.close()


@pytest.mark.parametrize("end", ["shutdown_request", "SIGTERM"])
def test_a_subscriber_that_never_reads_holds_up_nobody(tmp_path, end):
    zmq = pytest.importorskip("zmq")
    k = Kernel(tmp_path, env={"GANTREL_IOPUB_QMAX": "8"})
    stuck = zmq.Context.instance().socket(zmq.SUB)
    try:
        # Its buffers hold little: the kernel's socket to it fills with the first megabytes.
        stuck.setsockopt(zmq.RCVHWM, 1)
        stuck.setsockopt(zmq.RCVBUF, 4096)
        stuck.setsockopt(zmq.LINGER, 0)
        stuck.connect(f"tcp://127.0.0.1:{k.conn['iopub_port']}")
        stuck.setsockopt(zmq.SUBSCRIBE, b"")
        assert stuck.poll(TIMEOUT * 1000)  # its welcome: it is a peer by now, and reads no more
        reply, seen = k.execute("lines 300 100000")
        assert reply["content"]["status"] == "ok"
        text = "".join(m["content"]["text"] for m in seen if m["msg_type"] == "stream")
        assert text == ("x" * 100000 + "\n") * 300, "the reading client loses nothing"
        assert k.control("interrupt_request")["content"]["status"] == "ok"
        assert k.execute("print still")[0]["content"]["status"] == "ok"
        if end == "SIGTERM":
            k.proc.send_signal(signal.SIGTERM)
        else:
            k.control("shutdown_request", {"restart": False})
        assert k.proc.wait(5) == 0
        lines = k.proc.stderr.read().decode().splitlines()
        assert lines[0] == "iopub peer is not reading: what its queue of 8 messages cannot hold is dropped"
        assert len(lines) == 2 and re.fullmatch(r"iopub peer lost \d+ messages it did not read", lines[1])
    finally:
        stuck.close()
        k.close()


def hold(kernel, code, silent=False, priority=None):
    metadata = {"hold": True}
    if priority is not None:
        metadata["priority"] = priority
    content = {"code": code, "silent": silent, "store_history": True, "user_expressions": {}, "allow_stdin": False}
    return kernel.shell("execute_request", content, metadata=metadata)


def iopub_of(kernel, parent_id, count):
    """The next `count` IOPub messages of one request."""
    seen = []
    while len(seen) < count:
        msg = kernel.client.get_iopub_msg(timeout=TIMEOUT)
        if msg["parent_header"].get("msg_id") == parent_id:
            seen.append(msg)
    return seen


def release(kernel, msg_id, status=None):
    content = {"msg_id": msg_id}
    if status is not None:
        content["status"] = status
    return kernel.control("release_request", content)["content"]


def test_hold_and_release(kernel):
    held = hold(kernel, "print never runs", silent=True)
    assert kinds(iopub_of(kernel, held, 1)) == ["busy"]
    # Another id finds nothing and publishes nothing.
    assert release(kernel, "someone-else") == {"status": "ok", "found": False}
    assert release(kernel, held) == {"status": "ok", "found": True}
    assert kernel.reply(held)["content"] == {"status": "ok", "execution_count": 0, "user_expressions": {}, "payload": []}
    assert kinds(kernel.iopub_until_idle(held)) == ["idle"]
    assert release(kernel, held) == {"status": "ok", "found": False}

    held = hold(kernel, "print x")
    seen = iopub_of(kernel, held, 2)
    assert kinds(seen) == ["busy", "execute_input"] and seen[1]["content"] == {"code": "print x", "execution_count": 0}
    queued = kernel.client.execute("print queued")
    info = kernel.client.kernel_info()
    assert kernel.reply(info)["content"]["status"] == "ok"
    assert release(kernel, held, "error") == {"status": "ok", "found": True}
    error = {"ename": "HoldError", "evalue": "released with status error", "traceback": []}
    assert kernel.reply(held)["content"] == dict({"status": "error", "execution_count": 0}, **error, user_expressions={},
                                                 payload=[])
    seen = kernel.iopub_until_idle(held)
    assert kinds(seen) == ["error", "idle"] and seen[0]["content"] == error
    assert kernel.reply(queued)["content"]["status"] == "aborted"

    # A string or a number is no hold.
    for no_hold in ("true", 1):
        content = {"code": "print ran", "silent": False, "store_history": True, "user_expressions": {}, "allow_stdin": False}
        reply = kernel.reply(kernel.shell("execute_request", content, metadata={"hold": no_hold}))
        assert reply["content"]["status"] == "ok"


def test_hold_times_out(tmp_path):
    k = Kernel(tmp_path, env={"GANTREL_HOLD_TIMEOUT": "0.5"})
    try:
        held = hold(k, "print never")
        queued = k.client.execute("print queued")
        reply = k.reply(held)
        assert (reply["content"]["ename"], reply["content"]["evalue"]) == ("HoldTimeout", "held execution timed out")
        assert k.reply(queued)["content"]["status"] == "aborted"
        reply, _ = k.execute("print later")
        assert reply["content"]["status"] == "ok"
    finally:
        k.close()


def test_interrupt_ends_a_hold_and_aborts_the_queue(kernel):
    held = hold(kernel, "print never")
    iopub_of(kernel, held, 2)
    queued = [kernel.client.execute("print one"), kernel.client.execute("print two")]
    complete = kernel.shell("complete_request", {"code": "ab", "cursor_pos": 2})
    assert kernel.reply(complete)["content"]["cursor_end"] == 2
    assert kernel.control("interrupt_request")["content"] == {"status": "ok"}
    reply = kernel.reply(held)["content"]
    assert (reply["status"], reply["ename"], reply["evalue"]) == ("error", "KeyboardInterrupt", "")
    assert [kernel.reply(m)["content"]["status"] for m in queued] == ["aborted", "aborted"]
    reply, _ = kernel.execute("print after")
    assert reply["content"]["status"] == "ok"


def test_a_higher_hold_replaces_a_held_execution(kernel):
    first = hold(kernel, "print first")
    iopub_of(kernel, first, 2)
    second = hold(kernel, "print second", priority=5)
    # The replaced execution had its busy: it is answered and goes idle.
    assert kernel.reply(first)["content"] == {"status": "aborted", "execution_count": 0, "user_expressions": {},
                                              "payload": []}
    assert kinds(kernel.iopub_until_idle(first)) == ["idle"]
    assert release(kernel, first) == {"status": "ok", "found": False}
    # An equal priority waits behind the held one.
    waiting = hold(kernel, "print waiting", priority=5)
    assert release(kernel, second) == {"status": "ok", "found": True}
    assert kernel.reply(second)["content"]["status"] == "ok"
    iopub_of(kernel, waiting, 2)
    assert release(kernel, waiting, "ok") == {"status": "ok", "found": True}
    assert kernel.reply(waiting)["content"]["status"] == "ok"


def test_input_reply_without_parent_is_matched_by_identity(kernel):
    msg_id = kernel.client.execute("input name? ", allow_stdin=True)
    kernel.client.get_stdin_msg(timeout=TIMEOUT)
    answer = kernel.client.session.msg("input_reply", {"value": "orphan"})
    kernel.client.stdin_channel.send(answer)
    assert kernel.reply(msg_id)["content"]["status"] == "ok"
    streams = [m["content"]["text"] for m in kernel.iopub_until_idle(msg_id) if m["msg_type"] == "stream"]
    assert streams == ["orphan\n"]


def test_several_clients_each_get_their_own_answers(kernel):
    clients = []
    for _ in range(4):
        c = jupyter_client.BlockingKernelClient(connection_file=kernel.path)
        c.load_connection_file()
        c.start_channels(hb=False)  # the fixture's client watches the heartbeat
        c.wait_for_ready(timeout=TIMEOUT)
        clients.append(c)
    try:
        per_client = 75
        sent = [{c.execute(f"print {i}") for _ in range(per_client)} for i, c in enumerate(clients)]
        replies = [{} for _ in clients]
        statuses = [{} for _ in clients]

        def done(i):
            return len(replies[i]) == per_client and all(statuses[i].get(m) == ["busy", "idle"] for m in sent[i])

        deadline = time.monotonic() + 60
        while not all(done(i) for i in range(len(clients))):
            assert time.monotonic() < deadline
            for i, c in enumerate(clients):
                for get in (c.get_shell_msg, c.get_iopub_msg):
                    while True:
                        try:
                            msg = get(timeout=0.01)
                        except queue.Empty:
                            break
                        parent = msg["parent_header"].get("msg_id")
                        if get == c.get_shell_msg:
                            assert parent in sent[i]
                            replies[i][parent] = msg["content"]
                        elif parent in sent[i] and msg["msg_type"] == "status":
                            statuses[i].setdefault(parent, []).append(msg["content"]["execution_state"])
        counts = [r["execution_count"] for by_client in replies for r in by_client.values()]
        assert all(r["status"] == "ok" for by_client in replies for r in by_client.values())
        assert sorted(counts) == list(range(1, len(clients) * per_client + 1))
    finally:
        for c in clients:
            c.stop_channels()


# A front end that starts the kernel, says the kernel's process id and waits to be killed.
FRONT_END = """
import os, subprocess, sys
kernel = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(kernel.pid, flush=True)
os.read(0, 1)
"""


def process_ended(pid):
    """Gone, or a zombie that nobody has reaped yet."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_for_end(pid, seconds):
    deadline = time.monotonic() + seconds
    while not process_ended(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def kernel_pid(launch, tmp_path, env):
    """Starts the scripted kernel as `launch` says (the front end's argv before the kernel's) and waits
    until it serves; gives the front end's process and the kernel's id."""
    if not KERNEL.exists():
        pytest.skip("scripted_kernel is not built")
    path, _ = jupyter_client.connect.write_connection_file(str(tmp_path / "kernel.json"), ip="127.0.0.1", key=b"k")
    # A group of its own, so that whatever a failed test leaves is ended with it.
    front = subprocess.Popen([*launch, str(KERNEL), path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                             process_group=0)
    pid = int(front.stdout.readline())
    c = jupyter_client.BlockingKernelClient(connection_file=path)
    c.load_connection_file()
    c.start_channels()
    try:
        c.wait_for_ready(timeout=TIMEOUT)
    finally:
        c.stop_channels()
    return front, pid, path


@pytest.mark.parametrize("through_a_launcher", [False, True])
def test_a_kernel_ends_with_its_front_end(tmp_path, through_a_launcher):
    env = {k: v for k, v in os.environ.items() if k != "JPY_PARENT_PID"}
    launch = [sys.executable, "-c", FRONT_END]
    if through_a_launcher:
        # A shell that waits for the kernel stays its parent: the front end names itself instead.
        launch = [sys.executable, "-c", "import os, sys; os.environ['JPY_PARENT_PID'] = str(os.getpid()); exec(sys.argv[1])",
                  FRONT_END.replace("sys.argv[1:]", "['sh', '-c', '\"$0\" \"$1\"; exit $?', *sys.argv[2:]]")]
    front, pid, _ = kernel_pid(launch, tmp_path, env)
    try:
        front.kill()
        front.wait(TIMEOUT)
        assert wait_for_end(pid, 5)  # the kernel, or the shell that waits for it
    finally:
        kill_group(front.pid)


def test_a_kernel_with_no_front_end_to_watch_serves_on(tmp_path):
    # Started by a shell that has gone by then: its parent is init, or whoever reaps orphans here.
    # The front end it names is no ancestor of it, so that one's end is not its own.
    bystander = subprocess.Popen([sys.executable, "-c", "import os; os.read(0, 1)"], stdin=subprocess.PIPE)
    env = dict(os.environ, JPY_PARENT_PID=str(bystander.pid))
    launch = ["sh", "-c", '(sleep 0.5; exec "$0" "$1" </dev/null >/dev/null 2>&1) & echo $!']
    front, pid, path = kernel_pid(launch, tmp_path, env)
    try:
        front.wait(TIMEOUT)
        bystander.kill()
        bystander.wait(TIMEOUT)
        time.sleep(1.5)
        c = jupyter_client.BlockingKernelClient(connection_file=path)
        c.load_connection_file()
        c.start_channels()
        try:
            c.wait_for_ready(timeout=TIMEOUT)
            c.shutdown()
        finally:
            c.stop_channels()
        assert wait_for_end(pid, 5)
    finally:
        kill_group(front.pid)


def test_restart_and_shutdown_through_a_kernel_manager(tmp_path, monkeypatch):
    if not KERNEL.exists():
        pytest.skip("scripted_kernel is not built")
    import json
    spec = tmp_path / "kernels" / "scripted"
    spec.mkdir(parents=True)
    (spec / "kernel.json").write_text(json.dumps({"argv": [str(KERNEL), "{connection_file}"], "display_name": "Scripted",
                                                  "language": "scripted", "interrupt_mode": "message"}))
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path))
    reply = restart_and_shut_down("scripted", tmp_path, "print before", "print again")
    assert reply["content"]["status"] == "ok"


def test_a_stdin_connection_that_comes_late_is_asked(kernel):
    late = jupyter_client.BlockingKernelClient(connection_file=kernel.path)
    late.load_connection_file()
    late.start_channels(stdin=False, hb=False)
    try:
        late.wait_for_ready(timeout=TIMEOUT)
        msg_id = late.execute("input late? ", allow_stdin=True)
        time.sleep(0.3)
        late.stdin_channel.start()
        ask = late.get_stdin_msg(timeout=TIMEOUT)
        assert ask["parent_header"]["msg_id"] == msg_id and ask["content"]["prompt"] == "late? "
        late.input("here")
        reply = late.get_shell_msg(timeout=TIMEOUT)
        assert reply["parent_header"]["msg_id"] == msg_id and reply["content"]["status"] == "ok"
    finally:
        late.stop_channels()


# The member order of every content the engine builds, as it stands on the wire.
STATUS = ["execution_state"]
EXECUTE_OK = ["status", "execution_count", "user_expressions", "payload"]
LANGUAGE_ERROR = ["ename", "evalue", "traceback"]
# An engine's own failure: the error reply's members, then those of the request's type.
ENGINE_ERROR = ["status", "ename", "evalue", "traceback", "execution_count", "user_expressions", "payload"]
HOLD_ERROR_REPLY = ["status", "execution_count", "ename", "evalue", "traceback", "user_expressions", "payload"]
SUBSHELL_ERROR = ["status", "ename", "evalue", "traceback"]


def order(messages):
    return [(m["msg_type"], list(m["content"])) for m in messages]


def test_every_content_keeps_its_member_order(kernel):
    reply, seen = kernel.execute("print hi\nresult 42")
    assert order(seen) == [("status", STATUS), ("execute_input", ["code", "execution_count"]), ("stream", ["name", "text"]),
                           ("execute_result", ["execution_count", "data", "metadata"]), ("status", STATUS)]
    assert list(reply["content"]) == EXECUTE_OK

    reply, seen = kernel.execute("fail E v")
    assert list(reply["content"]) == ["status", "execution_count", "ename", "evalue", "traceback"]
    assert order(seen)[2] == ("error", LANGUAGE_ERROR)
    reply, seen = kernel.execute("engine")
    assert list(reply["content"]) == ENGINE_ERROR and order(seen)[2] == ("error", ENGINE_ERROR)
    msg_id = kernel.shell("execute_request", {})
    assert list(kernel.reply(msg_id)["content"]) == ENGINE_ERROR
    assert order(kernel.iopub_until_idle(msg_id))[1] == ("error", ENGINE_ERROR)
    routed = kernel.reply(kernel.shell("execute_request", {"code": "print never"}, subshell_id="abc"))
    assert list(routed["content"]) == ENGINE_ERROR

    failing = kernel.client.execute("sleep 300\nfail E v")
    queued = kernel.client.execute("print never")
    kernel.reply(failing)
    assert list(kernel.reply(queued)["content"]) == EXECUTE_OK

    # Each outcome of a hold: released with success or with an error, or ended by an interrupt.
    for status, published in [("ok", None), ("error", LANGUAGE_ERROR), ("interrupt", LANGUAGE_ERROR)]:
        held = hold(kernel, "print held")
        iopub_of(kernel, held, 2)
        if status == "interrupt":
            kernel.control("interrupt_request")
        else:
            release(kernel, held, status)
        content = kernel.reply(held)["content"]
        assert list(content) == (EXECUTE_OK if published is None else HOLD_ERROR_REPLY), status
        seen = kernel.iopub_until_idle(held)
        assert order(seen) == ([] if published is None else [("error", published)]) + [("status", STATUS)]

    for msg_type, content, keys in [
            ("kernel_info_request", {}, ["status", "protocol_version", "implementation", "implementation_version",
                                         "banner", "language_info", "help_links", "debugger", "supported_features"]),
            ("complete_request", {"code": "ab", "cursor_pos": 2}, ["status", "matches", "cursor_start", "cursor_end", "metadata"]),
            ("complete_request", {}, ["status", "ename", "evalue", "traceback", "matches", "cursor_start", "cursor_end",
                                      "metadata"]),
            ("inspect_request", {"code": "x", "cursor_pos": 0}, ["status", "found", "data", "metadata"]),
            ("inspect_request", {}, ["status", "ename", "evalue", "traceback", "found", "data", "metadata"]),
            ("history_request", {"hist_access_type": "tail"}, ["status", "history"]),
            ("history_request", {}, ["status", "ename", "evalue", "traceback", "history"]),
            ("is_complete_request", {}, ["status", "ename", "evalue", "traceback", "indent"]),
            ("comm_info_request", {}, ["status", "comms"]),
            ("connect_request", {}, ["shell_port", "iopub_port", "stdin_port", "control_port", "hb_port"]),
            ("shutdown_request", {"restart": True}, ["status", "restart"])]:
        if msg_type == "shutdown_request":
            assert list(kernel.control(msg_type, content)["content"]) == keys
        else:
            assert list(kernel.reply(kernel.shell(msg_type, content))["content"]) == keys, (msg_type, content)


def test_control_contents_keep_their_member_order(kernel):
    assert list(kernel.control("release_request", {"msg_id": "x"})["content"]) == ["status", "found"]
    assert list(kernel.control("interrupt_request")["content"]) == ["status"]
    assert list(kernel.control("debug_request", {})["content"]) == ["success", "message"]
    assert list(kernel.control("create_subshell_request")["content"]) == SUBSHELL_ERROR
    assert list(kernel.control("delete_subshell_request", {"subshell_id": "a"})["content"]) == SUBSHELL_ERROR
    assert list(kernel.control("list_subshell_request")["content"]) == ["status", "subshell_id"]
    msg_id = kernel.client.execute("input name? ", allow_stdin=True)
    ask = kernel.client.get_stdin_msg(timeout=TIMEOUT)
    assert list(ask["content"]) == ["prompt", "password"]
    kernel.client.input("x")
    assert list(kernel.reply(msg_id)["content"]) == EXECUTE_OK
