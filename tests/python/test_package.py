import subprocess
import sys
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_version_matches_the_project():
    import kavrel

    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    assert kavrel.__version__ == project["version"] == "0.1.22"
    assert project["scripts"]["kvr"] == "kavrel.__main__:main"


def test_import_loads_nothing_else():
    # Importing the package must not load the extension or start anything.
    code = "import sys, threading, kavrel; print('kavrel._core' in sys.modules, threading.active_count())"
    out = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        check=True,
        env={"PYTHONPATH": str(ROOT / "python")},
    ).stdout.split()
    assert out == ["False", "1"]
