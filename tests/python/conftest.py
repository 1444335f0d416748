import pathlib
import sys

# Appended: a build directory on PYTHONPATH, which also holds _core, must come first.
sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "python"))
