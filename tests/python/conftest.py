import os
import pathlib
import subprocess
import sys

import pytest

# Appended: a build directory on PYTHONPATH, which also holds _core, must come first.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "python"))


@pytest.fixture
def malloc_python():
    """Runs code in a fresh interpreter whose objects come from malloc, so that
    a sanitizer sees every free; gives (status, stdout, stderr)."""

    def run(code):
        env = dict(os.environ, PYTHONMALLOC="malloc")
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env, timeout=60)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    return run
