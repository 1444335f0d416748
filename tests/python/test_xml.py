"""Element trees: element functions, •svg, •xml⁻¹ and the renderers that show
elements as HTML and SVG documents."""

import xml.etree.ElementTree as ET

import pytest

from formats import Kvr, text

SVG = "http://www.w3.org/2000/svg"


@pytest.fixture
def k():
    return Kvr()


def test_element_records_and_their_text(k):
    assert k.run('(•element "a") "hi"') == {"tag": "a", "attrs": {}, "children": "hi"}
    cases = [
        ('(•element "t") "x"', "<t>x</t>"),
        ('(•element "t") ""', "<t/>"),
        ('(•element "t") ⍬', "<t/>"),
        ('(•element "t") 0⍴⊂"x"', "<t/>"),
        ('["href":"x"] (•element "a") "hi"', '<a href="x">hi</a>'),
        ('"" (•element "a") "hi"', "<a>hi</a>"),
        ('["v":(1 2.5 ¯3)] (•element "p") ""', '<p v="1 2.5 -3"/>'),
        ('["v":1e20 "w":0.5] (•element "p") ""', '<p v="100000000000000000000" w="0.5"/>'),
        ("""["a":"<&>""'"] (•element "q") "<&>""'" """, """<q a="&lt;&amp;&gt;&quot;'">&lt;&amp;&gt;&quot;'</q>"""),
        ('((•element "i") "x") "y" ((•element "i") ⍬)', "<i>x</i>y<i/>"),
        ('(•element "svg:rect") ""', "<svg:rect/>"),
        ('(•element "é_1-x.y") ""', "<é_1-x.y/>"),
    ]
    for code, written in cases:
        assert k.run(f"•xml⁻¹ {code}") == written, code


def test_write_errors(k):
    cases = [
        ('•element "1a"', "DOMAIN", "invalid XML element name"),
        ('•element ""', "DOMAIN", "invalid XML element name"),
        ("•element 5", "DOMAIN", "invalid XML element name"),
        ('•xml⁻¹ 5 (•element "a") ""', "RANK", "XML attributes must be a keyed vector"),
        ('•xml⁻¹ "x" (•element "a") ""', "DOMAIN", "XML attributes must be a keyed vector"),
        ('•xml⁻¹ ["v":÷0] (•element "a") ""', "DOMAIN", "XML numeric attributes must be finite"),
        ('•xml⁻¹ ["v":(2 2⍴1)] (•element "a") ""', "DOMAIN", "XML attributes must be text or numeric units or vectors"),
        ('•xml⁻¹ ["1v":"x"] (•element "a") ""', "DOMAIN", "invalid XML attribute name"),
        ('•xml⁻¹ ["v":0j1] (•element "a") ""', "DOMAIN", "expected a real number"),
        ('•xml⁻¹ ["v":("x" 1)] (•element "a") ""', "DOMAIN", "XML attributes must be text or numbers"),
        ('•xml⁻¹ ["x":1]', "DOMAIN", "invalid XML element"),
        ('•xml⁻¹ ["tag":"a"]', "DOMAIN", "XML element needs attrs"),
        ('•xml⁻¹ ["tag":"a" "attrs":""]', "DOMAIN", "XML element needs children"),
        ('•xml⁻¹ (•element "a") 5', "DOMAIN", "XML children must be text or elements"),
        ("•xml⁻¹ 5", "DOMAIN", "XML children must be text or elements"),
        ('"x" •xml⁻¹ "y"', "SYNTAX", "•xml⁻¹ is monadic"),
    ]
    for code, kind, message in cases:
        assert k.run(code) == ("ERROR", kind, message), code


def test_svg_attributes(k):
    assert k.run('•xml⁻¹ •svg ""') == f'<svg xmlns="{SVG}" viewBox="0 0 100 100"/>'
    merged = k.run('•xml⁻¹ ["viewBox":(0 0 10 10) "width":5] •svg ""')
    assert merged == f'<svg xmlns="{SVG}" viewBox="0 0 10 10" width="5"/>'
    assert k.run('•xml⁻¹ "" •svg ""') == f'<svg xmlns="{SVG}" viewBox="0 0 100 100"/>'
    assert k.run('2 2 •svg ""') == ("ERROR", "DOMAIN", "invalid SVG attributes")
    assert k.run('(2 2⍴1) •svg ""')[:2] == ("ERROR", "RANK")
    tree = ET.fromstring(k.run('•xml⁻¹ •svg (•element "circle") ""'))
    assert tree.tag == f"{{{SVG}}}svg" and tree.attrib == {"viewBox": "0 0 100 100"}
    assert [c.tag for c in tree] == [f"{{{SVG}}}circle"]


def test_renderers_give_one_bundle_entry(k):
    element = '(["id":"x"] (•element "b") "bold")'
    html = k.run(f"•mime {element}")
    assert html["text/html"] == k.run(f"•xml⁻¹ {element}") == '<b id="x">bold</b>'
    svg = k.run('•mime •svg (•element "rect") ""')
    assert "text/html" not in svg
    assert svg["image/svg+xml"] == f'<svg xmlns="{SVG}" viewBox="0 0 100 100"><rect/></svg>'
    # The error of the writer is the renderer's, at display time.
    assert k.run('•mime 5 (•element "a") ""') == ("ERROR", "RANK", "XML attributes must be a keyed vector")


def test_deep_trees_write_without_a_crash(k):
    k.raw('e←•element "d"')
    assert k.run('≢•xml⁻¹ (e⍣20000) "x"') == 20000 * len("<d></d>") + 1

