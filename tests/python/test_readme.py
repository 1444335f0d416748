"""The README's tour runs as written.

Its KVR blocks are reference cases (kvr_examples.py); its Python blocks run and their asserts hold; each `$ kvr`
line of its console blocks runs through bash with `kvr` standing for this build's command line, and prints the
lines under it (a line "..." stands for the rest of the output). Installing (`./dev kvr`, `pip install .`) is
not run here: the suite itself runs on what they build.
"""

import pathlib
import re
import subprocess

import pytest

from conftest import KVR, kvr_environment
from kvr_examples import check_block, kvr_blocks

README = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")


def fenced(tag):
    return re.findall(r"```" + tag + r"\n(.*?)```", README, re.S)


def commands():
    for block in fenced("console"):
        lines = block.splitlines()
        for i, line in enumerate(lines):
            if line.startswith("$ "):
                out = []
                for following in lines[i + 1:]:
                    if following.startswith("$ "):
                        break
                    out.append(following)
                yield pytest.param(line[2:], out, id=line[2:])


@pytest.mark.parametrize("block", kvr_blocks(README))
def test_kvr_block(block):
    check_block(block)


@pytest.mark.parametrize("block", fenced("python"))
def test_python_block(block, tmp_path, monkeypatch):
    # The kernelspec goes to a data directory of the test's own.
    monkeypatch.setenv("JUPYTER_DATA_DIR", str(tmp_path))
    monkeypatch.chdir(tmp_path)
    exec(compile(block, "README.md", "exec"), {})


@pytest.mark.parametrize("command, want", list(commands()))
def test_console_command(command, want, tmp_path):
    kvr = " ".join("'" + part.replace("'", "'\\''") + "'" for part in KVR)
    script = f"kvr() {{ {kvr} \"$@\"; }}\n{command}\n"
    done = subprocess.run(["bash", "-c", script], cwd=tmp_path, env=kvr_environment(), capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    got = done.stdout.splitlines()
    if want and want[-1] == "...":
        want = want[:-1]
        got = got[:len(want)]
    assert got == want


def test_the_tour_has_every_part():
    assert len(list(commands())) >= 4 and kvr_blocks(README) and fenced("python")
