"""Includes point down: a module reaches only its own layer and the layers below it."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Bottom first. Modules of one layer may include each other: the value model's
# items and numbers are one thing, and the evaluator is one recursion
# (primitives apply functions, functions apply primitives, the display shows
# functions as source).
LAYERS = [
    ["base"],
    ["json", "symbols", "j"],
    ["array", "number"],
    ["execution", "syntax", "error"],
    ["agreement", "pervasive"],
    ["keyed", "selection", "primitive", "search", "operator", "eval", "inspection", "display",
     # the primitives draw from the random streams and call the number theory and the polynomials
     "distribution", "number_theory", "polynomial"],
    # The system names' handlers stand on the evaluator, which reaches them
    # through their table alone.
    ["system", "files", "regex", "data", "xml", "csv", "date", "image", "plot"],
    ["protocol", "reference"],
    ["worker", "editor"],
    ["cli", "kernel"],
    ["python"],
]
# The kernel libraries stand on the base and JSON alone; the sockets on the base.
LIBRARIES = {"sornet": {"sornet", "base"}, "gantrel": {"gantrel", "sornet", "base", "json"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z_]+)/', re.M)
LAYER = {module: i for i, layer in enumerate(LAYERS) for module in layer}


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in {".hpp", ".cpp", ".inc"})


def test_every_module_has_a_layer():
    modules = {p.name for p in (ROOT / "src").iterdir() if p.is_dir()}
    assert modules <= set(LAYER), f"modules without a layer: {sorted(modules - set(LAYER))}"


def test_includes_point_down():
    upward = []
    for path in sources(ROOT / "src"):
        module = path.relative_to(ROOT / "src").parts[0]
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target in LAYER and LAYER[target] > LAYER[module]:
                upward.append(f"{path.relative_to(ROOT)} includes {target}/")
    assert not upward, "\n".join(upward)


def test_kernel_libraries_link_only_the_base():
    wrong = []
    for library, allowed in LIBRARIES.items():
        for path in sources(ROOT / library):
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if target not in allowed:
                    wrong.append(f"{path.relative_to(ROOT)} includes {target}/")
    assert not wrong, "\n".join(wrong)


def test_only_the_python_module_includes_python_h():
    wrong = [
        str(p.relative_to(ROOT))
        for folder in ("src", *LIBRARIES)
        for p in sources(ROOT / folder)
        if "python" not in p.relative_to(ROOT).parts[:2] and re.search(r'#\s*include\s*[<"]Python\.h[>"]', p.read_text(errors="replace"))
    ]
    assert not wrong, wrong

