"""_J against the stand-in J library that the build makes (tests/jstub/): the
bridge's calls, their order, and what crosses between Python and J."""

import gc
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time

import pytest

from kavrel import _core

BUILD = pathlib.Path(_core.__file__).resolve().parents[2]
STUB = BUILD / "jstub" / "libj.so"
STUB_WITHOUT_INTERRUPT = BUILD / "jstub-without-interrupt" / "libj.so"

pytestmark = pytest.mark.skipif(not STUB.exists(), reason="the stand-in J library is built with the tests")


@pytest.fixture
def log(tmp_path, monkeypatch):
    path = tmp_path / "calls.log"
    monkeypatch.setenv("JSTUB_LOG", str(path))

    def calls():
        return [line.split("\t")[0] for line in path.read_text().splitlines()] if path.exists() else []

    return calls


@pytest.fixture
def j():
    return _core._J(str(STUB))


@pytest.mark.parametrize(
    "code, out",
    [
        ("1+1", "2\n"),
        ("", ""),
        (" \t\n ", ""),
        ("a =: 1 2\na", "1 2\n"),
        ("a =: 3\r\na\r\n", "3\n"),  # CR LF and a final line feed
        ("f =: 3 : 0\nx\ny\n)\nf", "x\ny\n"),  # the body goes through the input callback
        ("exit 3", "leaving\n"),  # what J printed, without its error output
    ],
)
def test_run(j, code, out):
    assert j.run(code) == out


def test_lines_are_sentences(j, log):
    j.run("a =: 1\nb =: 2\n")
    assert [c for c in log() if c.startswith("JDo")] == ["JDo a =: 1", "JDo b =: 2"]
    # A definition still open at the end is closed by ")".
    j.run("f =: 3 : 0\nbody")
    assert log()[-2:] == ["input body", "input )"]
    assert j.get("f") == ([4], "body")


def test_errors_carry_what_j_printed(j, log):
    with pytest.raises(_core.JError) as e:
        j.run("nope")
    assert e.value.args == ("|value error: nope\n",)
    with pytest.raises(_core.JError) as e:
        j.run("1+1\nnope\n2+2")
    assert e.value.args == ("2\n|value error: nope\n",)
    assert "JDo 2+2" not in log()
    with pytest.raises(_core.JError, match="^J code cannot contain NUL characters$"):
        j.run("1+1\n2\x00+2\n3+3")
    assert "JDo 3+3" not in log()
    assert j.run("1+1") == "2\n"  # still usable


def test_exit(j, log):
    assert j.exited is None
    j.run("exit 7")
    assert j.exited == 7
    before = len(log())
    assert j.run("1+1") == ""  # J is not called again
    assert len(log()) == before and j.exited == 7


@pytest.mark.parametrize(
    "name, noun",
    [
        ("bool", ([2, 2], [1, 0, 0, 1])),
        ("seven", ([], [7])),
        ("bytes", ([3], "a\ufffdb")),  # invalid UTF-8 replaced; the shape counts bytes
    ],
)
def test_get(j, name, noun):
    assert j.get(name) == noun


@pytest.mark.parametrize(
    "name, message",
    [
        ("cplx", "unsupported J type 16 for: cplx"),
        ("boxed", "unsupported J type 32 for: boxed"),
        ("missing", "no noun: missing"),
        ("a\x00b", "nul byte found in provided data at position: 1"),
    ],
)
def test_get_refused(j, name, message):
    with pytest.raises(_core.JError) as e:
        j.get(name)
    assert e.value.args == (message,)


@pytest.mark.parametrize(
    "shape, data, back",
    [
        ([2, 3], list(range(6)), list(range(6))),
        ([2], [1.5, 2], [1.5, 2.0]),
        ([3], "abc", "abc"),
        ([6], "héllo", "héllo"),  # J counts bytes
        ([], [5], [5]),
        ([0], [], []),
        ([1], [2**63], [float(2**63)]),  # beyond 64 bits: taken as a float
    ],
)
def test_set_then_get(j, shape, data, back):
    assert j.set("x", shape, data) is None
    assert j.get("x") == (shape, back)


@pytest.mark.parametrize(
    "shape, data",
    [
        ([2, 3], [1, 2, 3, 4, 5]),
        ([2], "abc"),
        ([5], "héllo"),
        ([-1, -5], [1, 2, 3, 4, 5]),  # a negative shape J would be handed with the data
        ([2**62, 4], []),  # a product that wraps to 0
    ],
)
def test_set_shape_mismatch(j, log, shape, data):
    with pytest.raises(_core.JError) as e:
        j.set("x", shape, data)
    assert e.value.args == ("x: the shape does not match the number of items",)
    assert "JSetM x" not in log()


