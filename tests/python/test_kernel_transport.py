"""The kernel transport against real peers: libzmq through pyzmq and jupyter_client, and raw TCP."""

import hashlib
import hmac
import json
import os
import pathlib
import socket
import struct
import subprocess
import time
import uuid

import pytest

zmq = pytest.importorskip("zmq")
import kavrel  # noqa: E402

PROBE = pathlib.Path(kavrel.__file__).resolve().parents[2] / "kernel_probe"
KEY = b"a-test-key-0123"
TIMEOUT = 5


@pytest.fixture
def kernel(tmp_path):
    if not PROBE.exists():
        pytest.skip("kernel_probe is not built")
    conn = {
        "transport": "tcp", "ip": "127.0.0.1", "shell_port": 0, "iopub_port": 0, "stdin_port": 0,
        "control_port": 0, "hb_port": 0, "key": KEY.decode(), "signature_scheme": "hmac-sha256",
    }
    path = tmp_path / "kernel.json"
    path.write_text(json.dumps(conn))
    # A sanitized build's freed blocks would otherwise sit in its quarantine, and memory is measured.
    env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"])))
    proc = subprocess.Popen([str(PROBE), str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    k = Kernel(proc, json.loads(proc.stdout.readline()), conn)
    yield k
    k.close()


class Kernel:
    def __init__(self, proc, ports, conn):
        self.proc, self.ports = proc, ports
        self.conn = dict(conn, shell_port=ports["shell"], iopub_port=ports["iopub"], stdin_port=ports["stdin"],
                         control_port=ports["control"], hb_port=ports["hb"])
        self.ctx = zmq.Context.instance()
        self.sockets = []

    def close(self):
        # Each run holds a few descriptors: left to the collector, a long suite runs out of them.
        for s in self.sockets:
            s.close(linger=0)
        self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def stderr_lines(self):
        """Standard error so far; the probe is stopped to read it, once its accept loops have had a turn."""
        time.sleep(0.2)
        self.proc.kill()
        return self.proc.communicate(timeout=TIMEOUT)[1].decode().splitlines()

    def socket(self, kind, endpoint, identity=None, **options):
        s = self.ctx.socket(kind)
        s.setsockopt(zmq.LINGER, 0)
        if identity is not None:
            s.setsockopt(zmq.IDENTITY, identity)
        for k, v in options.items():
            s.setsockopt(getattr(zmq, k), v)
        s.connect(f"tcp://127.0.0.1:{self.ports[endpoint]}")
        self.sockets.append(s)
        return s

    def raw(self, endpoint):
        return socket.create_connection(("127.0.0.1", self.ports[endpoint]), timeout=TIMEOUT)


def sign(parts, key=KEY):
    return hmac.new(key, b"".join(parts), hashlib.sha256).hexdigest().encode()


def request_frames(msg_type, header_tail=b"", content=b"{}", key=KEY, parent=b"{}"):
    header = json.dumps({"msg_id": str(uuid.uuid4()), "session": "s", "username": "u", "date": "",
                         "msg_type": msg_type, "version": "5.3"}).encode()
    if header_tail:
        header = header[:-1] + header_tail + b"}"
    parts = [header, parent, b"{}", content]
    return [b"<IDS|MSG>", sign(parts, key)] + parts


def recv(sock, timeout=TIMEOUT):
    assert sock.poll(timeout * 1000), "no answer in time"
    return sock.recv_multipart()


def silent(sock, ms=300):
    return not sock.poll(ms)


def served(kernel):
    """A fresh, well-behaved client is still served on shell."""
    s = kernel.socket(zmq.DEALER, "shell", identity=b"check")
    s.send_multipart(request_frames("kernel_info_request"))
    frames = recv(s)
    s.close()
    return json.loads(frames[2])["msg_type"] == "kernel_info_reply"


def zmtp_greeting(major=3, minor=1, mechanism=b"NULL"):
    return b"\xff" + b"\0" * 8 + b"\x7f" + bytes([major, minor]) + mechanism.ljust(20, b"\0") + b"\0" * 32


def frame(body, flags=0):
    if len(body) < 256:
        return bytes([flags]) + bytes([len(body)]) + body
    return bytes([flags | 2]) + struct.pack(">Q", len(body)) + body


def ready(socket_type):
    return b"\x05READY\x0bSocket-Type" + struct.pack(">I", len(socket_type)) + socket_type


def recv_exactly(raw, n):
    got = b""
    while len(got) < n:
        chunk = raw.recv(n - len(got))
        assert chunk, "closed early"
        got += chunk
    return got


def handshake(raw, socket_type=b"DEALER"):
    """Greetings and READY both ways; the kernel's READY is read off."""
    recv_exactly(raw, 64)
    raw.sendall(zmtp_greeting() + frame(ready(socket_type), 4))
    flags, size = recv_exactly(raw, 2)
    assert flags == 4
    return recv_exactly(raw, size)


def read_until_closed(raw):
    data = b""
    raw.settimeout(TIMEOUT)
    while True:
        try:
            chunk = raw.recv(65536)
        except ConnectionResetError:  # closed with our bytes unread
            return data
        if not chunk:
            return data
        data += chunk


def test_greeting_comes_before_anything_is_sent(kernel):
    with kernel.raw("shell") as raw:
        got = b""
        while len(got) < 64:
            got += raw.recv(64)
        assert got[:12] == b"\xff" + b"\0" * 8 + b"\x7f\x03\x01"
        assert got[12:32] == b"NULL" + b"\0" * 16
        assert got[32] == 1


@pytest.mark.parametrize(
    "greeting, line",
    [
        (zmtp_greeting(3, 0), "router peer ended: ZMTP connection failed: protocol error: peer speaks ZMTP 3.0; sornet requires 3.1"),
        (zmtp_greeting(mechanism=b"PLAIN"),
         "router peer ended: ZMTP connection failed: protocol error: peer requires security mechanism PLAIN; only NULL is supported"),
        (zmtp_greeting()[:10], "router peer ended: ZMTP connection failed: io error: early eof"),
    ],
)
def test_bad_greetings_are_refused_with_their_line(kernel, greeting, line):
    with kernel.raw("shell") as raw:
        raw.sendall(greeting)
        if len(greeting) < 64:
            raw.shutdown(socket.SHUT_WR)
        read_until_closed(raw)
    assert served(kernel)
    assert kernel.stderr_lines() == [line]


@pytest.mark.parametrize(
    "after_handshake, line",
    [
        (frame(b"x", 0x08), "router peer ended: ZMTP connection failed: protocol error: reserved frame flag bits set"),
        # The header alone: no body byte follows.
        (b"\x02" + struct.pack(">Q", 67108865),
         "router peer ended: ZMTP connection failed: protocol error: frame of 67108865 bytes exceeds cap of 67108864"),
        (frame(b"\x04PING\x00\x00"), "router peer ended: ZMTP connection failed: protocol error: message frame before handshake completed"),
    ],
)
def test_bad_frames_end_that_connection_only(kernel, after_handshake, line):
    with kernel.raw("shell") as raw:
        got = b""
        while len(got) < 64:
            got += raw.recv(64)
        if b"message frame" in line.encode():
            raw.sendall(zmtp_greeting() + after_handshake)
        else:
            raw.sendall(zmtp_greeting() + frame(ready(b"DEALER"), 4) + after_handshake)
        read_until_closed(raw)
    assert served(kernel)
    assert kernel.stderr_lines() == [line]


def send_message(raw, frames):
    raw.sendall(b"".join(frame(f, 1 if i + 1 < len(frames) else 0) for i, f in enumerate(frames)))


def test_multipart_message_is_capped_as_a_whole(kernel):
    with kernel.raw("shell") as raw:
        handshake(raw)
        # Signed first, so that only the cap bounds what the connection buffers.
        send_message(raw, request_frames("kernel_info_request"))
        body = b"m" * (1 << 20)
        try:
            for _ in range(70):
                raw.sendall(frame(body, 1))
        except OSError:
            pass
        read_until_closed(raw)
    assert served(kernel)
    assert kernel.stderr_lines() == [
        "router peer ended: ZMTP connection failed: protocol error: multipart message exceeds cap of 67108864 bytes"
    ]


def memory(pid, field):
    """A size from /proc/PID/status, in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(field)


def test_unauthenticated_peers_share_one_bounded_buffer(kernel):
    # Each peer announces a frame of the cap and sends 12 MiB of it: 288 MiB in all, were each kept.
    before = memory(kernel.proc.pid, "VmRSS")
    peers, chunk = [], b"x" * (1 << 20)
    for _ in range(24):
        raw = kernel.raw("shell")
        handshake(raw)
        try:
            raw.sendall(b"\x02" + struct.pack(">Q", 1 << 26))
            for _ in range(12):
                raw.sendall(chunk)
        except OSError:
            pass
        peers.append(raw)
    # A new client's small first message still fits while the others hold the budget.
    assert served(kernel)
    assert memory(kernel.proc.pid, "VmHWM") - before < 160 << 20
    for raw in peers:
        raw.close()
    assert served(kernel)
    refused = "router peer ended: ZMTP connection failed: protocol error: unauthenticated peers buffer more than 67108864 bytes"
    assert kernel.stderr_lines().count(refused) >= 12


@pytest.mark.parametrize(
    "endpoint, kind, line",
    [
        ("iopub", zmq.REQ, "iopub peer ended: ZMTP connection failed: protocol error: peer socket type REQ is incompatible with XPUB"),
        ("hb", zmq.SUB, "heartbeat peer ended: ZMTP connection failed: protocol error: peer socket type SUB is incompatible with REP"),
    ],
)
def test_incompatible_socket_types_are_refused(kernel, endpoint, kind, line):
    s = kernel.socket(kind, endpoint)
    time.sleep(0.3)
    s.close()
    assert served(kernel)
    assert line in kernel.stderr_lines()


def test_bad_signatures_are_refused_and_replays_answered_once(kernel):
    zero = request_frames("kernel_info_request")
    zero[1] = b"0" * 64
    upper = request_frames("kernel_info_request")
    upper[1] = upper[1].upper()
    for frames in (zero, upper):
        s = kernel.socket(zmq.DEALER, "shell", identity=b"bad")
        s.send_multipart(frames)
        assert silent(s)
        s.close()

    s = kernel.socket(zmq.DEALER, "shell", identity=b"twice")
    frames = request_frames("kernel_info_request")
    s.send_multipart(frames)
    s.send_multipart(frames)
    recv(s)
    assert silent(s), "the replay is dropped"
    s.send_multipart(request_frames("kernel_info_request"))
    recv(s)  # the connection stays open
    c = kernel.socket(zmq.DEALER, "control")
    c.send_multipart(frames)
    assert silent(c), "a replay on another endpoint is dropped too"
    s.close()
    c.close()
    assert served(kernel)
    lines = kernel.stderr_lines()
    assert lines == ["router peer ended: invalid Jupyter message: invalid message signature"] * 2


def test_reply_frames(kernel):
    s = kernel.socket(zmq.DEALER, "shell", identity=b"client")
    s.send_multipart(request_frames("kernel_info_request", header_tail=b',"x":1.0,"y":1e400'))
    frames = recv(s)
    assert frames[0] == b"<IDS|MSG>"
    assert len(frames) == 6
    assert frames[1] == sign(frames[2:6]) and frames[1] == frames[1].lower() and len(frames[1]) == 64
    header = frames[2].decode()
    assert " " not in header
    assert list(json.loads(header)) == ["msg_id", "session", "username", "date", "msg_type", "version"]
    h = json.loads(header)
    assert (h["username"], h["version"], h["msg_type"]) == ("kernel", "5.3", "kernel_info_reply")
    assert frames[3].endswith(b',"x":1.0,"y":1e400}'), "the parent header is copied verbatim"
    assert frames[4] == b"{}"
    assert frames[5] == b'{"status":"ok"}'
    s.close()


def test_iopub_welcome_and_status(kernel):
    sub = kernel.socket(zmq.SUB, "iopub")
    sub.setsockopt(zmq.SUBSCRIBE, b"")
    welcome = recv(sub)
    assert welcome[0] == b"<IDS|MSG>"
    assert json.loads(welcome[5]) == {"subscription": ""}
    assert json.loads(welcome[2])["msg_type"] == "iopub_welcome"
    sub.setsockopt(zmq.SUBSCRIBE, b"status")
    welcome = recv(sub)
    assert welcome[0] == b"status" and json.loads(welcome[6]) == {"subscription": "status"}

    s = kernel.socket(zmq.DEALER, "shell", identity=b"client")
    s.send_multipart(request_frames("kernel_info_request"))
    recv(s)
    states = []
    for _ in range(2):
        frames = recv(sub)
        states.append(json.loads(frames[frames.index(b"<IDS|MSG>") + 5])["execution_state"])
    assert states == ["busy", "idle"]
    sub.close()
    s.close()


def test_heartbeat_echoes_one_and_two_frames(kernel):
    with kernel.raw("hb") as raw:
        assert handshake(raw, b"REQ") == ready(b"REP"), "the kernel READY names its type and no identity"
        raw.sendall(frame(b"ping"))
        assert recv_exactly(raw, 6) == frame(b"ping")
        raw.sendall(frame(b"", 1) + frame(b"two", 0))
        assert recv_exactly(raw, 7) == frame(b"", 1) + frame(b"two")


def test_heartbeat_subscription_is_refused(kernel):
    with kernel.raw("hb") as raw:
        handshake(raw, b"DEALER")
        raw.sendall(frame(b"\x09SUBSCRIBE", 4))
        read_until_closed(raw)
    assert kernel.stderr_lines() == ["heartbeat peer ended: subscription command on heartbeat peer"]


def test_dealer_with_heartbeats_stays_served(kernel):
    s = kernel.socket(zmq.DEALER, "shell", identity=b"beating", HEARTBEAT_IVL=50, HEARTBEAT_TIMEOUT=2000)
    for _ in range(3):
        time.sleep(0.2)
        s.send_multipart(request_frames("kernel_info_request"))
        assert json.loads(recv(s)[2])["msg_type"] == "kernel_info_reply"
    s.close()
    # A pong still on its way when the client closes makes its close a reset;
    # that is the client leaving, not the kernel failing it.
    lines = kernel.stderr_lines()
    assert [line for line in lines if not line.endswith("Connection reset by peer")] == []


def input_round(kernel, parent_id):
    shell = kernel.socket(zmq.DEALER, "shell", identity=b"session-1")
    stdin = kernel.socket(zmq.DEALER, "stdin", identity=b"session-1")
    time.sleep(0.2)
    shell.send_multipart(request_frames("probe_input_request"))
    ask = recv(stdin)
    assert json.loads(ask[2])["msg_type"] == "input_request"
    stdin.send_multipart(request_frames("execute_request"))  # not a reply: dropped, the connection kept
    parent = json.dumps({"msg_id": json.loads(ask[2])["msg_id"] if parent_id else "no-such"}).encode()
    stdin.send_multipart(request_frames("input_reply", content=b'{"value":"a line"}', parent=parent))
    reply = recv(shell)
    assert json.loads(reply[2])["msg_type"] == "probe_input_reply"
    assert json.loads(reply[5]) == {"status": "ok", "value": "a line"}
    shell.close()
    stdin.close()


def test_input_reply_matched_by_parent_id(kernel):
    input_round(kernel, parent_id=True)


def test_input_reply_matched_by_identity(kernel):
    input_round(kernel, parent_id=False)


def test_jupyter_client_completes_kernel_info(kernel):
    from jupyter_client import BlockingKernelClient

    c = BlockingKernelClient()
    c.load_connection_info(kernel.conn)
    c.start_channels()
    try:
        reply = c.kernel_info(reply=True, timeout=TIMEOUT)
        assert reply["msg_type"] == "kernel_info_reply"
        assert reply["content"] == {"status": "ok"}
        assert c.hb_channel.is_beating()
    finally:
        c.stop_channels()


def test_connection_file_errors_have_exact_texts(tmp_path):
    if not PROBE.exists():
        pytest.skip("kernel_probe is not built")
    path = tmp_path / "kernel.json"
    path.write_text('{"transport": "tcp"}')
    r = subprocess.run([str(PROBE), str(path)], capture_output=True, timeout=TIMEOUT)
    assert r.returncode == 1
    assert r.stderr.decode() == f"Kernel error: parsing {path}: invalid JSON: missing field `ip` at line 1 column 20\n"
    path.write_text('{"transport":"ipc","ip":"127.0.0.1","shell_port":0,"iopub_port":0,"stdin_port":0,'
                    '"control_port":0,"hb_port":0,"signature_scheme":"hmac-sha256"}')
    r = subprocess.run([str(PROBE), str(path)], capture_output=True, timeout=TIMEOUT)
    assert r.stderr.decode() == "Kernel error: only TCP connection files are supported\n"
