"""`_core._run_j_kernel` under jupyter_client, serving the stand-in J library of the tests
(tests/jstub/): cells, errors, interrupts, start-up and shutdown, checked also from the stand-in's log."""

import os
import pathlib
import subprocess
import sys
import time

import pytest

jupyter_client = pytest.importorskip("jupyter_client")
from jupyter_client.connect import write_connection_file  # noqa: E402
from kavrel import _core  # noqa: E402
from kernel_clients import TIMEOUT, KernelProcess, kinds  # noqa: E402

BUILD = pathlib.Path(_core.__file__).resolve().parents[2]
STUB = BUILD / "jstub" / "libj.so"

pytestmark = pytest.mark.skipif(not STUB.exists(), reason="the stand-in J library is built with the tests")

# argv: the library, the startup sentence ("-" for none), the connection file.
SCRIPT = """
import sys
from kavrel import _core
lib, startup, path = sys.argv[1:]
try:
    _core._run_j_kernel(path, lib, None if startup == "-" else startup)
except _core.JError as e:
    print("JError:", e, file=sys.stderr)
    sys.exit(3)
"""


def kernel_argv(lib=STUB, startup="-"):
    return [sys.executable, "-c", SCRIPT, str(lib), startup]


def calls(log):
    """The stand-in's calls: (what, {thread, name, stack})."""
    out = []
    for line in log.read_text().splitlines() if log.exists() else []:
        what, *fields = line.split("\t")
        out.append((what, dict(f.split("=", 1) for f in fields)))
    return out


class Kernel(KernelProcess):
    def __init__(self, path, startup="-", **env):
        self.log = path / "calls.log"
        super().__init__(kernel_argv(startup=startup), path, b"j-key", env=dict(JSTUB_LOG=str(self.log), **env))

    def execute(self, code, **options):
        reply, seen = self.run(code, **options)
        return reply["content"], seen


@pytest.fixture(scope="module")
def kernel(tmp_path_factory):
    k = Kernel(tmp_path_factory.mktemp("j"))
    yield k
    k.close()


@pytest.fixture
def fresh(tmp_path):
    k = Kernel(tmp_path)
    yield k
    k.close()


def streams(seen):
    return [(m["content"]["name"], m["content"]["text"]) for m in seen if m["msg_type"] == "stream"]


def test_kernel_info_and_the_default_replies(kernel):
    content = kernel.reply(kernel.client.kernel_info())["content"]
    assert (content["implementation"], content["implementation_version"]) == ("kavrel-j", "0.1.22")
    assert content["banner"] == "J j9.6.2/j64/linux"
    assert list(content["language_info"].items()) == [("name", "J"), ("version", "9.6.2"), ("mimetype", "text/x-j"),
                                                      ("file_extension", ".ijs")]
    shell = lambda t, c: kernel.reply(kernel.send_shell(t, c))["content"]  # noqa: E731
    assert shell("is_complete_request", {"code": "f =: 3 : 0"}) == {"status": "unknown"}
    assert shell("inspect_request", {"code": "a", "cursor_pos": 1, "detail_level": 0}) == {
        "status": "ok", "found": False, "data": {}, "metadata": {}}
    assert shell("complete_request", {"code": "abc", "cursor_pos": 2}) == {
        "status": "ok", "matches": [], "cursor_start": 2, "cursor_end": 2, "metadata": {}}


