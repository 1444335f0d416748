"""Element trees: element functions, •svg, •xml⁻¹ and the renderers that show
elements as HTML and SVG documents."""

import random
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

from kavrel import _core

from formats import Kvr, float_vector, positional, random_floats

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


def test_attribute_floats_are_their_shortest_digits_written_out(k):
    xs = random_floats(random.Random(2124), 3000)
    text = k.run('•xml⁻¹ ["v":x] (•element "p") ""', x=float_vector(xs))
    whole = [t[:-2] if t.endswith(".0") else t for t in map(positional, xs)]
    assert ET.fromstring(text).get("v").split(" ") == whole
    assert k.run('•xml⁻¹ ["v":1e23 "w":¯2.5e22] (•element "p") ""') == (
        '<p v="100000000000000000000000" w="-25000000000000000000000"/>')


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


def test_written_text_too_large_fails_at_once(k):
    # Trees share their parts: a list of one shared text, and elements of
    # shared elements three deep.
    k.raw('e←•element "p" ⋄ a←e 1e3⍴⊂"ab" ⋄ b←e 1e3⍴⊂a ⋄ c←e 1e3⍴⊂b')
    too_large = ("ERROR", "LIMIT", "XML text exceeds array limits")
    for code in ['≢•xml⁻¹ 2e5⍴⊂1e4⍴"ab"', "≢•xml⁻¹ c"]:
        assert k.run(code) == too_large, code
    assert k.run("≢•xml⁻¹ b") == 1000 * (7 + 1000 * 2) + 7


def test_deep_trees_write_without_a_crash(k):
    k.raw('e←•element "d"')
    assert k.run('≢•xml⁻¹ (e⍣20000) "x"') == 20000 * len("<d></d>") + 1


def test_reading_keeps_the_tree(k):
    for source in ['<a href="x">hi</a>', "<a><b/></a>", '<p v="1 &amp; 2">x &lt; y</p>', "<a>  x </a>"]:
        assert k.run("•xml⁻¹ •xml t", t=source) == source
    assert k.run("•xml t", t="<a> <b/> </a>") == {"tag": "a", "attrs": {}, "children": [
        {"tag": "b", "attrs": {}, "children": []}]}
    assert k.run("•xml t", t="<a>  x </a>")["children"] == ["  x "]
    assert k.run("•xml t", t="<a>x<!--c-->y<?pi z?></a>")["children"] == ["x", "y"]
    assert k.run("•xml t", t="<a>&#233;&amp;<![CDATA[<b>]]></a>")["children"] == ["é&<b>"]
    # The encoding a declaration names does not matter: the text is characters already.
    assert k.run("•xml t", t='<?xml version="1.0" encoding="ISO-8859-1"?><a>é</a>')["children"] == ["é"]


def test_namespaces_in_scope(k):
    got = k.run("•xml t", t="<s:a xmlns:s='u'><s:b/></s:a>")
    assert got["tag"] == "s:a" and got["attrs"] == {"xmlns:s": "u"}
    assert got["children"][0] == {"tag": "s:b", "attrs": {}, "children": []}
    got = k.run("•xml t", t='<a xmlns="d" xmlns:p="q"><b xmlns="d" p:x="1" y="2"/><c xmlns="e"/></a>')
    assert got["attrs"] == {"xmlns": "d", "xmlns:p": "q"}
    assert got["children"][0]["attrs"] == {"p:x": "1", "y": "2"}
    assert got["children"][1]["attrs"] == {"xmlns": "e"}
    got = k.run("•xml t", t='<a xmlns:xml="http://www.w3.org/XML/1998/namespace" xml:lang="en"/>')
    assert got["attrs"] == {"xml:lang": "en"}


def test_many_namespace_declarations_on_one_element(k):
    # Each name and each declaration is looked up among those in scope: with a
    # list walked per lookup, 50000 of them took minutes.
    n = 50000
    decls = " ".join(f"xmlns:p{i}='u{i % 7}'" for i in range(n))
    got = k.run("≢¨(•xml t).(attrs children)", t=f"<p0:a {decls}><p{n - 1}:b p3:x='1'/><c xmlns:p5='u5'/></p0:a>")
    assert got == [n, 2]
    inner = k.run("(•xml t).children", t=f"<p0:a {decls}><p{n - 1}:b p3:x='1'/><c xmlns:p5='u5'/></p0:a>")
    # A name takes the innermost prefix bound to its URI: p3 names u3, as p49997 does later.
    # p5 is declared again with the URI it has, so it is not repeated.
    assert inner[0] == {"tag": f"p{n - 1}:b", "attrs": {f"p{n - 3}:x": "1"}, "children": []}
    assert inner[1] == {"tag": "c", "attrs": {}, "children": []}


