"""`kvr --kernel -f` under jupyter_client: KVR cells, errors, input, inspection and completion."""

import json
import os
import queue
import signal
import subprocess
import sys
import time

import pytest

jupyter_client = pytest.importorskip("jupyter_client")
from kernel_clients import TIMEOUT, KernelProcess, kinds, restart_and_shut_down  # noqa: E402

KERNEL = [sys.executable, "-m", "kavrel", "--kernel", "-f"]


class Kernel(KernelProcess):
    def __init__(self, path):
        super().__init__(KERNEL, path, b"kvr-key")

    def execute(self, code, **options):
        reply, seen = self.run(code, **options)
        return reply["content"], seen

    def shell(self, msg_type, content):
        return self.reply(self.send_shell(msg_type, content))["content"]


@pytest.fixture(scope="module")
def kernel(tmp_path_factory):
    k = Kernel(tmp_path_factory.mktemp("kvr"))
    yield k
    k.close()


@pytest.fixture
def fresh(tmp_path):
    k = Kernel(tmp_path)
    yield k
    k.close()


def results(seen):
    return [m["content"] for m in seen if m["msg_type"] == "execute_result"]


def streams(seen):
    return "".join(m["content"]["text"] for m in seen if m["msg_type"] == "stream")


def test_kernel_info(kernel):
    msg_id = kernel.client.kernel_info()
    content = kernel.reply(msg_id)["content"]
    assert (content["implementation"], content["implementation_version"]) == ("kavrel", "0.1.22")
    assert content["banner"] == "Kavrel — an array programming language written with glyphs"
    assert list(content["language_info"].items()) == [("name", "kvr"), ("version", "0.1.22"), ("mimetype", "text/apl"),
                                                      ("file_extension", ".kvr"), ("codemirror_mode", "apl")]
    assert content["supported_features"] == []


def test_counts_results_and_output(fresh):
    reply, seen = fresh.execute("1+1")
    assert reply["execution_count"] == 1 and reply["status"] == "ok"
    assert kinds(seen) == ["busy", "execute_input", "execute_result", "idle"]
    assert results(seen) == [{"execution_count": 1, "data": {"text/plain": "2"}, "metadata": {}}]
    reply, seen = fresh.execute("1+1", silent=True)
    assert reply["execution_count"] == 1 and kinds(seen) == ["busy", "idle"]
    reply, _ = fresh.execute("1+1")
    assert reply["execution_count"] == 2

    # Explicit output comes as stdout; the session shows values as the terminal's REPL does.
    _, seen = fresh.execute('⎕←"hi" ⋄ 3')
    assert "hi" in streams(seen) and streams(seen).endswith("\n")
    assert [r["data"] for r in results(seen)] == [{"text/plain": "3"}]


def test_rich_output_in_order(kernel):
    _, seen = kernel.execute('"image/svg+xml" •mime "<svg/>"\n"image/png" •mime 137 80 78 71\n1 2 3')
    data = [r["data"] for r in results(seen)]
    assert len(data) == 3
    assert data[0]["image/svg+xml"] == "<svg/>"
    assert data[1]["image/png"] == "iVBORw=="
    assert list(data[2]) == ["text/plain"] and "1 2 3" in data[2]["text/plain"]


def test_errors(kernel):
    reply, seen = kernel.execute("undefined_name_q")
    assert (reply["status"], reply["ename"]) == ("error", "VALUE")
    assert len(reply["traceback"]) == 1 and reply["evalue"] in reply["traceback"][0]
    errors = [m["content"] for m in seen if m["msg_type"] == "error"]
    assert errors == [{"ename": "VALUE", "evalue": reply["evalue"], "traceback": reply["traceback"]}]
    reply, _ = kernel.execute("1+)")
    assert reply["ename"] == "SYNTAX"


def test_user_expressions(kernel):
    # A number is no expression; jupyter_client would refuse it, so the request is made by hand.
    content = {"code": "a←1", "silent": False, "store_history": True, "allow_stdin": False,
               "user_expressions": {"a": "1+1", "b": 5, "c": "undefined_name_q"}}
    reply = kernel.shell("execute_request", content)
    assert reply["status"] == "ok"
    found = reply["user_expressions"]
    assert list(found) == ["a", "c"]
    assert found["a"] == {"status": "ok", "data": {"text/plain": "2"}, "metadata": {}}
    assert (found["c"]["status"], found["c"]["ename"]) == ("error", "VALUE")
    # A failed cell evaluates none of them: the assignment inside never happens.
    reply, _ = kernel.execute("undefined_name_q", user_expressions={"a": "never_set←1"})
    assert reply["status"] == "error" and reply.get("user_expressions", {}) == {}
    reply, _ = kernel.execute("never_set")
    assert reply["ename"] == "VALUE"