def test_set_refused_and_bad_arguments(j):
    with pytest.raises(_core.JError, match="^JSetM failed: refused$"):
        j.set("refused", [1], [1])
    with pytest.raises(TypeError, match="not a sequence of int .*not a sequence of float"):
        j.set("x", [2], [1, "a"])
    with pytest.raises(TypeError, match="'shape'"):
        j.set("x", "ab", [1, 2])
    with pytest.raises(TypeError, match="'name'"):
        j.get(3)
    with pytest.raises(TypeError, match="'code'"):
        j.run(b"1+1")


def test_other_threads(j):
    results = {}

    def elsewhere():
        for name, call in [("run", lambda: j.run("1+1")), ("get", lambda: j.get("seven")),
                           ("set", lambda: j.set("x", [1], [1]))]:
            try:
                call()
            except _core.JError as e:
                results[name] = e.args
        results["exited"] = j.exited

    t = threading.Thread(target=elsewhere)
    t.start()
    t.join()
    refusal = ("a J session runs only on the thread that created it",)
    assert results == {"run": refusal, "get": refusal, "set": refusal, "exited": None}


def test_interrupt_from_another_thread(j, log):
    # While run waits in J, one thread waits for the session and another interrupts.
    waited = []
    waiter = threading.Thread(target=lambda: waited.append(j.exited))

    def interrupt():
        time.sleep(0.2)
        waiter.start()
        time.sleep(0.2)
        j.interrupt()

    t = threading.Thread(target=interrupt)
    t.start()
    start = time.monotonic()
    with pytest.raises(_core.JError) as e:
        j.run("wait")
    t.join()
    waiter.join()
    assert e.value.args == ("|attention interrupt\n",) and time.monotonic() - start < 5
    assert waited == [None] and "JInterrupt" in log()


def test_free_once(log):
    gc.collect()  # sessions that earlier tests left behind go first
    freed = log().count("JFree")
    j = _core._J(str(STUB))
    calls = log()[-3:]
    assert calls[:2] == [f"JInit2 {STUB.parent}", "JSM 11 3"]  # null words 1 and 3, option 3
    assert calls[2] == f"JDo (3 : '0!:0 y')<BINPATH,'/profile.ijs'[ARGV_z_=:<'jconsole'[BINPATH_z_=:'{STUB.parent}'"
    del j
    gc.collect()
    assert log().count("JFree") == freed + 1


@pytest.mark.parametrize(
    "lib, message",
    [
        ("/", "the libj path has no directory"),
        ("", "the libj path has no directory"),
        ("/nowhere/libj.so", "/nowhere/libj.so: "),
        (str(STUB_WITHOUT_INTERRUPT), "JInterrupt"),
    ],
)
def test_open_failures(lib, message):
    with pytest.raises(_core.JError) as e:
        _core._J(lib)
    assert message in e.value.args[0]


def test_j_that_does_not_start(monkeypatch):
    monkeypatch.setenv("JSTUB_FAIL_INIT", "1")
    with pytest.raises(_core.JError) as e:
        _core._J(str(STUB))
    assert e.value.args == ("J failed to start",)


@pytest.mark.parametrize("directory", ["it's here", "line\nfeed"])
def test_directories_are_quoted_into_one_sentence(tmp_path, log, directory):
    where = tmp_path / directory
    where.mkdir()
    shutil.copy(STUB, where / "libj.so")
    with pytest.raises(_core.JError) as e:
        _core._J(str(where / "libj.so"))  # no profile.ijs there
    assert e.value.args == (f"|file name error: {where}/profile.ijs\n",)
    assert log()[-1] == "JFree"  # the instance is freed
    shutil.copy(STUB.parent / "profile.ijs", where)
    j = _core._J(str(where / "libj.so"))
    assert j.get("BINPATH") == ([len(str(where).encode())], str(where))


def test_bare_file_name_starts_j_in_no_directory():
    code = "from kavrel import _core\ntry:\n    _core._J('libj.so')\nexcept _core.JError as e:\n    print(e.args[0], end='')"
    env = dict(os.environ, LD_LIBRARY_PATH=str(STUB.parent))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert (r.returncode, r.stdout) == (0, "|file name error: /profile.ijs\n"), r.stderr
