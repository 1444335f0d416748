"""Every example of the help corpus runs and gives the result its comment states (kvr_examples.py says how).

Each block runs in a fresh session, in a temporary directory that holds the files the pages name, with HTTP
requests going to a local stand-in for the web.
"""

import pathlib
import re
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
from PIL import Image

from kavrel import _core
from kvr_examples import check_block, has_result, kvr_blocks

CORPUS = pathlib.Path(__file__).resolve().parents[2] / "src" / "symbols" / "help_corpus.inc"
ENTRY = re.compile(r'\{"([^"]+)", R"md\((.*?)\)md"\}', re.S)


def entries():
    return ENTRY.findall(CORPUS.read_text(encoding="utf-8"))


def blocks():
    for key, markdown in entries():
        for number, block in enumerate(kvr_blocks(markdown)):
            yield pytest.param(block, id=f"{key}#{number}")


class Web(BaseHTTPRequestHandler):
    """Answers every request sent through it as a proxy with a small page."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"<!doctype html><p>Example</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture(scope="module")
def web():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Web)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


@pytest.fixture
def folder(tmp_path, monkeypatch, web):
    (tmp_path / "notes.txt").write_text("hello\nworld\n", encoding="utf-8")
    (tmp_path / "lib.kvr").write_text("double←{2×⍵}\n", encoding="utf-8")
    Image.new("RGB", (2, 2), (10, 20, 30)).save(tmp_path / "a.png")
    monkeypatch.chdir(tmp_path)
    for name in ("no_proxy", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("http_proxy", web)
    return tmp_path


@pytest.mark.parametrize("block", list(blocks()))
def test_example_block(block, folder):
    check_block(block)


def test_every_page_has_a_checked_example():
    for key, markdown in entries():
        assert any(has_result(block) for block in kvr_blocks(markdown)), key


@pytest.mark.parametrize("name", ["⍺", "⍵", "⍶", "⍹", "∇", "⍢", "$e", "$a", "⍳", "•csv", "(", "::"])
def test_help_answers_every_key_of_the_table(name):
    got = _core._Session().eval(code=f"]help {name}")
    assert got["error"] is None, got["error"] and got["error"]["display"]
    text = got["output"][0]["data"]["text/markdown"]
    assert text.startswith("# `"), text


def test_a_defined_name_still_shadows_nothing_it_should_not():
    session = _core._Session()
    session.eval(code="f←{⍝ adds one\n⍵+1}")
    got = session.eval(code="]help f")
    assert got["output"][0]["data"]["text/markdown"].endswith("adds one")
    got = session.eval(code="]help zz")
    assert got["error"]["message"] == "name not found: zz"


def test_the_bullet_page_lists_every_system_name_with_its_title():
    pages = dict(entries())
    listing = pages["bullet"]
    listed = re.findall(r"^- \[(•[a-z]+)\]\(\1\): (.*)$", listing, re.M)
    assert sorted(name for name, _ in listed) == sorted(_core._system_functions)
    for name, title in listed:
        assert pages[name].splitlines()[0] == f"# `{name}` — {title}"
    shown = _core._Session().eval(code="]help •")["output"][0]["data"]["text/markdown"]
    assert "[•nget](•nget): Read a file" in shown and "[•r](•r): Regular expressions" in shown
