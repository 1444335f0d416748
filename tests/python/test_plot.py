"""Plots rendered to SVG and read back with ElementTree: geometry, colours and
texts, never the whole text. Every document also goes through cairosvg."""

import xml.etree.ElementTree as ET

import io

import cairosvg
import pytest
from PIL import Image

from kavrel import _core

SVG = "{http://www.w3.org/2000/svg}"


def render(code):
    """The SVG text of the displayed plot, checked to draw."""
    r = _core._Session().eval(code=code, echo=True)
    assert r["error"] is None, r["error"]
    [event] = r["output"]
    text = event["data"]["image/svg+xml"]
    cairosvg.svg2png(bytestring=text.encode())
    return text


def tree(code):
    return ET.fromstring(render(code))


def mime_error(code, session=None):
    r = (session or _core._Session()).eval(code=f"•mime {code}")
    assert r["error"] is not None, code
    return r["error"]["kind"], r["error"]["message"]


def shapes(root, tag):
    return root.findall(f"{SVG}{tag}")


def texts(root):
    return [t.text for t in shapes(root, "text")]


def marks(root, tag):
    """Opaque filled shapes other than the background."""
    return [e for e in shapes(root, tag) if e.get("fill") not in (None, "none") and e.get("fill-opacity") is None
            and not (tag == "rect" and e.get("x") == "0" and e.get("y") == "0" and e.get("fill") == "#ffffff")]


def test_document_size_and_defaults():
    root = tree("•plot 3 1 4")
    assert (root.get("width"), root.get("height")) == ("600", "400")
    [line] = [p for p in shapes(root, "polyline") if p.get("stroke-width") == "2"]
    assert line.get("stroke") == "#1f77b4" and len(line.get("points").split()) == 3
    root = tree('["width":800.9 "height":300] •plot 3 1 4')
    assert (root.get("width"), root.get("height")) == ("800", "300")
    for part in root.iter():
        for name in ("x", "y", "width", "height", "cx", "cy", "r"):
            if part.get(name) is not None:
                int(part.get(name))


def test_two_renders_give_the_same_text():
    s = _core._Session()
    s.eval(code='p←["title":"t<&>" "legend":"top"] •plot ("a" "b"):2 3⍴⍳6')
    first = s.eval(code="p", echo=True)["output"][0]["data"]["image/svg+xml"]
    assert first == s.eval(code="p", echo=True)["output"][0]["data"]["image/svg+xml"]
    assert "t<&>" in texts(ET.fromstring(first))


def test_marks_and_texts():
    root = tree('"point" •plot 1 2 3')
    assert len(marks(root, "circle")) == 3 and {c.get("r") for c in marks(root, "circle")} == {"4"}
    root = tree('["mark":"bar" "color":"#FF0000" "title":"Sales"] •plot 3 5')
    assert [r.get("fill") for r in marks(root, "rect")] == ["#ff0000", "#ff0000"]
    assert "Sales" in texts(root)
    title = [t for t in shapes(root, "text") if t.text == "Sales"][0]
    assert title.get("font-family") == "sans-serif" and title.get("font-size") == "18"
    # Ticks 0 … 5 on the value axis, never "-0".
    assert {"0", "1", "2", "3", "4", "5"} <= set(texts(root)) and "-0" not in texts(root)


def test_log_axis_decades():
    root = tree('["y":["scale":"log"]] •plot 1 1000')
    labels = texts(root)
    assert {"1", "10", "100", "1000"} <= set(labels) and "2" not in labels
    root = tree('["y":["scale":"log"]] •plot 1 100')
    assert {"1", "2", "5", "10", "20", "50", "100"} <= set(texts(root))


@pytest.mark.parametrize("code", ["•plot 0 5000000", '["x":["ticks":["a long label":1]]] •plot 0 36000 20'])
def test_tick_labels_keep_clear_of_the_tick_marks(code):
    # Drawn as a reader sees them: the text's real width, not the layout's estimate of it.
    text = render(code)
    root = ET.fromstring(text)
    ink = Image.open(io.BytesIO(cairosvg.svg2png(bytestring=text.encode()))).convert("L")
    ticks = [[tuple(int(v) for v in pt.split(",")) for pt in p.get("points").split()]
             for p in shapes(root, "polyline") if p.get("stroke-width") == "1" and p.get("stroke-opacity") is None]
    left = [a for a, b in ticks if a[1] == b[1] and b[0] - a[0] == 5]
    assert left
    x0, rows = left[0][0], {a[1] for a in left}
    # Between the left marks' columns and the axis line, only the marks themselves are dark.
    for x in range(x0 - 1, x0 + 4):
        for y in range(ink.height):
            if all(abs(y - r) > 1 for r in rows):
                assert ink.getpixel((x, y)) > 128, (x, y)


