import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
import time

import pytest

# Appended: a build directory on PYTHONPATH, which also holds _core, must come first.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "python"))


# A kernel test holds a hundred descriptors at once (each jupyter client has a zmq context of its own), and a
# low soft limit would fail it in a thread, as a heartbeat that never beats.
_soft, _hard = resource.getrlimit(resource.RLIMIT_NOFILE)
_wanted = 4096 if _hard == resource.RLIM_INFINITY else min(_hard, 4096)
if _soft != resource.RLIM_INFINITY and _soft < _wanted:
    resource.setrlimit(resource.RLIMIT_NOFILE, (_wanted, _hard))

KVR = [sys.executable, "-c", "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"]


def kvr_environment():
    # A sanitizer runtime preloaded before the C++ runtime finds no __cxa_throw
    # to forward to, and the first exception thrown would abort the process.
    env = dict(os.environ)
    preload = env.get("LD_PRELOAD", "")
    if "libasan" in preload and "libstdc++" not in preload:
        env["LD_PRELOAD"] = preload + " libstdc++.so.6"
    return env


@pytest.fixture
def malloc_python():
    """Runs code in a fresh interpreter whose objects come from malloc, so that
    a sanitizer sees every free; gives (status, stdout, stderr)."""

    def run(code):
        # Freed memory scrubbed, so that a read of it shows.
        env = dict(kvr_environment(), PYTHONMALLOC="malloc", MALLOC_PERTURB_="165")
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env, timeout=60)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    return run


@pytest.fixture
def kvr():
    """Runs kvr with the arguments and the source on its standard input; gives (status, stdout, stderr)."""

    def run(*args, source=""):
        r = subprocess.run([*KVR, *args], input=source.encode(), capture_output=True, timeout=120,
                           env=kvr_environment())
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    return run


@pytest.fixture
def kvr_worker():
    """Sends the requests to a fresh kvr --worker; gives (status, the result of each answer)."""

    def run(*requests):
        lines = "".join(json.dumps(r) + "\n" for r in requests).encode()
        r = subprocess.run([*KVR, "--worker"], input=lines, capture_output=True, timeout=120, env=kvr_environment())
        return r.returncode, [json.loads(line)["result"] for line in r.stdout.decode().splitlines()]

    return run


@pytest.fixture
def kvr_ctrl_c():
    """Runs kvr -e on the code, which must output 1 first, and sends it SIGINT
    half a second after that line; gives (status, the rest of stdout, stderr).
    run.seconds_after_signal is how long the process lived after the signal."""

    def run(code):
        p = subprocess.Popen([*KVR, "-e", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=kvr_environment())
        try:
            assert p.stdout.readline() == b"1\n"
            time.sleep(0.5)
            p.send_signal(signal.SIGINT)
            signalled = time.monotonic()
            out, err = p.communicate(timeout=60)
            run.seconds_after_signal = time.monotonic() - signalled
        finally:
            p.kill()
        return p.returncode, out.decode(), err.decode()

    return run


@pytest.fixture
def wait_until_open():
    """Waits until a process holds a descriptor of the file at a path (a FIFO that it waits on, say)."""

    def wait(process, path, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and process.poll() is None:
            try:
                if any(os.readlink(fd) == str(path) for fd in pathlib.Path(f"/proc/{process.pid}/fd").iterdir()):
                    return
            except OSError:  # a descriptor closed while it was looked at
                pass
            time.sleep(0.05)
        raise AssertionError(f"{path} was never opened")

    return wait