LOOP = "{⍵=0 ? 0 ; ∇ ⍵-1} 1e8"


@pytest.mark.parametrize("how", ["message", "signal"])
def test_interrupting_a_long_loop(fresh, how):
    msg_id = fresh.client.execute(LOOP)
    time.sleep(0.5)
    if how == "message":
        msg = fresh.client.session.msg("interrupt_request", {})
        fresh.client.control_channel.send(msg)
        assert fresh.client.control_channel.get_msg(timeout=TIMEOUT)["content"] == {"status": "ok"}
    else:
        fresh.proc.send_signal(signal.SIGINT)
    reply = fresh.reply(msg_id)["content"]
    assert (reply["ename"], reply["evalue"]) == ("KeyboardInterrupt", "evaluation interrupted")
    assert len(reply["traceback"]) == 1
    reply, _ = fresh.execute("2×3")
    assert reply["status"] == "ok"


@pytest.mark.parametrize("request_", ["interrupt_request", "shutdown_request"])
def test_a_control_request_ends_a_read_of_a_fifo_with_no_writer(fresh, tmp_path, request_):
    os.mkfifo(tmp_path / "fifo")
    msg_id = fresh.client.execute(f'•nget "{tmp_path / "fifo"}"')
    time.sleep(0.5)
    assert fresh.control(request_, {"restart": False})["content"]["status"] == "ok"
    if request_ == "shutdown_request":
        assert fresh.proc.wait(TIMEOUT) == 0
        return
    reply = fresh.reply(msg_id)["content"]
    assert (reply["ename"], reply["evalue"]) == ("KeyboardInterrupt", "evaluation interrupted")


def test_input(kernel):
    msg_id = kernel.client.execute('x←⎕ ⋄ x≡"abc"', allow_stdin=True)
    ask = kernel.client.get_stdin_msg(timeout=TIMEOUT)
    assert ask["content"]["password"] is False
    kernel.client.input("abc")
    assert kernel.reply(msg_id)["content"]["status"] == "ok"
    assert [r["data"]["text/plain"] for r in results(kernel.iopub_until_idle(msg_id))] == ["$t"]

    reply, _ = kernel.execute("⎕", allow_stdin=False)
    assert (reply["ename"], reply["evalue"]) == ("IO", "standard input is unavailable here")

    # Reading all of the input asks the front end for nothing: a notebook's input never ends.
    reply, _ = kernel.execute('•nget "-"', allow_stdin=True)
    assert (reply["ename"], reply["evalue"]) == ("IO", "a notebook's input has no end")
    with pytest.raises(queue.Empty):
        kernel.client.get_stdin_msg(timeout=0.2)


def test_input_asked_of_a_front_end_that_has_gone_ends_its_wait(fresh):
    gone = jupyter_client.BlockingKernelClient(connection_file=fresh.path)
    gone.load_connection_file()
    gone.start_channels()
    try:
        gone.wait_for_ready(timeout=TIMEOUT)
        msg_id = gone.execute("y←⎕ ⋄ ⎕←⌽y", allow_stdin=True)
        assert gone.get_stdin_msg(timeout=TIMEOUT)["msg_type"] == "input_request"
    finally:
        gone.stop_channels()
    # The request ends in an error, seen on IOPub, and the other front end is served: no interrupt needed.
    seen = fresh.iopub_until_idle(msg_id)
    errors = [m["content"] for m in seen if m["msg_type"] == "error"]
    assert len(errors) == 1 and errors[0]["evalue"].startswith("waiting for stdin: "), errors
    reply, seen = fresh.execute("1+1")
    assert reply["status"] == "ok"
    assert [r["data"]["text/plain"] for r in results(seen)] == ["2"]


@pytest.mark.parametrize("code, expected", [
    ("{", {"status": "incomplete", "indent": "    "}),
    (")", {"status": "invalid"}),
    ("   ]help x", {"status": "complete"}),
    ("", {"status": "complete"}),
    ("1+1", {"status": "complete"}),
])
def test_is_complete(kernel, code, expected):
    assert kernel.shell("is_complete_request", {"code": code}) == expected


def complete(kernel, code, cursor=None):
    return kernel.shell("complete_request", {"code": code, "cursor_pos": len(code) if cursor is None else cursor})