def test_cells_errors_and_counts(fresh):
    reply, seen = fresh.execute("1+1\n2+3")
    assert (reply["status"], reply["execution_count"]) == ("ok", 1), reply
    # The whole printout as one stream, once the cell has run.
    assert kinds(seen) == ["busy", "execute_input", "stream", "idle"]
    assert streams(seen) == [("stdout", "2\n5\n")]
    reply, seen = fresh.execute("a =: 4")
    assert (reply["status"], reply["execution_count"], kinds(seen)) == ("ok", 2, ["busy", "execute_input", "idle"])

    # The first line's output and J's display, trimmed; the third line never runs.
    reply, seen = fresh.execute("1+1\nnonsense\nb =: 1")
    assert (reply["status"], reply["execution_count"], reply["ename"]) == ("error", 3, "JError")
    assert reply["evalue"] == "2\n|value error: nonsense" and reply["traceback"] == [reply["evalue"]]
    assert streams(seen) == []
    assert [m["content"]["ename"] for m in seen if m["msg_type"] == "error"] == ["JError"]
    assert "JDo b =: 1" not in [c for c, _ in calls(fresh.log)]

    reply, seen = fresh.execute("1+1", silent=True)
    assert (reply["execution_count"], kinds(seen)) == (3, ["busy", "idle"])
    reply, seen = fresh.execute("1+1", store_history=False)
    assert (reply["execution_count"], streams(seen)) == (3, [("stdout", "2\n")])

    # After J exits, cells run empty and fine.
    _, seen = fresh.execute("exit 2")
    assert streams(seen) == [("stdout", "leaving\n")]
    reply, seen = fresh.execute("1+1")
    assert (reply["status"], streams(seen)) == ("ok", [])


def test_interrupt_reaches_j_on_the_runtime_thread(fresh):
    msg_id = fresh.client.execute("wait")
    deadline = time.monotonic() + TIMEOUT
    while "JDo wait" not in [c for c, _ in calls(fresh.log)]:
        assert time.monotonic() < deadline
        time.sleep(0.02)
    assert fresh.control("interrupt_request")["content"] == {"status": "ok"}
    reply = fresh.reply(msg_id)["content"]
    assert (reply["status"], reply["ename"], reply["evalue"]) == ("error", "JError", "|attention interrupt")
    log = calls(fresh.log)
    wait = next(f for c, f in log if c == "JDo wait")
    interrupt = next(f for c, f in log if c == "JInterrupt")
    assert (wait["name"], wait["stack"]) == ("j", str(64 << 20))
    assert interrupt["thread"] != wait["thread"] and interrupt["name"] != "j"
    reply, _ = fresh.execute("1+1")
    assert reply["status"] == "ok"


def test_shutdown_frees_j_on_its_thread(fresh):
    fresh.execute("1+1")
    assert fresh.control("shutdown_request", {"restart": False})["content"]["status"] == "ok"
    assert fresh.proc.wait(TIMEOUT) == 0
    log = calls(fresh.log)
    frees = [f for c, f in log if c == "JFree"]
    assert len(frees) == 1 and frees[0]["name"] == "j"
    assert fresh.proc.stderr.read() == b""


def test_startup_and_version(tmp_path):
    # A failing startup sentence is reported once and the kernel serves; a failed version query
    # leaves the banner bare.
    k = Kernel(tmp_path, startup="nonsense", JSTUB_VERSION_FAIL="1")
    try:
        content = k.reply(k.client.kernel_info())["content"]
        assert content["banner"] == "J " and content["language_info"]["version"] == ""
        _, seen = k.execute("1+1")
        assert streams(seen) == [("stdout", "2\n")]
        k.control("shutdown_request", {"restart": False})
        assert k.proc.wait(TIMEOUT) == 0
        assert k.proc.stderr.read().decode() == "startup.ijs failed: |value error: nonsense\n"
    finally:
        k.close()
    # The version is what precedes the first slash, without its leading j.
    k = Kernel(tmp_path, JSTUB_VERSION="jj9.7.1-beta")
    try:
        content = k.reply(k.client.kernel_info())["content"]
        assert (content["banner"], content["language_info"]["version"]) == ("J jj9.7.1-beta", "9.7.1-beta")
    finally:
        k.close()


@pytest.mark.parametrize("lib, env, connection, text", [
    ("/nowhere/libj.so", {}, True, "/nowhere/libj.so: "),
    (STUB, {"JSTUB_FAIL_INIT": "1"}, True, "J failed to start"),
    (STUB, {}, False, "reading {path}: I/O failed: No such file or directory"),
])
def test_failures_raise_jerror(tmp_path, lib, env, connection, text):
    path = tmp_path / "kernel.json"
    if connection:
        write_connection_file(str(path), ip="127.0.0.1", key=b"k")
    r = subprocess.run([*kernel_argv(lib), str(path)], capture_output=True, timeout=TIMEOUT,
                       env=dict(os.environ, **env))
    assert r.returncode == 3, r.stderr
    assert r.stderr.decode().startswith("JError: " + text.format(path=path))
