"""src/README.md names every file of src/ in the entry of its folder."""

import fnmatch
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
NAME = re.compile(r"`([^`\s]+)`")


def entries(text):
    """The README's entries: each top-level bullet with its continuation lines."""
    out, current = [], None
    for line in text.splitlines():
        if line.startswith("- "):
            current = [line]
            out.append(current)
        elif current is not None and line.startswith("  "):
            current.append(line)
        else:
            current = None
    return ["\n".join(e) for e in out]


def named_in(entry, folder, own):
    """The file names an entry gives for a folder: in the folder's own entry
    bare names too, elsewhere only paths into the folder written out."""
    names = set()
    for name in NAME.findall(entry):
        if name.startswith(folder + "/"):
            names.add(name[len(folder) + 1:])
        elif own and "/" not in name:
            names.add(name)
    return names


def is_named(path, names):
    """A file is named by its own name, a pattern that matches it, or, for the
    unit or the data of a header, by its header."""
    stem = path.name.split(".")[0]
    counterparts = {path.name, stem + ".hpp", stem + ".cpp"}
    return any(c in names for c in counterparts) or any(
        "*" in n and fnmatch.fnmatch(path.name, n) for n in names)


def test_every_source_file_is_named_in_its_folder_entry():
    text = (SRC / "README.md").read_text(encoding="utf-8")
    blocks = entries(text)
    missing = []
    for path in sorted(SRC.rglob("*")):
        if not path.is_file() or path == SRC / "README.md" or "__pycache__" in path.parts:
            continue
        folder = path.parent.relative_to(SRC).as_posix()
        top = folder.split("/")[0]
        names = set()
        for b in blocks:
            names |= named_in(b, folder, own=b.startswith(f"- `{top}/`"))
        if not is_named(path, names):
            missing.append(path.relative_to(SRC).as_posix())
    assert not missing, "files src/README.md does not name in their folder's entry: " + ", ".join(missing)