def test_read_errors(k):
    assert k.run("•xml 5") == ("ERROR", "DOMAIN", "expected text")
    assert k.run("•xml t", t="") == ("ERROR", "DOMAIN", "XML no element found at line 1 column 1")
    assert k.run("•xml t", t="<a><b></a>") == ("ERROR", "DOMAIN", "XML mismatched tag at line 1 column 9")
    assert k.run("•xml t", t="<a/>\n<!DOCTYPE a>") == (
        "ERROR", "DOMAIN", "XML junk after document element at line 2 column 1")
    assert k.run("•xml t", t="\n  <!DOCTYPE a><a/>") == (
        "ERROR", "DOMAIN", "XML document type declarations are not accepted at line 2 column 3")


def test_nothing_outside_the_text_is_read(k, tmp_path):
    import http.server
    import threading

    secret = tmp_path / "secret.txt"
    secret.write_text("TOP-SECRET")
    seen = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append(self.path)
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"REMOTE")

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_port}/x"
        for system in [secret.as_uri(), str(secret), url]:
            doc = f'<!DOCTYPE a [<!ENTITY e SYSTEM "{system}">]><a>&e;</a>'
            got = k.run("•xml t", t=doc)
            assert got[:2] == ("ERROR", "DOMAIN") and "document type declarations" in got[2]
            assert "TOP-SECRET" not in str(got) and "REMOTE" not in str(got)
        doc = f'<!DOCTYPE a SYSTEM "{url}"><a/>'
        assert "document type declarations" in k.run("•xml t", t=doc)[2]
    finally:
        server.shutdown()
    assert seen == []
    laughs = ('<!DOCTYPE l [<!ENTITY a "aaaaaaaaaa">' + "".join(
        f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(9)) + "]><l>&j;</l>")
    assert k.run("•xml t", t=laughs) == (
        "ERROR", "DOMAIN", "XML document type declarations are not accepted at line 1 column 1")


def test_deep_documents_are_refused(k):
    assert k.run("≢•xml⁻¹ •xml t", t="<a>" * 999 + "</a>" * 999) == 7 * 998 + 4
    deep = "<a>" * 100000 + "</a>" * 100000
    assert k.run("•xml t", t=deep) == ("ERROR", "DOMAIN", "XML recursion limit exceeded at line 1 column 3001")


def test_written_text_reads_back_in_python(k):
    sources = ['<r a="1" b="x&quot;y"><c>t&amp;u</c><d/>tail</r>', "<s:a xmlns:s='u'><s:b s:k='v'/></s:a>"]
    for source in sources:
        written = k.run("•xml⁻¹ •xml t", t=source)
        a, b = ET.fromstring(source), ET.fromstring(written)
        assert ET.tostring(a) == ET.tostring(b), source


def test_display_shows_elements_as_html_and_svg():
    s = _core._Session()
    [event] = s.eval(code='(•element "b") "hi"', echo=True)["output"]
    assert event["data"]["text/html"] == "<b>hi</b>" and "text/plain" in event["data"]
    [event] = s.eval(code='•svg ""', echo=True)["output"]
    assert "text/html" not in event["data"] and event["data"]["image/svg+xml"].startswith(f'<svg xmlns="{SVG}"')


def ordered(tree):
    """Records as lists of pairs, so that attribute order counts."""
    if isinstance(tree, dict):
        return [(k, ordered(v)) for k, v in tree.items()]
    if isinstance(tree, list):
        return [ordered(x) for x in tree]
    return tree


XML_NS = "http://www.w3.org/XML/1998/namespace"


