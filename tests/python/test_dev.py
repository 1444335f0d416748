"""./dev as a developer and CI drive it: the build's and the tests' output shown as progress, and the test
filters' mistakes refused before anything is built."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

NINJA = """\
[dev 0/2] Re-checking globbed directories...
-- Configuring done
[dev 1/20] Building CXX object a.o
[dev 2/20] Building CXX object b.o
src/b.cpp:3:1: warning: unused variable 'x'
""" + "".join(f"[dev {i}/20] Building CXX object o{i}.o\n" for i in range(3, 20)) + """\
FAILED: o20.o
src/o20.cpp:1:1: error: expected declaration
ninja: build stopped: subcommand failed.
"""

CTEST = """\
Internal ctest changing into directory: /work/build
Test project /work/build
      Start   1: Utf8.A
 1/4 Test   #1: Utf8.A ...........................   Passed    0.01 sec
      Start   2: Utf8.B
 2/4 Test   #2: Utf8.B ...........................***Failed    0.02 sec
tests/unit/test_utf8.cpp:9: Failure
 3/4 Test   #3: Utf8.C ...........................   Passed    0.01 sec
 4/4 Test   #4: Utf8.D ...........................   Passed    0.01 sec

75% tests passed, 1 tests failed out of 4
"""


def progress(mode, what, text):
    """show_progress of ./dev, sourced, on TEXT; what it writes (to standard error, which is no terminal)."""
    run = subprocess.run(["bash", "-c", f'source ./dev && show_progress {mode} {what}'], cwd=ROOT, input=text,
                         capture_output=True, text=True, check=True)
    assert run.stdout == ""
    return [line.split(", ")[0] if line.startswith("dev: ") else line for line in run.stderr.splitlines()]


@pytest.mark.parametrize(
    ("mode", "what", "text", "shown"),
    [
        # CI's log: a count at each tenth of the steps; a step's own output and a failure come whole.
        ("count", "build", NINJA,
         ["dev: build: 1/20", "dev: build: 2/20", "src/b.cpp:3:1: warning: unused variable 'x'",
          "dev: build: 4/20", "dev: build: 6/20", "dev: build: 8/20", "dev: build: 10/20", "dev: build: 12/20",
          "dev: build: 14/20", "dev: build: 16/20", "dev: build: 18/20", "FAILED: o20.o",
          "src/o20.cpp:1:1: error: expected declaration", "ninja: build stopped: subcommand failed."]),
        # ./dev kvr off a terminal: nothing but what went wrong.
        ("quiet", "build", NINJA,
         ["src/b.cpp:3:1: warning: unused variable 'x'", "FAILED: o20.o",
          "src/o20.cpp:1:1: error: expected declaration", "ninja: build stopped: subcommand failed."]),
        # A passed test is a step; a failed one comes with its output.
        ("count", "tests", CTEST,
         ["Test project /work/build", "dev: tests: 1/4",
          " 2/4 Test   #2: Utf8.B ...........................***Failed    0.02 sec",
          "tests/unit/test_utf8.cpp:9: Failure", "dev: tests: 3/4", "dev: tests: 4/4", "",
          "75% tests passed, 1 tests failed out of 4"]),
        ("count", "build", "ninja: no work to do.\n", []),
    ],
    ids=["build-count", "build-quiet", "tests", "nothing-to-do"],
)
def test_progress_keeps_what_matters(mode, what, text, shown):
    assert progress(mode, what, text) == shown


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["-R"], "usage: ./dev test"),
        (["-k"], "usage: ./dev test"),
        (["--unknown"], "usage: ./dev test"),
        (["tests/python/no_such_test.py"], "no such test path: tests/python/no_such_test.py"),
        (["tests/python/no_such_test.py::test_x"], "no such test path: tests/python/no_such_test.py::test_x"),
    ],
)
def test_a_bad_filter_is_refused_before_any_build(args, message):
    # cmd_test alone: the set-up step installs, which a test must not.
    run = subprocess.run(["bash", "-c", 'source ./dev && cmd_test "$@"', "dev", *args], cwd=ROOT,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 2
    assert message in run.stderr
    assert "dev: build" not in run.stderr


@pytest.mark.parametrize(
    ("call", "linked"),
    [
        ("build_targets build count", True),
        ("build_targets build quiet _core kavrel_package", True),
        ("build_targets build count kavrel_tests", False),
        ("build_targets build-sanitize count", False),
        ("CMAKE=false; build_targets build count", False),
    ],
)
def test_a_build_of_the_module_links_the_package(tmp_path, call, linked):
    # A venv of its own: the one ./dev made stays as it is.
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", tmp_path / "venv"], check=True, timeout=60)
    python = tmp_path / "venv" / "bin" / "python"
    run = subprocess.run(["bash", "-c", f'source ./dev && CMAKE=true VENV_PY={python} && {call}'], cwd=ROOT,
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode == 0) == ("false" not in call), run.stderr
    script = tmp_path / "venv" / "bin" / "kvr"
    paths = list((tmp_path / "venv").glob("lib/python*/site-packages/kavrel-build.pth"))
    assert script.exists() == linked and bool(paths) == linked
    if linked:
        assert paths[0].read_text().strip() == str(ROOT / "build" / "python")
        assert script.read_text().startswith(f"#!{python}\n")
