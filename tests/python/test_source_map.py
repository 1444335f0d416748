"""src/README.md names every file of src/ in the entry of its folder."""

import fnmatch
import functools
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


def entry_root(entry):
    """The folder an entry maps: src/X for `X/`, or a folder of the tree for
    the kernel libraries' entries; none for an entry that is not a folder's."""
    head = re.match(r"- `([^`\s]+)/`", entry)
    if not head:
        return None
    for base in (SRC, ROOT):
        if (base / head.group(1)).is_dir():
            return base / head.group(1)
    return None


@functools.cache
def names_under(folder):
    return {p.name for p in folder.rglob("*") if p.is_file()}


def test_every_file_name_in_the_map_names_a_file():
    text = (SRC / "README.md").read_text(encoding="utf-8")
    suffixes = {p.suffix for p in SRC.rglob("*") if p.is_file()} - {".md"}
    blocks = entries(text)
    # Text outside the entries names files anywhere in src/.
    rest = text
    for b in blocks:
        rest = rest.replace(b, "")
    ghosts = []
    for entry, root in [(b, entry_root(b)) for b in blocks] + [(rest, None)]:
        for name in NAME.findall(entry):
            if "*" in name or pathlib.PurePosixPath(name).suffix not in suffixes:
                continue
            if "/" in name:
                found = any((base / name).is_file() for base in (SRC, ROOT, root) if base is not None)
            else:
                found = name in names_under(root or SRC)
            if not found:
                ghosts.append(name)
    assert not ghosts, "names in src/README.md of no file: " + ", ".join(sorted(set(ghosts)))
