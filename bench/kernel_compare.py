"""Times `kvr --kernel` against ipykernel through one jupyter_client driver, each kernel fresh.

(a) sequential execute_requests: send to execute_reply and to idle, median and 99th percentile;
(b) kernel_info round trips; (c) several clients sending execute_requests at once, total time.
kernel_compare.py [N] [CLIENTS]: N requests per case (default 1000), CLIENTS for (c) (default 10).
"""

import statistics
import subprocess
import sys
import tempfile
import time

try:
    import jupyter_client
    import zmq
    from jupyter_client.connect import write_connection_file
except ImportError:
    print("kernel_compare: jupyter_client is not installed; nothing to compare")
    sys.exit(0)

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
CLIENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
LIMIT = 300  # seconds for the many-clients case

KERNELS = {
    "kvr": ([sys.executable, "-m", "kavrel", "--kernel", "-f"], "1+1"),
    "ipykernel": ([sys.executable, "-m", "ipykernel_launcher", "-f"], "1+1"),
}


def start(argv, directory):
    path, _ = write_connection_file(f"{directory}/kernel.json", ip="127.0.0.1")
    proc = subprocess.Popen([*argv, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path, proc


def client_of(path):
    c = jupyter_client.BlockingKernelClient(connection_file=path)
    c.load_connection_file()
    c.start_channels()
    c.wait_for_ready(timeout=60)
    while True:
        try:
            c.get_iopub_msg(timeout=0.2)
        except Exception:
            return c


def until_idle(c, msg_id):
    while True:
        msg = c.get_iopub_msg(timeout=60)
        if (msg["parent_header"].get("msg_id") == msg_id and msg["msg_type"] == "status"
                and msg["content"]["execution_state"] == "idle"):
            return


def percentiles(samples):
    samples = sorted(samples)
    return statistics.median(samples), samples[min(len(samples) - 1, int(len(samples) * 0.99))]


def sequential(c, code):
    to_reply, to_idle = [], []
    for _ in range(N):
        t0 = time.perf_counter()
        msg_id = c.execute(code)
        c.get_shell_msg(timeout=60)
        t1 = time.perf_counter()
        until_idle(c, msg_id)
        t2 = time.perf_counter()
        to_reply.append(t1 - t0)
        to_idle.append(t2 - t0)
    return percentiles(to_reply), percentiles(to_idle)


def kernel_info(c):
    times = []
    for _ in range(N):
        t0 = time.perf_counter()
        c.kernel_info()
        c.get_shell_msg(timeout=60)
        times.append(time.perf_counter() - t0)
    return percentiles(times)


def many_clients(path, code):
    # Each client drains its IOPub as it goes: the kernel drops nothing, so a subscriber that
    # never reads holds the kernel up once its queue is full.
    clients = [client_of(path) for _ in range(CLIENTS)]
    t0 = time.perf_counter()
    sent = [{c.execute(code) for _ in range(N)} for c in clients]
    got = [set() for _ in clients]
    poller = zmq.Poller()
    owner = {}
    for i, c in enumerate(clients):
        for channel in (c.shell_channel, c.iopub_channel):
            poller.register(channel.socket, zmq.POLLIN)
            owner[channel.socket] = (i, channel)
    deadline = time.monotonic() + LIMIT
    while any(len(g) < N for g in got):
        if time.monotonic() > deadline:
            missing = CLIENTS * N - sum(map(len, got))
            print(f"kernel_compare: {missing} replies missing after {LIMIT} s")
            return float("nan")
        for socket, _ in poller.poll(1000):
            i, channel = owner[socket]
            msg = channel.get_msg(timeout=0)
            if channel is clients[i].shell_channel:
                got[i].add(msg["parent_header"]["msg_id"])
    total = time.perf_counter() - t0
    assert got == sent, "a reply reached the wrong client"
    for c in clients:
        c.stop_channels()
    return total


def measure(name):
    argv, code = KERNELS[name]
    with tempfile.TemporaryDirectory() as d:
        path, proc = start(argv, d)
        try:
            c = client_of(path)
            (reply, idle), info = sequential(c, code), kernel_info(c)
            c.stop_channels()
            total = many_clients(path, code)
        finally:
            proc.kill()
            proc.wait()
    return {"execute to reply (median, p99)": reply, "execute to idle (median, p99)": idle,
            "kernel_info (median, p99)": info, f"{CLIENTS} clients x {N} executes (total)": (total,)}


def main():
    try:
        import ipykernel  # noqa: F401
        names = ["kvr", "ipykernel"]
    except ImportError:
        print("kernel_compare: ipykernel is not installed; timing kvr alone")
        names = ["kvr"]
    figures = {name: measure(name) for name in names}
    for case in figures["kvr"]:
        line = f"{case:40}"
        for name in names:
            line += "  " + name + " " + " ".join(f"{v * 1e3:9.3f} ms" for v in figures[name][case])
        if len(names) == 2:
            ratios = [a / b for a, b in zip(figures["kvr"][case], figures["ipykernel"][case])]
            line += "  kvr/ipykernel " + " ".join(f"{r:.2f}" for r in ratios)
        print(line)


if __name__ == "__main__":
    main()
