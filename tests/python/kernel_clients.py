"""A kernel process with a jupyter_client on it, shared by the kernel tests."""

import os
import subprocess

import jupyter_client
from jupyter_client.connect import write_connection_file

TIMEOUT = 20


class KernelProcess:
    """`argv` followed by a fresh connection file's path, over loopback, with a ready client."""

    def __init__(self, argv, directory, key, env=None):
        self.path, self.conn = write_connection_file(str(directory / "kernel.json"), ip="127.0.0.1", key=key)
        self.proc = subprocess.Popen([*argv, self.path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=dict(os.environ, **(env or {})))
        self.replies = {}
        self.client = jupyter_client.BlockingKernelClient(connection_file=self.path)
        self.client.load_connection_file()
        self.client.start_channels()
        self.client.wait_for_ready(timeout=TIMEOUT)
        self.drain()

    def drain(self):
        """Drops what IOPub holds, so a test sees its own requests' messages only."""
        while True:
            try:
                self.client.get_iopub_msg(timeout=0.2)
            except Exception:
                return

    def iopub_until_idle(self, parent_id):
        """IOPub messages of one request, up to and including its idle status."""
        seen = []
        while True:
            msg = self.client.get_iopub_msg(timeout=TIMEOUT)
            if msg["parent_header"].get("msg_id") != parent_id:
                continue
            seen.append(msg)
            if msg["msg_type"] == "status" and msg["content"]["execution_state"] == "idle":
                return seen

    def send_shell(self, msg_type, content, metadata=None, **header):
        msg = self.client.session.msg(msg_type, content, metadata=metadata)
        msg["header"].update(header)
        self.client.shell_channel.send(msg)
        return msg["header"]["msg_id"]

    def control(self, msg_type, content=None, wait=True):
        msg = self.client.session.msg(msg_type, content or {})
        self.client.control_channel.send(msg)
        return self.client.control_channel.get_msg(timeout=TIMEOUT) if wait else None

    def reply(self, msg_id):
        """The reply to one request; replies to others are kept for their turn."""
        while msg_id not in self.replies:
            msg = self.client.get_shell_msg(timeout=TIMEOUT)
            self.replies[msg["parent_header"]["msg_id"]] = msg
        return self.replies.pop(msg_id)

    def run(self, code, **options):
        """The execute_reply message and the request's IOPub messages."""
        msg_id = self.client.execute(code, **options)
        return self.reply(msg_id), self.iopub_until_idle(msg_id)

    def close(self):
        self.client.stop_channels()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()


def kinds(messages):
    return [m["msg_type"] if m["msg_type"] != "status" else m["content"]["execution_state"] for m in messages]


def restart_and_shut_down(kernel_name, tmp_path, before, after):
    """Starts a kernel by its kernelspec, runs `before`, restarts it, runs `after` and shuts it down,
    checking that each process ends with status 0 and writes nothing on standard error; gives the
    reply to `after`."""
    from jupyter_client import KernelManager
    km = KernelManager(kernel_name=kernel_name)
    errors = open(tmp_path / "stderr.txt", "wb")
    km.start_kernel(stderr=errors)
    try:
        client = km.client()
        client.start_channels()
        client.wait_for_ready(timeout=TIMEOUT)
        client.execute_interactive(before, timeout=TIMEOUT)
        first = km.provisioner.process
        km.restart_kernel(now=False)
        assert first.wait(TIMEOUT) == 0
        client.wait_for_ready(timeout=TIMEOUT)
        reply = client.execute_interactive(after, timeout=TIMEOUT)
        client.stop_channels()
        second = km.provisioner.process
        km.shutdown_kernel(now=False)
        assert second.wait(TIMEOUT) == 0
        errors.close()
        assert (tmp_path / "stderr.txt").read_bytes() == b""
        return reply
    finally:
        if km.is_alive():
            km.shutdown_kernel(now=True)