def test_cells_merge_into_runs():
    root = tree('"cell" •plot 2 5⍴0 0 1 1 1 1 1 1 1 1')
    assert len(marks(root, "rect")) == 3


def test_end_labels_room():
    root = tree('["legend":"end" "x":["axis":0] "y":["axis":0]] •plot ["a":(1 2) "bc":(2 1)]')
    a = [t for t in shapes(root, "text") if t.text == "a"][0]
    [line] = [p for p in shapes(root, "polyline") if p.get("stroke") == "#1f77b4" and p.get("stroke-width") == "2"]
    last_x = int(line.get("points").split()[-1].split(",")[0])
    assert int(a.get("x")) == last_x + 8 and a.get("fill") == "#1f77b4"
    # The right margin holds the longer name: 11 + 18 px.
    grid = [p for p in shapes(root, "polyline") if p.get("stroke-opacity") == "0.2"]
    rows = [p.get("points").split() for p in grid if p.get("points").split()[0].split(",")[1] == p.get("points").split()[1].split(",")[1]]
    assert rows and all(r[1].split(",")[0] == "571" for r in rows)


def test_colour_bar_bands():
    root = tree('["height":260 "color":(0 1) "colorbar":1 "palette":"gray"] •plot 0 1')
    bands = [r for r in marks(root, "rect") if r.get("width") == "15"]
    assert len(bands) == 100 and bands[0].get("fill") == "#ffffff" and bands[0].get("y") == "10"


def test_figures():
    s = _core._Session()
    s.eval(code='a←•plot 1 2 3 ⋄ b←"bar" •plot 3 2 1 ⋄ c←"point" •plot 5 5')
    r = s.eval(code="•plot [a b c]", echo=True)
    root = ET.fromstring(r["output"][0]["data"]["image/svg+xml"])
    # Three plots side by side, each with its own vertical axis line at 60 + 10 px inside its column.
    axes = [p for p in shapes(root, "polyline") if p.get("stroke-width") == "1" and p.get("stroke-opacity") is None]
    lefts = sorted({int(p.get("points").split()[0].split(",")[0]) for p in axes})
    assert {70, 270, 470} <= set(lefts)
    # Stacked and shared: only the lower plot shows the x axis.
    r = s.eval(code='["share":1 "heights":(1 3)] •plot 2 1⍴[a b]', echo=True)
    root = ET.fromstring(r["output"][0]["data"]["image/svg+xml"])
    cairosvg.svg2png(bytestring=ET.tostring(root))
    lines = [p.get("points") for p in shapes(root, "polyline") if p.get("stroke-width") == "1" and p.get("stroke-opacity") is None]
    flat = [pts for pts in lines if len(pts.split()) == 2 and pts.split()[0].split(",")[1] == pts.split()[1].split(",")[1]
            and int(pts.split()[1].split(",")[0]) - int(pts.split()[0].split(",")[0]) > 100]
    assert flat == ["70,350 590,350"]
    assert mime_error('["widths":(1 2 3)] •plot [a b]', s) == ("LENGTH", "•plot widths needs one size per cell")
    assert mime_error('["mark":"bar"] •plot [a b]', s) == ("DOMAIN", "unknown •plot option: mark")
    assert mime_error('["share":1] •plot 1 2') == ("DOMAIN", "unknown •plot option: share")


@pytest.mark.parametrize(
    "code, kind, message",
    [
        ("5 •plot 1 2", "RANK", "•plot settings must be a keyed vector or a mark"),
        ('["width":20000] •plot 1 2', "DOMAIN", "•plot width and height must be at most 16384 pixels"),
        ('["height":"tall"] •plot 1 2', "DOMAIN", "•plot height must be a real number"),
        ('"area" •plot 1 2', "DOMAIN", "•plot mark must be 'line', 'point', 'bar' or 'cell'"),
        ("•plot 2 2 2⍴1", "RANK", "•plot needs a vector, matrix or table"),
        ('•plot ["a":(1 2) "b":(1 2 3)]', "LENGTH", "•plot series need one value per x"),
        ('["labels":("a" "b")] •plot 1 2 3', "LENGTH", "•plot labels need one value per point"),
    ],
)
def test_errors_at_display(code, kind, message):
    s = _core._Session()
    made = s.eval(code=f"p←{code}")
    if made["error"] is not None:
        assert (made["error"]["kind"], made["error"]["message"]) == (kind, message)
        return
    assert mime_error("p", s) == (kind, message)
    # Displayed, a failing plot shows its text form.
    shown = s.eval(code="p", echo=True)["output"][0]["data"]
    assert "image/svg+xml" not in shown and "text/plain" in shown


def test_empty_left_argument_and_data_setting():
    assert render("⍬ •plot 1 2") == render("•plot 1 2")
    assert render('["data":(5 6)] •plot 1 2') == render("•plot 5 6")