def expat_tree(doc):
    """The tree by pyexpat without namespace processing, names resolved here: a name
    takes the innermost prefix bound to its URI that no inner binding hides;
    declarations new at an element come first, then its attributes, in document order."""
    from xml.parsers import expat

    p = expat.ParserCreate()
    p.ordered_attributes = True
    stack, scopes, text = [{"children": []}], [[]], []

    def innermost(bindings, prefix):
        return next((u for q, u in reversed(bindings) if q == prefix), None)

    def qualified(bindings, name, attribute):
        prefix, _, local = name.rpartition(":")
        if prefix == "xml":
            return name
        uri = innermost(bindings, prefix) if prefix or not attribute else None
        if uri is None:
            return local
        for i in range(len(bindings) - 1, -1, -1):
            q, u = bindings[i]
            if u == uri and all(b[0] != q for b in bindings[i + 1:]):
                return f"{q}:{local}" if q else local
        return local

    def flush():
        joined = "".join(text)
        if joined and len(stack) > 1 and not joined.isspace():
            stack[-1]["children"].append(joined)
        text.clear()

    def start(name, attrs):
        flush()
        pairs = list(zip(attrs[::2], attrs[1::2]))
        parent = scopes[-1]
        own = [(k[6:], v) for k, v in pairs if k == "xmlns" or k.startswith("xmlns:")]
        bindings = parent + own
        scopes.append(bindings)
        record = {("xmlns:" + q if q else "xmlns"): u for q, u in own if q != "xml" and innermost(parent, q) != u}
        for k, v in pairs:
            if not (k == "xmlns" or k.startswith("xmlns:")):
                record[qualified(bindings, k, True)] = v
        stack.append({"tag": qualified(bindings, name, False), "attrs": record, "children": []})

    def end(name):
        flush()
        scopes.pop()
        e = stack.pop()
        stack[-1]["children"].append(e)

    p.StartElementHandler, p.EndElementHandler = start, end
    p.CharacterDataHandler = text.append
    p.CommentHandler = p.ProcessingInstructionHandler = lambda *a: flush()
    p.Parse(doc, True)
    return stack[0]["children"][0]


def random_document(rng):
    """Names of several scripts under prefixes bound and bound again; values and texts with
    references, CDATA, comments and white space, short ones repeated and long ones.
    Shallow: the value protocol's walks refuse deep values (depth has its own test)."""
    names = ["a", "b", "item", "é_1", "Жx", "n-1.x", "p:a", "p:b", "q:c"]
    attr_names = ["id", "k", "p:k", "q:v", "xml:lang", "ü", "long.name_1"]
    values = ["", "x", "k&amp;d", "&lt;&gt;&quot;'", "&#233;&#x1F600;", "a b", "n " + "7" * 40, "ŉß Σ", "1"]
    texts = [" ", "\n\t ", "&#13; ", "&#xA0;", "&#x2028;", "hi", " x ", "&amp;&lt;", "<![CDATA[<b>&]]>", "<!--c-->",
             "<?pi z?>", "é" * 40, "ΟΔΟΣ", "1.5"]
    # s is a second prefix of u1, and p is bound to u2 where s is not: inner names change.
    decls = ['xmlns:p="u1"', 'xmlns:q="u2"', 'xmlns="d1"', 'xmlns:s="u1"', 'xmlns:p="u2"',
             f'xmlns:xml="{XML_NS}"']

    def element(depth):
        name = rng.choice(names)
        attrs = rng.sample(attr_names, rng.randrange(4))
        own = rng.sample(decls, rng.randrange(3)) if rng.random() < 0.3 else []
        if 'xmlns:p="u1"' in own and 'xmlns:p="u2"' in own:
            own.remove('xmlns:p="u2"')
        head = " ".join([name] + own + [f'{a}="{rng.choice(values)}"' for a in attrs])
        if depth > 3 or rng.random() < 0.25:
            return f"<{head}/>"
        body = "".join(element(depth + 1) if rng.random() < 0.5 else rng.choice(texts)
                       for _ in range(rng.randrange(5)))
        return f"<{head}>{body}</{name}>"

    return '<r xmlns:p="u1" xmlns:q="u2">' + element(0) + "</r>"


def test_reading_matches_pyexpat(k):
    import random

    rng = random.Random(124)
    for _ in range(300):
        doc = random_document(rng)
        assert ordered(k.run("•xml t", t=doc)) == ordered(expat_tree(doc)), doc


