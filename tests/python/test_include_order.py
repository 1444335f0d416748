"""Includes point down: a module reaches only its own layer and the layers below it."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Bottom first. Folders of one layer may include each other one way only: no
# folder reaches back to itself (test_folders_form_a_chain).
LAYERS = [
    ["base"],
    ["json", "symbols", "j"],
    # The value model: items, stores and arrays; then the numbers' functions on items.
    ["array"],
    ["number"],
    ["execution", "syntax", "error", "simd"],
    ["agreement", "pervasive"],
    # What a call receives and the routines calls share; machine and exact matrices.
    ["call", "matrix"],
    # The evaluator, one folder a layer: each primitive family's folder below the
    # dispatch table that names its entries, the display below the primitives
    # that format, and the evaluator, which applies functions, below the
    # operators and the inspection, whose entries it reaches through its own
    # declarations.
    ["keyed"],
    ["selection"],
    ["search"],
    ["distribution"],
    ["number_theory"],
    ["polynomial"],
    ["display"],
    ["primitive"],
    ["eval"],
    ["operator", "inspection"],
    # What every system name's handler is written with: option records and the
    # renderer contract.
    ["handler"],
    # The system names' handlers, each in the module of its kind; the evaluator
    # reaches them through their table alone.
    ["files", "regex", "data", "xml", "csv", "date", "image", "plot"],
    # The table of handlers, and the handlers of no module of their own.
    ["system"],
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


def folder_graph(root):
    edges = {}
    for path in sources(root):
        folder = path.relative_to(root).parts[0]
        targets = edges.setdefault(folder, set())
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target != folder and (root / target).is_dir():
                targets.add(target)
    return edges


def test_folders_form_a_chain():
    # Within a layer too: a folder that reaches back to itself through others
    # cannot be read, built or tested before them.
    edges = folder_graph(ROOT / "src")
    state, cycles = {}, []

    def visit(folder, trail):
        state[folder] = "open"
        for target in sorted(edges.get(folder, ())):
            if state.get(target) == "open":
                cycles.append(" -> ".join(trail[trail.index(target):] + [target]))
            elif target not in state:
                visit(target, trail + [target])
        state[folder] = "done"

    for folder in sorted(edges):
        if folder not in state:
            visit(folder, [folder])
    assert not cycles, "\n".join(cycles)
