"""•fetch against a real HTTP server on 127.0.0.1, started by the test."""

import os
import random
import shlex
import shutil
import socket
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from kavrel import _core

STOP = threading.Event()
# The paths asked for under /seen, in order.
SEEN = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self):
        path = self.path
        if path == "/missing":
            self.reply(404, b"no such page")
        elif path == "/moved":
            self.reply(301, b"gone", [("Location", "/final"), ("X-Hop", "first")])
        elif path == "/final":
            self.reply(200, b"arrived", [("X-Final", "yes")])
        elif path == "/to-file":
            self.reply(302, b"", [("Location", "file:///etc/hostname")])
        elif path == "/cookies":
            self.reply(200, b"", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        elif path == "/case":
            self.reply(200, b"", [("X-MiXeD-Case", "KeepThis Value")])
        elif path == "/binary":
            self.reply(200, b"ok\xff\xfe\x00")
        elif path.startswith("/seen"):
            SEEN.append(path)
            self.reply(200, b"once")
        elif path == "/slow":
            STOP.wait(30)
            self.reply(200, b"late")
        else:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            seen = f"{self.command}|{self.headers.get('X-Token')}|{self.headers.get('Accept')}|".encode()
            self.reply(200, seen + body)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer


@pytest.fixture(scope="module")
def server():
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    STOP.set()
    httpd.shutdown()
    httpd.server_close()


def q(text):
    return '"' + text.replace('"', '""') + '"'


def plain(p):
    """An array's parts as Python values: texts as str, records as dicts."""
    if not isinstance(p, dict):
        return p
    if "atom" in p:
        return p["atom"]
    data = [plain(x) for x in p["data"]]
    if p.get("axis_keys") and p["axis_keys"][0] is not None:
        return dict(zip(p["axis_keys"][0], data))
    if p["prototype"] == " " and all(isinstance(x, str) for x in data):
        return "".join(data)
    return data


def fetch(code, session=None, timeout=20, **bindings):
    r = (session or _core._Session()).eval(code=code, timeout=timeout, bindings=list(bindings.items()))
    if r["error"] is not None:
        return ("ERROR", r["error"]["kind"], r["error"]["message"])
    return plain(r["value"].parts())


def children():
    found = []
    for task in Path("/proc/self/task").iterdir():
        found += (task / "children").read_text().split()
    return found


def test_status_headers_and_body(server):
    r = fetch(f"•fetch {q(server + '/missing')}")
    assert r["status"] == 404 and r["body"] == "no such page"
    assert list(r) == ["status", "headers", "body"] and r["headers"]["content-length"] == "12"
    # The last block of a redirect chain is the answer.
    r = fetch(f"•fetch {q(server + '/moved')}")
    assert r["status"] == 200 and r["body"] == "arrived"
    assert r["headers"]["x-final"] == "yes" and "x-hop" not in r["headers"]
    assert fetch(f"•fetch {q(server + '/cookies')}")["headers"]["set-cookie"] == "a=1, b=2"
    assert fetch(f"•fetch {q(server + '/case')}")["headers"]["x-mixed-case"] == "KeepThis Value"


def test_bodies_that_are_not_utf8(server):
    url = server + "/binary"
    assert fetch(f"•fetch {q(url)}") == ("ERROR", "IO", url + ": invalid UTF-8 sequence at byte 2")
    assert fetch(f'["binary":1] •fetch {q(url)}')["body"] == [111, 107, 255, 254, 0]


def test_method_headers_and_body_reach_the_server(server):
    url = q(server + "/echo")
    options = '["method":"PATCH" "headers":["X-Token":"t0ken" "Accept":"text/plain"] "body":"payload ☃"]'
    assert fetch(f"{options} •fetch {url}")["body"] == "PATCH|t0ken|text/plain|payload ☃"
    assert bytes(fetch(f'["body":(0 1 255) "binary":1] •fetch {url}')["body"]) == b"POST|None|*/*|\x00\x01\xff"
    r = fetch(f'["body":(104 105) "binary":1] •fetch {url}')
    assert bytes(r["body"]) == b"POST|None|*/*|hi"
    assert fetch(f"•fetch {url}")["body"] == "GET|None|*/*|"
    # More than the pipes hold either way, written and read at once.
    big = random.Random(5).randbytes(3_000_000)
    r = fetch(f'["body":b "binary":1] •fetch {url}', b=_core._Array.numeric([len(big)], False, big))
    assert bytes(r["body"]) == b"POST|None|*/*|" + big


def test_a_url_is_one_request_taken_literally(server):
    # Brackets and braces are no ranges or lists: one request, one header block, one body.
    for path in ["/seen/a[1-3]", "/seen/g[1-100000]", "/seen/{x,y}"]:
        SEEN.clear()
        r = fetch(f"•fetch {q(server + path)}")
        assert (r["status"], r["body"], SEEN) == (200, "once", [path])


def test_an_interrupt_ends_a_slow_fetch(server):
    s = _core._Session()
    timer = threading.Timer(0.3, s.interrupt)
    timer.start()
    start = time.monotonic()
    r = fetch(f"•fetch {q(server + '/slow')}", session=s)
    timer.join()
    assert r == ("ERROR", "INTERRUPT", "evaluation interrupted")
    assert time.monotonic() - start < 3
    assert children() == [], "curl is killed and reaped"
    assert fetch(f"•fetch {q(server + '/slow')}", timeout=0.3) == ("ERROR", "TIMEOUT", "evaluation deadline exceeded")
    assert children() == []


def test_failures_carry_the_url_and_curls_text(server):
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    url = f"http://127.0.0.1:{port}/"
    kind_, message = fetch(f"•fetch {q(url)}")[1:]
    assert kind_ == "IO" and message.startswith(url + ": ") and "curl: " not in message
    assert "connect" in message.lower()
    # Only HTTP and HTTPS, also where a redirect leads.
    for url in ["file:///etc/hostname", server + "/to-file"]:
        r = fetch(f"•fetch {q(url)}")
        assert r[:2] == ("ERROR", "IO") and r[2].startswith(url + ": ")


def test_a_password_in_the_url_is_masked_in_messages():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    for url, shown in [(f"http://ann:s3cret@127.0.0.1:{port}/a?b=c", f"http://ann:***@127.0.0.1:{port}/a?b=c"),
                       (f"http://ann@127.0.0.1:{port}/", f"http://ann@127.0.0.1:{port}/"),
                       (f"http://127.0.0.1:{port}/x:y@z", f"http://127.0.0.1:{port}/x:y@z")]:
        kind_, message = fetch(f"•fetch {q(url)}")[1:]
        assert kind_ == "IO" and message.startswith(shown + ": ") and "s3cret" not in message


def test_a_url_that_looks_like_an_option_stays_a_url(server, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for url in ["-oowned", "--output=owned", "-K/etc/passwd"]:
        r = fetch(f"•fetch {q(url)}")
        assert r[:2] == ("ERROR", "IO") and r[2].startswith(url + ": ")
    assert list(tmp_path.iterdir()) == []


def test_the_users_curl_configuration_is_not_read(server, tmp_path, monkeypatch):
    (tmp_path / ".curlrc").write_text("--fail\n--output owned\n")
    for name in ["HOME", "CURL_HOME", "XDG_CONFIG_HOME"]:
        monkeypatch.setenv(name, str(tmp_path))
    r = fetch(f"•fetch {q(server + '/missing')}")
    assert r["status"] == 404 and r["body"] == "no such page"


@pytest.mark.skipif(not shutil.which("openssl"), reason="needs openssl to make a certificate")
def test_certificates_are_verified_whatever_the_curlrc_says(tmp_path, monkeypatch):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        (tmp_path / ".curlrc").write_text("--insecure\n")
        monkeypatch.setenv("CURL_HOME", str(tmp_path))
        url = f"https://127.0.0.1:{httpd.server_address[1]}/missing"
        r = fetch(f"•fetch {q(url)}")
        assert r[:2] == ("ERROR", "IO") and r[2].startswith(url + ": (60) ") and "certificate" in r[2]
        # The same server is answered once its certificate is trusted.
        monkeypatch.setenv("CURL_CA_BUNDLE", str(cert))
        assert fetch(f"•fetch {q(url)}")["status"] == 404
    finally:
        httpd.shutdown()
        httpd.server_close()


@pytest.fixture
def spy_curl(tmp_path, monkeypatch):
    """A curl first on PATH that writes down its arguments, then runs the one the PATH held before it."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "argv"
    script = bin_dir / "curl"
    path = os.environ["PATH"]
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" > {log}\nPATH={shlex.quote(path)} exec curl "$@"\n')
    script.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}:{path}")
    return log


def test_secrets_stay_off_curls_command_line(server, spy_curl):
    url = server + "/echo?key=s3cret-query"
    r = fetch(f'["headers":["X-Token":"s3cret-header"]] •fetch {q(url)}')
    assert r["body"] == "GET|s3cret-header|*/*|"
    argv = spy_curl.read_text().split("\n")
    assert argv[0] == "--disable"
    assert not [a for a in argv if "s3cret" in a]


@pytest.mark.parametrize("options, message", [
    ('["headers":["@/etc/passwd":"x"]]', "invalid •fetch header: @/etc/passwd"),
    ('["headers":["X-A":("1",crlf,"X-Injected: 2")]]', "invalid •fetch header: X-A"),
    ('["headers":["Bad Name":"1"]]', "invalid •fetch header: Bad Name"),
    ('["headers":["":"1"]]', "invalid •fetch header: "),
    ('["method":("GET / HTTP/1.1",crlf,"X: y")]', "invalid •fetch method"),
    ('["method":("GET",•ucs 0)]', "invalid •fetch method"),
    ('["headers":(1 2)]', "•fetch headers must be a record"),
    ('["headers":["X-A":5]]', "expected text"),
    ('["method":5]', "expected text"),
    ('["binary":2]', "expected a Boolean"),
    ('["timeout":5]', "unknown •fetch option: timeout"),
])
def test_refused_requests_never_start_curl(server, spy_curl, options, message):
    code = f"crlf←•ucs 13 10 ⋄ {options} •fetch {q(server + '/echo')}"
    assert fetch(code) == ("ERROR", "DOMAIN", message)
    assert not spy_curl.exists()


def test_a_url_holding_nul_is_refused(spy_curl):
    # curl would read the URL only up to the NUL and fetch a shorter one.
    assert fetch('•fetch "http://127.0.0.1/a",(•ucs 0),"b"') == ("ERROR", "DOMAIN", "invalid •fetch URL")
    assert not spy_curl.exists()


def test_a_missing_curl_is_reported(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    assert fetch('•fetch "http://127.0.0.1:1/"') == (
        "ERROR", "IO", "•fetch needs curl: No such file or directory (os error 2)")


@pytest.fixture
def canned_curl(tmp_path, monkeypatch):
    """A curl first on PATH that answers with the given output, error text and status."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")

    def answer(out, err=b"", status=0):
        (tmp_path / "out").write_bytes(out)
        (tmp_path / "err").write_bytes(err)
        script = bin_dir / "curl"
        script.write_text(f"#!/bin/sh\ncat {tmp_path / 'out'}\ncat {tmp_path / 'err'} >&2\nexit {status}\n")
        script.chmod(0o755)
        return fetch('•fetch "http://x/"')

    return answer


def head(*lines):
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def test_curls_output_is_read_as_the_layout_says(canned_curl):
    block = head("HTTP/1.1 200 OK", "B: 1", "no colon here", "  Mixed-Name :  two  words ", "b: 2")
    r = canned_curl(block + b"body\n" + str(len(block)).encode())
    assert r["status"] == 200 and r["body"] == "body"
    assert r["headers"] == {"b": "1, 2", "mixed-name": "two  words"}
    # "+N" is a size; bytes that are not UTF-8 in the headers become U+FFFD.
    block = b"HTTP/2 404\r\nx: a\xffb\r\n\r\n"
    r = canned_curl(block + b"\n+" + str(len(block)).encode())
    assert r["status"] == 404 and r["headers"] == {"x": "a\ufffdb"} and r["body"] == ""
    # The size covers every block; the last one answers.
    first, last = head("HTTP/1.1 100 Continue"), head("HTTP/1.1 201 Created", "k: v")
    r = canned_curl(first + last + b"ok\n" + str(len(first + last)).encode())
    assert (r["status"], r["headers"], r["body"]) == (201, {"k": "v"}, "ok")


@pytest.mark.parametrize("out", [
    b"",
    b"HTTP/1.1 200 OK\r\n\r\nbody",
    head("HTTP/1.1 200 OK") + b"\n999",
    head("HTTP/1.1 200 OK") + b"\n-1",
    head("HTTP/1.1 200 OK") + b"\n19x",
    head("HTTP/1.1 OK") + b"\n15",
    head("HTTP/1.1") + b"\n12",
])
def test_output_of_another_layout_is_refused(canned_curl, out):
    assert canned_curl(out) == ("ERROR", "IO", "http://x/: curl gave a response KVR can't read")


def test_curls_failures_are_its_own_text(canned_curl):
    assert canned_curl(b"", b"curl: (6) Could not resolve host: x\n", 6) == (
        "ERROR", "IO", "http://x/: (6) Could not resolve host: x")
    assert canned_curl(b"partial", b"  warning first\ncurl: (3) bad  \n", 3) == (
        "ERROR", "IO", "http://x/: warning first\ncurl: (3) bad")
    assert canned_curl(b"", b"", 3) == ("ERROR", "IO", "http://x/: curl failed with exit status 3")