def test_shared_parts_stay_values(k):
    # Equal tags, short texts and empty elements may share their stores; a change to one is its own.
    k.raw('r←•xml t', t='<a k="1"><v/><v/><b k="1">1</b></a>')
    k.raw('c←r.children ⋄ e←0⊃c ⋄ e.tag←"w" ⋄ f←2⊃c ⋄ f.attrs.k←"2"')
    assert k.run("(e.tag) ((1⊃c).tag) (f.attrs.k) (r.attrs.k) ((2⊃c).children)") == ["w", "v", "2", "1", ["1"]]
    assert k.run("•xml⁻¹ r") == '<a k="1"><v/><v/><b k="1">1</b></a>'
    # Elements, and attributes of the same names, share their keys: one that gains a key gains it alone.
    k.raw('r←•xml t', t='<a><b k="1"/><b k="2"/><c/></a>')
    k.raw('c←r.children ⋄ e←0⊃c ⋄ e.attrs.n←"3" ⋄ e.extra←1')
    assert k.run("(e.attrs) ((1⊃c).attrs) (≢e) (≢1⊃c) (≢2⊃c) (≢r)") == [{"k": "1", "n": "3"}, {"k": "2"}, 4, 3, 3, 3]
    assert k.run("•xml⁻¹ r") == '<a><b k="1"/><b k="2"/><c/></a>'


def test_many_short_texts_read_as_they_stand(k):
    # More distinct short texts than the reader keeps at first, each met again later, long ones among them.
    rng = random.Random(66)
    values = [f"v{i}" for i in range(5000)] + ["é" * 33, "x" * 32, ""]
    order = values + rng.sample(values, len(values))
    doc = "<r>" + "".join(f'<e a="{v}" b="{v[:2]}">{v[::-1]}</e>' for v in order) + "</r>"
    assert ordered(k.run("•xml t", t=doc)) == ordered(expat_tree(doc))
    # A place whose texts have not recurred for long stops looking them up, then one text recurs there and
    # elsewhere; an amend of one copy in place stays its own.
    order = [f"u{i}" for i in range(3000)] + ["same"] * 3000
    doc = "<r>" + "".join(f'<e a="{v}" b="same">{v}</e>' for v in order) + "</r>"
    assert k.run("t≡•xml⁻¹ •xml t", t=doc) == 1
    assert k.run("c←(•xml t).children ⋄ e←5999⊃c ⋄ e.attrs.a.[0]←0⌷\"S\" ⋄ w←0⊃e.children ⋄ w.[0]←0⌷\"S\" ⋄ 0",
                 t=doc) == 0
    assert k.run("(e.attrs.a) w ((5998⊃c).attrs.a) ((5998⊃c).attrs.b) (5998⊃c).children") == [
        "Same", "Same", "same", "same", ["same"]]


def test_repeated_qualified_attribute_names(k):
    # Two prefixes of one URI, the default one innermost: a:k is then written k, and repeats k.
    for doc in ['<r xmlns:a="u" xmlns="u"><x k="1" a:k="2"/></r>', '<x xmlns:a="u" xmlns="u" k="1" a:k="2"/>']:
        assert k.run("•xml t", t=doc) == ("ERROR", "DOMAIN", "invalid XML attributes")
    # The element's attributes are built as it closes: a parse error inside it comes first.
    assert k.run("•xml t", t='<r xmlns:a="u" xmlns="u"><x k="1" a:k="2"><y></x></r>') == (
        "ERROR", "DOMAIN", "XML mismatched tag at line 1 column 48")


def test_bytes_are_read_as_utf8(k, tmp_path):
    text = '<a k="é">x &amp; y<b/></a>'
    path = tmp_path / "t.xml"
    path.write_bytes(text.encode())
    assert k.run(f'•xml ["binary":1] •nget "{path}"') == k.run("•xml t", t=text)
    path.write_bytes(b"<a>\xc3</a>")
    got = k.run(f'•xml ["binary":1] •nget "{path}"')
    assert got[:2] == ("ERROR", "DOMAIN") and got[2].startswith("XML not well-formed"), got