def test_complete(kernel):
    found = complete(kernel, "•cs")
    assert (found["cursor_start"], found["cursor_end"]) == (0, 3)
    assert found["matches"] and all(m.startswith("•cs") for m in found["matches"])
    assert found["matches"] == sorted(found["matches"], key=lambda m: m.encode())

    kernel.execute("zebra_total←3")
    assert complete(kernel, "1+zebra_t")["matches"] == ["zebra_total"]
    everything = complete(kernel, "1+")
    assert everything["cursor_start"] == everything["cursor_end"] == 2 and "zebra_total" in everything["matches"]
    assert "zebra_total" in complete(kernel, "1 ")["matches"]
    for inside in ('"zebra', "1 ⍝ zebra"):
        assert complete(kernel, inside)["matches"] == []
    glyphs = complete(kernel, "⍳⍴zebra_t")
    assert (glyphs["cursor_start"], glyphs["cursor_end"], glyphs["matches"]) == (2, 9, ["zebra_total"])
    # A cursor counts characters.
    assert complete(kernel, "⍳⍴zebra_t⍴⍴", 9)["matches"] == ["zebra_total"]
    ticks = complete(kernel, "`io")
    assert (ticks["cursor_start"], ticks["cursor_end"]) == (0, 3) and "⍳" in ticks["matches"]


def test_inspect(kernel):
    def inspect(code, detail=0, cursor=None):
        return kernel.shell("inspect_request", {"code": code, "cursor_pos": len(code) if cursor is None else cursor,
                                                "detail_level": detail})

    assert inspect("⍳")["found"] is True
    assert inspect("•csv")["found"] is True
    assert inspect("   ", cursor=0) == {"status": "ok", "found": False, "data": {}, "metadata": {}}
    kernel.execute("double←{⍵×2}")
    brief = inspect("double")
    assert brief["found"] and brief["data"]["text/plain"].startswith("function\n\n")
    detailed = inspect("double", 1)["data"]
    assert detailed["text/markdown"] == "```apl\n{⍵×2}\n```"
    assert detailed["text/plain"] == "function\n\n```apl\n{⍵×2}\n```"


FULL = {"transport": "tcp", "ip": "127.0.0.1", "key": "k", "signature_scheme": "hmac-sha256", "shell_port": 0,
        "iopub_port": 0, "stdin_port": 0, "control_port": 0, "hb_port": 0}


@pytest.mark.parametrize("text, line", [
    (None, "reading {path}: I/O failed: No such file or directory"),
    ('{"transport":"tcp","ip":"127.0.0.1"}', "parsing {path}: invalid JSON: missing field `shell_port` at line 1 column 36"),
    (json.dumps(dict(FULL, transport="ipc")), "only TCP connection files are supported"),
    (json.dumps(dict(FULL, signature_scheme="hmac-sha512")), "unsupported signature scheme hmac-sha512"),
])
def test_bad_connection_files(tmp_path, text, line):
    path = tmp_path / "connection.json"
    if text is not None:
        path.write_text(text)
    r = subprocess.run([*KERNEL, str(path)], capture_output=True, timeout=TIMEOUT)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.decode() == "Kernel error: " + line.format(path=path) + "\n"


def test_a_connection_file_without_an_end_is_bounded_and_ctrl_c_ends_its_wait(tmp_path, wait_until_open):
    r = subprocess.run([*KERNEL, "/dev/zero"], capture_output=True, timeout=TIMEOUT)
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", b"Kernel error: reading /dev/zero: I/O failed: File too large\n")
    # A FIFO without a writer waits for one, until a Ctrl-C.
    fifo = tmp_path / "connection.json"
    os.mkfifo(fifo)
    p = subprocess.Popen([*KERNEL, str(fifo)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until_open(p, fifo)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=TIMEOUT)
    finally:
        p.kill()
    assert (p.returncode, out, err.decode()) == (1, b"", f"Kernel error: reading {fifo}: I/O failed: Operation canceled\n")


def test_kernel_manager_through_the_installed_kernelspec(tmp_path, monkeypatch):
    from kavrel import _core
    monkeypatch.setenv("JUPYTER_DATA_DIR", str(tmp_path))
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path))
    _core._install_kernelspec("kvr", [sys.executable, "-m", "kavrel", "--kernel", "-f", "{connection_file}"], "Kavrel", "kvr")
    # The restarted kernel counts from 1 again.
    reply = restart_and_shut_down("kvr", tmp_path, "a←5", "1+1")
    assert reply["content"]["execution_count"] == 1