def test_long_documents_read_as_short_ones(k, tmp_path):
    # Texts past a megabyte: every cut of a unit (a name, a reference, characters of two to four
    # bytes) at the megabyte's end reads back the same, and errors far in keep their place.
    from xml.parsers import expat

    path = tmp_path / "long.xml"
    unit = '<é a="x&amp;y">ü€😀 &lt;</é>'
    head = "<r><p>"
    for cut in range(len(unit.encode()) + 1):
        # The unit starts `cut` bytes before the megabyte ends.
        filler = "y" * ((1 << 20) - cut - len(head) - len("</p>"))
        path.write_text(head + filler + "</p>" + unit * 2 + "</r>", encoding="utf-8")
        assert k.run("t≡•xml⁻¹ •xml t←•nget p", p=str(path)) == 1, cut
    bad = "<r>" + "<a>x</a>\n" * 250_000 + "  <b></c></r>"
    path.write_text(bad, encoding="utf-8")
    p = expat.ParserCreate()
    with pytest.raises(expat.ExpatError) as e:
        p.Parse(bad, True)
    where = f"at line {e.value.lineno} column {e.value.offset + 1}"
    assert k.run("•xml •nget p", p=str(path)) == ("ERROR", "DOMAIN", f"XML mismatched tag {where}")
    # A text of white space past a megabyte, its characters of three bytes across the megabyte's end, is
    # no child; with one other character after the megabyte it is the whole text.
    space = " " + " \u3000" * 300_000
    for tail in ("", "x"):
        path.write_text(f"<r><a/>{space}{tail}<b/></r>", encoding="utf-8")
        got = k.run("•xml •nget p", p=str(path))["children"]
        assert [c if isinstance(c, str) else c["tag"] for c in got] == ["a"] + [space + tail] * (tail != "") + ["b"]
    path.write_text("<!--" + "c" * (3 << 20) + "-->\n <!DOCTYPE a><a/>", encoding="utf-8")
    assert k.run("•xml •nget p", p=str(path)) == (
        "ERROR", "DOMAIN", "XML document type declarations are not accepted at line 2 column 2")


def test_long_documents_built_while_parsed(k):
    # A long document is parsed beside its building: prefixes bound and bound again, references,
    # texts in many pieces, comments, each part read as it reads alone (as pyexpat reads it).
    rng = random.Random(125)
    parts, size = [], 0
    while size < 3 << 19:
        parts.append(random_document(rng))
        size += len(parts[-1])
    doc = "<all>" + "".join(parts) + "</all>"
    assert k.run("c←(•xml t).children ⋄ (≢c) (c≡•xml¨p)", t=doc, p=parts) == [len(parts), 1]


def test_errors_far_into_long_documents(k):
    filler = "<f>x</f>" * 300_000
    # The building's own error comes first when the parse meets one further on, as in a short document.
    doc = '<r xmlns:a="u" xmlns="u">' + filler + '<x k="1" a:k="2"/>' + filler + "<y></r>"
    assert k.run("•xml t", t=doc) == ("ERROR", "DOMAIN", "invalid XML attributes")
    head = "<r>" + filler
    deep = head + "<a>" * 1000 + "</a>" * 1000 + "</r>"
    column = len(head) + 3 * 999 + 1
    assert k.run("•xml t", t=deep) == ("ERROR", "DOMAIN", f"XML recursion limit exceeded at line 1 column {column}")
    # A session that met them reads on.
    assert k.run("≢(•xml t).children", t="<r>" + filler + "</r>") == 300_000


@pytest.mark.parametrize("make", [
    "t←\"<r>\",(∊500000⍴⊂\"<e a='1'>t</e>\"),\"</r>\"",  # elements all along
    "t←\"<r><!--\",(24e6⍴\"c\"),\"--></r>\"",              # a long stretch of nothing built
])
def test_long_reads_end_at_the_deadline(k, make):
    assert k.run(make + " ⋄ 0") == 0
    r = k.s.eval(code="•xml t", timeout=0.005)
    assert r["error"]["kind"] == "TIMEOUT"
    assert k.run("≢(•xml t).children") == (0 if "!--" in make else 500_000)


ONE_CORE = """
import os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
from kavrel import _core
s = _core._Session()
for path in sys.argv[1:]:
    r = s.eval(code='≢•xml⁻¹ •xml •nget "' + path + '"')
    print(r["error"]["message"] if r["error"] else r["value"])
"""


def test_long_documents_read_on_one_core(k, tmp_path):
    # With one core to run on, a long document is parsed a piece at a time before each piece is built,
    # as a short one is: the same trees and errors as beside the building.
    filler = "<f>x&amp;y</f>\n" * 100_000
    docs = [
        "<r>" + filler + "<e a='" + "v" * (3 << 20) + "'/>" + filler + "</r>",  # a tag longer than pieces
        "<r>" + filler + "<a>" * 1000 + "</a>" * 1000 + "</r>",
        "<r>" + filler + "<b></c></r>",
        "<!--" + "c" * (3 << 20) + "-->\n <!DOCTYPE a><a/>",
        '<r xmlns:a="u" xmlns="u">' + filler + '<x k="1" a:k="2"/></r>',
    ]
    paths = []
    for i, doc in enumerate(docs):
        paths.append(tmp_path / f"{i}.xml")
        paths[-1].write_text(doc, encoding="utf-8")
    alongside = [k.run(f'≢•xml⁻¹ •xml •nget "{p}"') for p in paths]
    written = "<r>" + filler.replace("\n", "") + '<e a="' + "v" * (3 << 20) + '"/>' + filler.replace("\n", "") + "</r>"
    assert alongside[0] == len(written) and [a[2] for a in alongside[1:]] == [
        "XML recursion limit exceeded at line 100001 column 2998", "XML mismatched tag at line 100001 column 6",
        "XML document type declarations are not accepted at line 2 column 2", "invalid XML attributes"]
    done = subprocess.run([sys.executable, "-c", ONE_CORE, *map(str, paths)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"{len(written)}ₓ"] + [a[2] for a in alongside[1:]]


def test_names_follow_their_bindings_when_repeated(k):
    # One expanded name under several prefixes at the same depth, one local name in two namespaces, and
    # attribute names that read the same but are bound anew: each element takes the names in its own scope.
    docs = [
        '<r><a:x xmlns:a="u"/><b:x xmlns:b="u"/><a:x xmlns:a="v"/><x/><c:x xmlns:c="u"><x xmlns="u"/></c:x></r>',
        '<r xmlns:a="u" xmlns:b="v"><a:x/><b:x/><a:x/><b:x a:k="1" b:k="2"/></r>',
        '<r><s xmlns:p="u"><e p:k="1" j="2"/></s><s xmlns:q="u"><e q:k="1" j="2"/></s><s><e j="2"/></s></r>',
        '<r><e a="1" b="2"/><e a="1" c="2"/><e a="1"/><e a="1" b="2"/><f b="2" a="1"/></r>',
        # Names forgotten while elements are open: the open ones keep their tags and attribute names.
        '<r><e a="1" b="2">x<c xmlns:p="u"><e a="1" b="2"/><v/></c>x<v/></e><e a="1" b="2">x</e><v/></r>',
    ]
    for doc in docs:
        assert ordered(k.run("•xml t", t=doc)) == ordered(expat_tree(doc)), doc
    got = k.run("•xml t", t=docs[0])["children"]
    assert [c["tag"] for c in got] == ["a:x", "b:x", "a:x", "x", "c:x"]
    got = k.run("•xml t", t=docs[2])["children"]
    assert [c["children"][0]["attrs"] for c in got] == [{"p:k": "1", "j": "2"}, {"q:k": "1", "j": "2"}, {"j": "2"}]


def test_shared_texts_amended_in_place_stay_their_own(k):
    # Repeated values and texts are one vector each when read: a change to one made in place reaches no other
    # element, nor the document.
    doc = '<a><b k="x">t</b><b k="x">t</b><c k="x"/></a>'
    k.raw("r←•xml t", t=doc)
    k.raw('c←r.children ⋄ e←0⊃c ⋄ e.attrs.k.[0]←0⌷"y" ⋄ w←0⊃e.children ⋄ w.[0]←0⌷"z"')
    assert k.run("(e.attrs.k) ((1⊃c).attrs.k) ((2⊃c).attrs.k) ((1⊃c).children) w") == ["y", "x", "x", ["t"], "z"]
    assert k.run("•xml⁻¹ r") == doc
    # Elements alike whose one child recurs (a text, an empty element) are one record each when read: a
    # change to one reaches no other, nor one of another tag with the same child.
    doc = "<a>" + "<b>t</b>" * 4 + "<c>t</c>" + "<d><v/></d>" * 3 + "</a>"
    k.raw("r←•xml t", t=doc)
    k.raw('c←r.children ⋄ e←3⊃c ⋄ e.children←⊂"zz" ⋄ f←7⊃c ⋄ f.tag←"q" ⋄ g←6⊃c ⋄ g.attrs.k←"1" ⋄ w←0⊃(2⊃c).children')
    k.raw('w.[0]←0⌷"u"')
    assert k.run("•xml⁻¹¨ e f g") == ["<b>zz</b>", "<q><v/></q>", '<d k="1"><v/></d>']
    assert k.run("w (•xml⁻¹ c)") == ["u", doc[3:-4]]
    assert k.run("•xml⁻¹ r") == doc


def test_elements_of_one_text_read_as_any_list(k):
    # An element's one text (made anew, not shared: after many that never recurred) is read as its bytes
    # first: its list reads, changes and writes as any list, and a text that turns out not to be alone is the
    # first of the element's children.
    long = "é" * 700
    doc = ("<a><b>one</b><b>tw<!--c-->o</b><b>x<i/></b><b><i/>y</b><b>" + long + "</b><b k='1'>ü z</b>"
           + "".join(f"<b>u{i}</b>" for i in range(100)) + "</a>")
    doc = doc.replace("<a>", "<a>" + "".join(f"<b>p{i}</b>" for i in range(100)))
    k.raw("r←•xml t ⋄ r.children←100↓r.children", t=doc)
    assert [c["children"] for c in k.run("6↑r.children")] == [
        ["one"], ["tw", "o"], ["x", {"tag": "i", "attrs": {}, "children": []}],
        [{"tag": "i", "attrs": {}, "children": []}, "y"], [long], ["ü z"]]
    doc = "<a>" + doc[doc.index("<b>one"):]
    k.raw('c←r.children ⋄ x←(0⊃c).children ⋄ x.[0]←"new" ⋄ w←0⊃(5⊃c).children ⋄ w.[0]←0⌷"U"')
    k.raw('e←0⊃c ⋄ e.children,←⊂"more"')
    assert k.run("x w e.children (0⊃c).children (≡¨(0⊃c).children)") == [["new"], "U z", ["one", "more"], ["one"], [1]]
    assert k.run("•xml⁻¹ r") == doc.replace("<!--c-->", "").replace("'", '"')


def test_read_parts_outlive_their_document(k):
    # Parts kept from a document read earlier stay whole while others are read and dropped around them:
    # a few elements, and a value and a text of every element.
    doc = "<r>" + "".join(f'<e id="{i}"><n>text {i}</n><v/></e>' for i in range(3000)) + "</r>"
    assert k.run("c←(•xml t).children ⋄ parts←((⍳3000)∊0 1 1499 2999)#c ⋄ 0", t=doc) == 0
    assert k.run("ids←{⍵.attrs.id}¨c ⋄ texts←{↑(↑⍵.children).children}¨c ⋄ c←0") == 0
    for _ in range(3):
        assert k.run("z←•xml t ⋄ z←0", t=doc) == 0
    got = k.run("parts")
    assert [(p["attrs"]["id"], p["children"][0]["children"]) for p in got] == [
        (str(i), [f"text {i}"]) for i in (0, 1, 1499, 2999)]
    assert k.run("ids") == [str(i) for i in range(3000)]
    assert k.run("texts") == [f"text {i}" for i in range(3000)]
    assert k.run('(0⊃parts).attrs.id.[0]←0⌷"x" ⋄ (0⊃parts).attrs.id (1⊃parts).attrs.id (0⊃ids)') == ["x", "1", "0"]


def test_long_child_lists_read_whole(k):
    # Lists past the length from which they grow by a quarter, one after another at one depth, and the
    # root's, long too.
    rows = "".join(f'<row n="{i}">' + "".join(f"<c>{i}.{j}</c>" for j in range(n)) + "</row>"
                   for i, n in enumerate([5000, 6001, 3, 4097]))
    doc = "<r>" + rows + "<e/>x" * 6000 + "</r>"
    assert k.run("t≡•xml⁻¹ •xml t", t=doc) == 1
    assert k.run("c←(•xml t).children ⋄ (≢c) (≢¨{⍵.children}¨4↑c) (↑(3⊃c).children).children", t=doc) == [
        12004, [5000, 6001, 3, 4097], ["3.0"]]


@pytest.mark.parametrize("before, n, after", [
    ("", 70000, ""),                                   # the whole document at one rate: reserved ahead
    ("", 5000, "<t>" + "x" * 2_000_000 + "</t>"),     # dense, then a long text: far too much room, given back
    ("<t>" + "x" * 1_000_000 + "</t>", 20000, ""),     # a long text first: too little room, grown by quarters
])
def test_long_child_lists_sized_by_the_document(k, before, n, after):
    doc = "<r>" + before + "<l>" + "".join(f'<c i="{i}"/>' for i in range(n)) + "</l>" + after + "</r>"
    at = 1 if before else 0
    got = k.run(f"c←({at}⊃(•xml t).children).children ⋄ (≢c) (0⊃c).attrs.i ((¯1+≢c)⊃c).attrs.i", t=doc)
    assert got == [n, "0", str(n - 1)]
