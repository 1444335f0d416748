"""•json (JSON5 in) and •json⁻¹ (compact JSON out): the corpus of JSON5
features, the reader's messages with their positions, the number boundaries,
and written texts read back by Python's json."""

import json
import math
import re

import pytest

from formats import Kvr
from kavrel import _core


@pytest.fixture
def k():
    return Kvr()


# Each JSON5 feature with the value it reads as (NaN compared apart).
CORPUS = [
    ("[1, 2, 3]", [1, 2, 3]),
    ("[1, 2.5]", [1, 2.5]),
    ("[]", []),
    ("[[1, 2], [3, 4]]", [[1, 2], [3, 4]]),
    ("{a: 1, 'b': [true, false], c: 'x', }", {"a": 1, "b": [1, 0], "c": "x"}),
    ('{"a": 1, "b": 2, "a": 3}', {"a": 3, "b": 2}),
    ("// line\n[1, /* block */ 2,]", [1, 2]),
    ("0x1F", 31),
    ("-0x1f", -31),
    ("[.5, 5., +1, -1e3, 1E-2]", [0.5, 5.0, 1, -1000.0, 0.01]),
    ("'it\\'s \\\"q\\\" \\x41\\u00e9\\n\\t\\\\'", "it's \"q\" Aé\n\t\\"),
    ("'a\\\nb\\\r\nc'", "abc"),
    ('"\\ud83d\\ude00"', "😀"),
    ('"\\q\\0"', "q\x00"),
    ("{$x: 1, _y: 2, \\u0061b: 3, ünï: 4}", {"$x": 1, "_y": 2, "ab": 3, "ünï": 4}),
    ("\ufeff\u00a0 [1]\u2028", [1]),
    ("170141183460469231731687303715884105727", 2**127 - 1),
    ("-170141183460469231731687303715884105728", -(2**127)),
    ("340282366920938463463374607431768211455", 2**128 - 1),
    ("0xffffffffffffffffffffffffffffffff", 2**128 - 1),
    ("-Infinity", -math.inf),
    ("+Infinity", math.inf),
    ('{"": 1}', {"": 1}),
    ("{}", {}),
    ("'x'", "x"),
    ("1e400", math.inf),
]


def same(a, b):
    """Equal values, numbers by value (a float vector holds its integers as floats)."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(same(a[x], b[x]) for x in a)
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b
    return type(a) is type(b) and a == b


def test_corpus(k):
    for source, expected in CORPUS:
        assert same(k.run("•json t", t=source), expected), source


def test_corpus_against_json5_package(k):
    json5 = pytest.importorskip("json5")
    for source, _ in CORPUS:
        if re.search(r"\\u[dD][89abAB]", source):
            continue  # the package leaves an escaped surrogate pair as its two halves; the corpus holds the pair joined
        assert same(k.run("•json t", t=source), json5.loads(source)), source


def test_objects_beside_objects_of_the_same_keys(k):
    # Objects next to others with the same keys, the same keys in another
    # order or fewer of them, nested ones of one name at several depths, more
    # key lists than are kept at once, and wide objects whose keys repeat.
    wide = "{" + ",".join(f'"k{i}": {i}' for i in range(20)) + ', "k3": "again", "k19": [1], "k20": {}}'
    records = [{"id": i, "x": i + 0.5, "tags": ["a", "bé"], "sub": {"id": -i, "ok": True}} for i in range(40)]
    docs = [
        json.dumps(records),
        '[{"a":1,"b":2},{"b":3,"a":4},{"a":5},{"a":6,"b":7,"c":8},{"a":9,"b":10},{"a":11,"a":12}]',
        '[{"a":{"a":{"a":1}}},{"a":{"b":2}},{"a":{"a":{"a":3}}},{"a":[{"a":4},{"a":{"a":5}}]}]',
        "[" + ",".join([wide] * 3) + "]",
        "[" + ",".join('{"k%d": %d, "v": %d}' % (i % 12, i, -i) for i in range(60)) + "]",
        # One key name over objects of other shapes in other places; objects
        # that leave the keys of the one before them halfway, end early, go
        # on past them, or repeat a key of the part that still matched.
        '[{"e":{"h":[1],"u":[2]},"u":{"e":{"d":3}}},{"e":{"h":[4],"u":[5]},"u":{"e":{"d":6,"x":7}}}]',
        '[{"a":1,"b":2,"c":3},{"a":4,"c":5,"b":6},{"a":7,"b":8},{"a":9,"b":10,"c":11,"d":12},'
        '{"a":13,"b":14,"a":15},{"a":16,"b":17,"c":18,"b":19,"e":20},{"b":21,"a":22,"c":23}]',
        "[" + ",".join(json.dumps({f"k{j}": j for j in range(i % 30)} | {"k3": "last"}) for i in range(90)) + "]",
    ]
    for doc in docs:
        assert same(k.run("•json t", t=doc), json.loads(doc)), doc[:60]


# An object after one of the same keys: each key written as the one before
# it, or in another form that reads as the same text (an escape, the other
# quote), as a longer key of which it is the start, or cut off at the end;
# and keys that need an escape in one of the quotes. Texts with escapes
# beside characters past ASCII, short and long.
KEYS_AND_TEXTS = [
    ('[{"id":1,"id_str":"1"},{"id":2,"id_str":"2"},{"id_str":"3","id":3},{"id":4,"idx":5}]',
     [{"id": 1, "id_str": "1"}, {"id": 2, "id_str": "2"}, {"id_str": "3", "id": 3}, {"id": 4, "idx": 5}]),
    ("""[{"ab":1,"c":2},{"a\\u0062":3,"c":4},{'ab':5,'c':6},{ab:7,c:8}]""",
     [{"ab": 1, "c": 2}, {"ab": 3, "c": 4}, {"ab": 5, "c": 6}, {"ab": 7, "c": 8}]),
    ("""[{"a\\"b":1,"it's":2,"t\\\\u":3,"x\ty":4},{"a\\"b":5,'it\\'s':6,"t\\\\u":7,"x\ty":8}]""",
     [{'a"b': 1, "it's": 2, "t\\u": 3, "x\ty": 4}, {'a"b': 5, "it's": 6, "t\\u": 7, "x\ty": 8}]),
    ('[{"é":1,"😀k":2},{"é":3,"😀k":4},{"😀k":5}]', [{"é": 1, "😀k": 2}, {"é": 3, "😀k": 4}, {"😀k": 5}]),
    ("['a\\nbé', 'é\\n', '\\u00e9a', '\\x41\\xe9', '\\é', 'a\\/b', '"
     + "x" * 30 + "\\né', '\\u00e9" + "y" * 30 + "']",
     ["a\nbé", "é\n", "éa", "Aé", "é", "a/b", "x" * 30 + "\né", "é" + "y" * 30]),
]


def test_keys_and_texts_as_written(k):
    for doc, value in KEYS_AND_TEXTS:
        assert same(k.run("•json t", t=doc), value), doc
    # Cut off within or just after a key the object before had.
    assert k.run("•json t", t='[{"ab":1},{"ab')[2] == "JSON EOF parsing string at line 1 column 15"
    assert k.run("•json t", t='[{"ab":1},{"ab"')[2] == "JSON EOF parsing object at line 1 column 16"
    assert k.run("•json t", t='[{"ab":1},{"ab" 2}]')[2] == "JSON expected colon at line 1 column 17"


# Number texts at the edges of each reading: handed over as written or
# rewritten from a JSON5 form, integers at the 18-digit, 64-bit and float
# bounds, floats at the ends of their range.
NUMBER_EDGES = [
    ("0", 0), ("-0", 0), ("-0.0", -0.0), ("0e0", 0.0), ("1E5", 1e5), ("1e+5", 1e5), ("-1.5E-3", -0.0015),
    ("+1.5", 1.5), ("-.5", -0.5), ("5.", 5.0), ("+.5e1", 5.0), ("+12", 12),
    ("123456789012345678", 123456789012345678), ("-999999999999999999", -999999999999999999),
    ("1234567890123456789", 1234567890123456789), ("9223372036854775807", 2**63 - 1),
    ("9223372036854775808", 2**63), ("-9223372036854775809", -(2**63) - 1),
    ("0.1", 0.1), ("2.2250738585072014e-308", 2.2250738585072014e-308), ("4.9e-324", 5e-324),
    ("1.7976931348623157e308", 1.7976931348623157e308), ("1e-400", 0.0), ("-1e400", -math.inf),
]


def test_number_edges(k):
    for text, value in NUMBER_EDGES:
        for doc, pick in [(text, lambda v: v), (f"[{text}]", lambda v: v[0]), (f"[0.5, {text}]", lambda v: v[1]),
                          (f'{{"n": {text}}}', lambda v: v["n"]), (f"[{text}, 'a']", lambda v: v[0])]:
            got = pick(k.run("•json t", t=doc))
            assert got == value and math.copysign(1, got) == math.copysign(1, value), doc
            if "0.5" not in doc:
                assert type(got) is type(value), doc


def test_arrays_of_floats_and_their_stores(k):
    # Floats only, with nulls (the fill beside them), non-finite only, beside
    # integers a float holds exactly or not, beside text.
    cases = [
        ("[0.1, 0.2]", "", "float", [0.1, 0.2]),
        ("[1.5, null]", "", "float", [1.5, math.nan]),
        ("[null, null]", "", "float", [math.nan, math.nan]),
        ("[NaN, Infinity, -Infinity]", "", "float", [math.nan, math.inf, -math.inf]),
        ("[1.5, 2]", "", "float", [1.5, 2.0]),
        ("[1.5, null]", '["fill":0] ', "float", [1.5, 0.0]),
        ("[0.5, 9007199254740993]", "", "mixed", [0.5, 9007199254740993]),
        ("[1.5, 'a']", "", "mixed", [1.5, "a"]),
        ("[[1.5], [2.5, 3.5], []]", "", "mixed", [[1.5], [2.5, 3.5], []]),
    ]
    for doc, options, store, value in cases:
        assert k.run(f"•storage {options}•json t", t=doc) == store, doc
        assert same(k.run(f"{options}•json t", t=doc), value), doc


def test_short_lists_of_the_same_strings(k):
    # Lists whose strings are shared with those of the list before them share
    # that list: the same strings in another order, fewer or more of them,
    # lists of lists and of objects.
    lists = [["a", "bé"], ["a", "bé"], ["bé", "a"], ["a"], ["a", "bé", "c", "d", "e"], ["a", "bé", "c", "d"],
             ["a", "bé", "c", "d"], [["a"], ["a"]], [["a"], ["a"]], [], [{"k": "a"}], [{"k": "a"}], ["a", "bé"]]
    doc = json.dumps([{"tags": t} for t in lists])
    for _ in range(2):
        assert same(k.run("•json t", t=doc), json.loads(doc))


def test_nulls_fill_and_storage(k):
    got = k.run("•json t", t="[1, null, 3]")
    assert got[0] == 1 and math.isnan(got[1]) and got[2] == 3
    assert isinstance(got[0], int) and isinstance(got[2], int)
    assert k.run('["fill":0] •json t', t="[1, null, 3]") == [1, 0, 3]
    assert k.run("•json t", t="[true, null]")[0] == 1
    assert math.isnan(k.run("•json t", t="NaN"))
    assert k.run("•json t", t="[1, 'a']") == [1, "a"]
    assert k.run("⍴•json t", t="'x'") == [1]



# Rational fills in source form with their value; the last needs a multi-limb
# numerator, so a shallow copy of its box shows.
RATIONAL_FILLS = [("1r3", (1, 3)), ("¯7r2", (-7, 2)), ("(1ₓ+2ₓ*100ₓ)÷3ₓ", (1 + 2**100, 3))]
NULL_DOCUMENTS = ["null", "[null]", "[null, 1]", "[1, null, null, 3]",
                  '{"a": null, "b": [null, null, 2], "c": {"d": null}}', '[[null], null, "x", {"e": null}]']


def filled(v, fill):
    """Python's reading of a document with every null made the fill."""
    if v is None:
        return fill
    if isinstance(v, list):
        return [filled(x, fill) for x in v]
    if isinstance(v, dict):
        return {x: filled(y, fill) for x, y in v.items()}
    return v


@pytest.mark.parametrize("source, fill", RATIONAL_FILLS, ids=[f[0] for f in RATIONAL_FILLS])
def test_rational_fill_is_copied_whole(k, source, fill):
    for text in NULL_DOCUMENTS:
        for _ in range(3):  # a dead copy shows as a value that changes from run to run
            assert k.run(f"[\"fill\":{source}] •json t", t=text) == filled(json.loads(text), fill), text
        # Written back under the same fill, every null returns.
        compact = json.dumps(json.loads(text), separators=(",", ":"))
        assert k.run(f"[\"fill\":{source}] •json⁻¹ [\"fill\":{source}] •json t", t=text) == compact, text
    assert k.run(f'•storage ["fill":{source}] •json "null"') == "rational"
    assert k.run(f'⊃["fill":{source}] •json "[null, 1]"') == [fill, 1]
    assert k.run(f'x←["fill":{source}] •json "{{a:null}}" ⋄ x.a') == fill

# Every message of the reader, with the position where reading stopped.
MESSAGES = [
    ("[1,", "EOF parsing array", 1, 4),
    ("tr", "EOF parsing bool", 1, 3),
    ("[1] /* x", "EOF parsing comment", 1, 9),
    ("'\\", "EOF parsing escape sequence", 1, 3),
    ("{abc", "EOF parsing identifier", 1, 5),
    ("nu", "EOF parsing null", 1, 3),
    ("-", "EOF parsing number", 1, 2),
    ("{a:1", "EOF parsing object", 1, 5),
    ("'abc", "EOF parsing string", 1, 5),
    ("  ", "EOF parsing value", 1, 3),
    ("trux", "expected bool", 1, 4),
    ("{a:1]", "expected closing brace", 1, 5),
    ("[1}", "expected closing bracket", 1, 3),
    ("{a 1}", "expected colon", 1, 4),
    ("[1 2]", "expected comma", 1, 4),
    ("[1 /x", "expected comment", 1, 5),
    ("{:1}", "expected identifier", 1, 2),
    ("nil", "expected null", 1, 2),
    ("-x", "expected number", 1, 2),
    ("}", "expected opening brace", 1, 1),
    ("\n]", "expected opening bracket", 2, 1),
    ("{1:2}", "expected string", 1, 2),
    ("abc", "expected string or object", 1, 1),
    ("[,]", "expected value", 1, 2),
    ("'\\udc00'", "invalid bytes", 1, 2),
    ("'\\1'", "invalid escape sequence", 1, 3),
    ("{a\\u0020b: 1}", "invalid key", 1, 3),
    ("012", "leading zero", 1, 2),
    ("'a\nb'", "line terminator in string", 1, 3),
    ("340282366920938463463374607431768211456", "overflow parsing number", 1, 39),
    ("[1] x", "trailing characters", 1, 5),
]


def test_every_message_with_its_position(k):
    assert len({m for _, m, _, _ in MESSAGES}) == 31
    for source, message, line, column in MESSAGES:
        expected = ("ERROR", "DOMAIN", f"JSON {message} at line {line} column {column}")
        assert k.run("•json t", t=source) == expected, source


def test_positions_count_characters_and_line_ends(k):
    for source, line, column in [("[\r\n'ü\u2028x", 3, 2), ("['\u2029x", 2, 2), ("'é\rü", 1, 3),
                                 ("// c\rx", 2, 1), ("/*\r\n\r*/ ]", 3, 4)]:
        got = k.run("•json t", t=source)
        assert got[2].endswith(f"at line {line} column {column}"), (source, got)
    assert k.run("•json t", t="-170141183460469231731687303715884105729")[2].startswith("JSON overflow parsing number")
    assert k.run("•json t", t="1" * 40)[2] == "JSON overflow parsing number at line 1 column 40"


def test_nesting_is_bounded(k):
    assert k.run("≢•json t", t="[" * 1000 + "]" * 1000) == 1
    assert k.run("•json t", t="[" * 1001 + "]" * 1001) == (
        "ERROR", "DOMAIN", "JSON recursion limit exceeded at line 1 column 1001")
    assert k.run("•json t", t="{a:" * 100000)[2] == "JSON recursion limit exceeded at line 1 column 3001"


WRITTEN = [
    ("1 2 3", "[1.0,2.0,3.0]"),
    ("1ₓ 2ₓ 3ₓ", "[1,2,3]"),
    ("1.5 0.5", "[1.5,0.5]"),
    ("3", "3.0"),
    ("1e15", "1000000000000000.0"),
    ("1e16", "1e16"),
    ("1e¯5", "0.00001"),
    ("1e¯6", "1e-6"),
    ("1.5e¯7", "1.5e-7"),
    ("1e21", "1e21"),
    ("-0.0", "-0.0"),
    ("¯0.0", "-0.0"),
    ("5e¯324", "5e-324"),
    ("0÷0", "null"),
    ("2 2⍴1ₓ 2ₓ 3ₓ 4ₓ", "[[1,2],[3,4]]"),
    ('2 3⍴"abcdef"', '["abc","def"]'),
    ("⍬", "[]"),
    ('"x"', '"x"'),
    ("'x'", '"x"'),
    ('["a":1ₓ "f":+]', '{"a":1}'),
    ('["a":1ₓ "b":("x" "y")]', '{"a":1,"b":["x","y"]}'),
    ("123456789012345678901234567890ₓ", "123456789012345678901234567890"),
    ("1=1", "true"),
    # Major cells are read from the store they cover; mixed ones are cells of their own.
    ("2 2⍴1.5,(0÷0),2 3", "[[1.5,null],[2.0,3.0]]"),
    ("2 2 2⍴1ₓ 2ₓ 3ₓ 4ₓ 5ₓ 6ₓ 7ₓ 300ₓ", "[[[1,2],[3,4]],[[5,6],[7,300]]]"),
    ("2 0⍴0", "[[],[]]"),
    ("0 2⍴0", "[]"),
    ('2 0⍴"a"', '["",""]'),
    ('2 2⍴1ₓ "ab" 2ₓ "cd"', '[[1,"ab"],[2,"cd"]]'),
    ("2 2⍴(1=1),(0=1)", "[[true,false],[true,false]]"),
    ("⊂1ₓ 2ₓ", "[1,2]"),
    ("1ₓ,(0÷0),3ₓ", "[1,null,3]"),
    ("¯128ₓ 40000ₓ ¯3000000000ₓ", "[-128,40000,-3000000000]"),
    # Integers at the edges of their digit counts and of 64 bits.
    ("0ₓ 9ₓ 10ₓ ¯99ₓ 100ₓ 999999999ₓ 1000000000ₓ", "[0,9,10,-99,100,999999999,1000000000]"),
    ("9223372036854775807ₓ ¯9223372036854775808ₓ", "[9223372036854775807,-9223372036854775808]"),
    ('"a" "" "b"', '["a","","b"]'),
]


def test_written_texts(k):
    for code, written in WRITTEN:
        got = k.run(f"•json⁻¹ {code}")
        assert got == written, code
        if written != "null":
            json.loads(got)
    assert k.run('["fill":0] •json⁻¹ 0ₓ 1ₓ 2ₓ') == "[null,1,2]"
    assert k.run('["fill":0] •json⁻¹ 0 1') == "[null,1.0]"
    assert k.run('["fill":0] •json⁻¹ 0=1') == "false"
    assert k.run('["fill":÷0] •json⁻¹ ÷0') == "null"
    assert k.run('["fill":1.5] •json⁻¹ 1.5 2') == "[null,2.0]"
    assert k.run('["fill":2ₓ] •json⁻¹ 2 2⍴1ₓ 2ₓ') == "[[1,null],[1,null]]"
    tab = k.run("•json⁻¹ t", t='\t"é\\\x01\x7f\u2028')
    assert tab == '"\\t\\"é\\\\\\u0001\x7f\u2028"'


def test_keys_of_every_axis(k):
    def array(shape, data, keys, prototype=0):
        return _core._Array({"shape": shape, "data": data, "prototype": prototype, "axis_keys": keys})

    matrix = array([2, 2], [1, 2, 3, 4], [None, ["a", "b"]])
    assert k.run("•json⁻¹ m", m=matrix) == '[{"a":1,"b":2},{"a":3,"b":4}]'
    both = array([2, 2], [1.5, 2.5, 3.5, 4.5], [["r", "s"], ["a", "b"]])
    assert k.run("•json⁻¹ m", m=both) == '{"r":{"a":1.5,"b":2.5},"s":{"a":3.5,"b":4.5}}'
    mixed = array([2, 2], [1, "x", 3, "y"], [None, ["a", "b"]])
    assert k.run("•json⁻¹ m", m=mixed) == '[{"a":1,"b":"x"},{"a":3,"b":"y"}]'
    letters = array([2], ["x", "y"], [["a", "b"]], prototype=" ")
    assert k.run("•json⁻¹ m", m=letters) == '{"a":"x","b":"y"}'
    assert k.run("•json⁻¹ m", m=array([2], [1, 2], [["a", None]])) == (
        "ERROR", "DOMAIN", "JSON objects need a key for every entry")


def test_write_errors(k):
    assert k.run('•json⁻¹ :["f":+ "b":1]') == ("ERROR", "DOMAIN", "JSON cannot encode functions or operators")
    assert k.run('•json⁻¹ ["x":["f":- "y":2ₓ] "g":+]') == '{"x":{"y":2}}'
    assert k.run("•json⁻¹ ÷0") == ("ERROR", "DOMAIN", "JSON numbers must be finite floats or integers")
    assert k.run("•json⁻¹ 0j1") == ("ERROR", "DOMAIN", "JSON numbers must be finite floats or integers")
    assert k.run("•json⁻¹ 1ₓ÷3ₓ") == ("ERROR", "DOMAIN", "JSON numbers must be finite floats or integers")
    assert k.run('["fill":"x"] •json⁻¹ 1') == ("ERROR", "DOMAIN", "•json⁻¹ fill must be a real number")
    assert k.run('["size":1] •json⁻¹ 1') == ("ERROR", "DOMAIN", "unknown •json⁻¹ option: size")


def test_written_text_too_large_fails_at_once(k):
    # Arrays share their items, so a value of a few megabytes stands for a
    # text of billions of characters: shared lists, shared lists of shared
    # lists, a shared record, and a long list of small records, each with
    # the same long list.
    values = [
        "1e5⍴⊂⍳1e4",
        '1e3⍴⊂1e3⍴⊂1e3⍴⊂"ab"',
        '1e5⍴⊂["id":⍳1e4 "name":"x"]',
        "{⍵ X}¨⍳1e5",
        '["a":⍳3 "b":(2e5⍴⊂1e4⍴⊂"é")]',
    ]
    for value in values:
        got = k.run(f"X←1e4⍴⊂⍳1e3 ⋄ ≢•json⁻¹ {value}")
        assert got == ("ERROR", "LIMIT", "JSON text exceeds array limits"), value


def test_round_trips_through_python(k):
    doc = {"name": "kavrel", "n": [1, -2, 3], "f": [0.1, 1e-7, 2.5e300], "nested": {"t": True, "s": ["a", ""]}}
    source = json.dumps(doc)
    assert json.loads(k.run("•json⁻¹ •json t", t=source)) == doc


def json_float(x):
    """The text •json⁻¹ writes for a finite float: Python's shortest digits, plain from 1e-5 up to 1e16
    (".0" after a whole number), else one digit, the rest after a point and a bare exponent."""
    import decimal

    sign = "-" if math.copysign(1, x) < 0 else ""
    shortest = decimal.Decimal(repr(abs(x))).normalize().as_tuple()
    digits = "".join(map(str, shortest.digits))
    # The power of ten of the first digit.
    first = shortest.exponent + len(digits) - 1
    if x == 0:
        return sign + "0.0"
    if 1e-5 <= abs(x) < 1e16:
        if first < 0:
            return sign + "0." + "0" * (-first - 1) + digits
        if len(digits) > first + 1:
            return sign + digits[: first + 1] + "." + digits[first + 1:]
        return sign + digits + "0" * (first + 1 - len(digits)) + ".0"
    return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e" + str(first)


def test_floats_in_python_digits(k):
    # Every layout and digit count, in a float vector and among other items:
    # random bits, unit floats, short decimals at every power, and the edges
    # of each layout and of the doubles.
    import random
    import struct

    import numpy

    rng = random.Random(66)
    xs = [struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(20000)]
    xs += [rng.random() for _ in range(20000)] + [rng.uniform(-1e6, 1e6) for _ in range(5000)]
    xs += [float(f"{rng.randrange(1, 10 ** rng.randint(1, 17))}e{p}") for p in range(-330, 310) for _ in range(8)]
    for edge in [1e-5, 1e16, 1e15, 1e-4, 1.0, 0.1, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                 2.0 ** 53, 2.0 ** 53 + 2, 2.0 ** 63, 123456789012345678.0, 0.3, 2 / 3, 9.999999999999999e15]:
        xs += [edge, math.nextafter(edge, 0), math.nextafter(edge, math.inf)]
    xs = [x for x in xs if math.isfinite(x)]
    xs += [-x for x in xs[::7]] + [0.0, -0.0]
    vector = _core._Array.numeric(shape=[len(xs)], boolean=False, data=numpy.array(xs))
    assert k.run("•storage v", v=vector) == "float"
    expected = "[" + ",".join(json_float(x) for x in xs) + "]"
    assert k.run("•json⁻¹ v", v=vector) == expected
    loose = xs[:3000] + ["a"]
    assert k.run("•json⁻¹ v", v=loose) == "[" + ",".join(json_float(x) for x in xs[:3000]) + ',"a"]'
    assert [struct.pack("<d", x) for x in json.loads(expected)] == [struct.pack("<d", x) for x in xs]


def compact(doc):
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False)


def test_texts_escaped_in_every_place(k):
    # Each character that needs an escape at every place of texts around the
    # blocks the writer scans at once, and of the longest and shortest texts
    # written whole or in runs; beside non-ASCII text and the last code point.
    texts = ["", "é", "\U0010ffff", "plain text of a few words", "x" * 256, "y" * 257, "z" * 1000]
    for n in [1, 2, 3, 4, 5, 7, 8, 9, 255, 256, 257, 600]:
        for c in ['"', "\\", "\n", "\x01", "\x1f", "\t"]:
            for at in sorted({0, 1, 3, 4, n // 2, n - 1}):
                if at < n:
                    texts.append("é" * at + c + "a" * (n - at - 1))
    texts.append('"' * 300 + "\\" * 5)
    for text in texts:
        assert k.run("•json⁻¹ t", t=text) == compact(text), text[:40]
    assert k.run("•json⁻¹ t", t=texts) == compact(texts)


def test_keys_of_records_side_by_side(k):
    # Records whose key tables alternate, keys that need escapes, the first
    # entry or a later one left out as a function, and records within records.
    doc = [{"a": 1, "b\"c": "x"}, {"k\n": [1, 2], "é": {"a": 1, "b\"c": "y"}}, {"a": 2, "b\"c": "z"}] * 3
    assert k.run("•json⁻¹ •json t", t=json.dumps(doc)) == compact(doc)
    assert k.run('•json⁻¹ ["f":+ "a":1ₓ "b":"é"] ["a":1ₓ "g":- "b":"é"] ["a":1ₓ "b":"é"]') == (
        '[{"a":1,"b":"é"},{"a":1,"b":"é"},{"a":1,"b":"é"}]')


def test_records_of_numbers_nulls_and_empty_lists(k):
    # Each member's key and number written in one stretch: keys of every
    # length about the blocks they are copied in, first or later in their
    # record; numbers, nulls and Booleans beside texts, empty lists and
    # records, with a fill and without; an infinity among them fails.
    keys = ["a", "bc", "key", "four", "sevenxx", "eightxxx", "nine_xxxx", "fifteen_xxxxxxx", "sixteen_xxxxxxxx",
            "k\"q", "é"]
    values = [7, -12345678901234, 0, 7.0, 2.5, -0.125, None, True, False, "x", "", [], {"n": 7}, [7, 8]]
    doc = [{key: values[(i + j) % len(values)] for j, key in enumerate(keys[i % 5:])} for i in range(60)]
    text = json.dumps(doc)
    assert k.run("•json⁻¹ •json t", t=text) == compact(doc)

    def filled(v):
        if isinstance(v, dict):
            return {key: filled(x) for key, x in v.items()}
        if isinstance(v, list):
            return [filled(x) for x in v]
        return None if v == 7 and not isinstance(v, bool) else v

    assert k.run('["fill":7] •json⁻¹ •json t', t=text) == compact(filled(doc))
    assert k.run('•json⁻¹ ["a":1ₓ "b":"x"] ["a":1ₓ "b":÷0]') == (
        "ERROR", "DOMAIN", "JSON numbers must be finite floats or integers")
    assert k.run('•json⁻¹ ["a":1ₓ "b":2ₓ*70 "c":1ₓ÷2ₓ]') == (
        "ERROR", "DOMAIN", "JSON numbers must be finite floats or integers")


def test_parts_kept_from_records_outlive_the_read(k):
    # Records, their strings and their short float lists share runs of memory
    # made while reading: parts of every record kept, the rest dropped, read
    # the same, and so does a record kept whole after its neighbours went.
    doc = [{"id": i, "name": f"n{i}é" * (1 + i % 9), "v": [i + 0.5, 0.25], "w": [0.5] * (1 + i % 200)}
           for i in range(5000)]
    code = ("r←•json t ⋄ names←{⍵.name}¨r ⋄ vs←{⍵.v}¨r ⋄ ws←{⍵.w}¨r ⋄ one←4321⊃r ⋄ r←0 ⋄ "
            "•json⁻¹ (⊂one),(⊂names),(⊂vs),⊂ws")
    assert json.loads(k.run(code, t=json.dumps(doc))) == [
        doc[4321], [d["name"] for d in doc], [d["v"] for d in doc], [d["w"] for d in doc]]


def test_long_lists_whose_entries_change_size(k):
    # A long list's room is set ahead from its first entries: later entries
    # far longer or far shorter than those, in lists of items, of records and
    # of floats, and inside a record.
    import numpy

    docs = [
        ["x" * 300] * 300 + [1] * 3000,
        [1] * 300 + ["y" * 500] * 2000,
        [{"a": i} for i in range(300)] + [{"a": "z" * 100, "b": [0.5] * 20}] * 1500,
        {"k": [True] * 256 + ["é" * 40] * 1024 + [[]] * 10},
    ]
    for doc in docs:
        assert k.run("•json⁻¹ •json t", t=compact(doc)) == compact(doc)
    xs = [1.0] * 255 + [0.1 + i / 7 for i in range(5000)] + [2.0] * 3000
    vector = _core._Array.numeric(shape=[len(xs)], boolean=False, data=numpy.array(xs))
    assert k.run("•json⁻¹ v", v=vector) == "[" + ",".join(json_float(x) for x in xs) + "]"


def test_long_lists_of_points_beside_other_entries(k):
    # A long list of short float vectors (a ring of points) has each point
    # written on a road of its own: entries that are no such point (nulls
    # in a point, integers, a keyed pair, an empty list, a longer vector,
    # texts, nested lists) at both ends of a poll block and on either side
    # of a point, with a fill, and an infinity in a point.
    odd = [[None, 2.5], [1, 2], {"a": 1.5, "b": -2.25}, [], [0.125] * 17, "é", [[1.5, 2.5]], [3.5], 7, None]
    for at in [1, 31, 254, 255, 256, 299]:
        ring = [[-123.456789012345 + i / 1e5, 45.0 + i / 3] for i in range(300)]
        for j, entry in enumerate(odd):
            ring[(at + 2 * j) % len(ring)] = entry
        doc = {"coordinates": [ring, ring[:40]]}
        text = compact(doc)
        assert k.run("•json⁻¹ •json t", t=text) == text, at
        # Only a float equal to the fill is written as null.
        points = [[None if x == 45.0 and isinstance(x, float) else x for x in e] if isinstance(e, list) else e
                  for e in ring]
        filled_text = compact({"coordinates": [points, points[:40]]})
        assert k.run('["fill":45.0] •json⁻¹ •json t', t=text) == filled_text, at
    ring = [[0.5, 1.5]] * 100 + [[math.inf, 1.5]]
    assert k.run("•json⁻¹ •json t", t=compact(ring)) == ("ERROR", "DOMAIN", "JSON numbers must be finite floats or integers")


def test_floats_of_long_vectors_beside_nulls_and_infinities(k):
    # A float vector is written in blocks between polls: a NaN (null) or an
    # infinity (an error) at either end of a block, and a fill anywhere.
    import numpy

    def text(xs, fill=None):
        return "[" + ",".join("null" if x != x or x == fill else json_float(x) for x in xs) + "]"

    for at in [0, 1, 253, 254, 255, 256, 509, 510, 599]:
        xs = [i / 3 for i in range(600)]
        xs[at] = math.nan
        vector = _core._Array.numeric(shape=[600], boolean=False, data=numpy.array(xs))
        assert k.run("•json⁻¹ v", v=vector) == text(xs), at
        assert k.run('["fill":1.0] •json⁻¹ v', v=vector) == text(xs, 1.0), at
        xs[at] = -math.inf
        vector = _core._Array.numeric(shape=[600], boolean=False, data=numpy.array(xs))
        assert k.run("•json⁻¹ v", v=vector) == ("ERROR", "DOMAIN", "JSON numbers must be finite floats or integers")


def test_deep_values_write_without_a_crash(k):
    assert k.run("≢•json⁻¹ ({,⊂⍵}⍣100000) 1ₓ") == 2 * 100000 + 1


def test_bytes_are_read_as_utf8(k, tmp_path):
    text = '{"a": [1, 2.5], "b": "é"}'
    path = tmp_path / "t.json"
    path.write_bytes(text.encode())
    assert k.run(f'•json ["binary":1] •nget "{path}"') == k.run("•json t", t=text) == {"a": [1, 2.5], "b": "é"}
    path.write_bytes(b'["a\xc3"]')
    assert k.run(f'•json ["binary":1] •nget "{path}"') == ("ERROR", "DOMAIN", "JSON invalid bytes at line 1 column 4")
    assert k.run("•json 91 49 93") == [1]


def test_large_texts_written_in_turn(k, tmp_path):
    # A large text asks for the room the last one guessed alike took: the
    # same value again, values guessed alike whose later records make texts
    # far longer or far shorter, and a value of another shape between them.
    def records(n, later_name):
        return [{"id": i, "x": i / 7, "name": "n%d" % i if i < 100 else later_name, "v": [i, 2 * i]}
                for i in range(n)]

    docs = [records(30000, "item"), records(30000, "item"), records(30000, "é" * 60),
            records(30000, ""), [[i / 3, -i / 7] for i in range(200000)], records(30000, "item")]
    source, written = tmp_path / "in.json", tmp_path / "out.json"
    for i, doc in enumerate(docs):
        text = compact(doc)
        source.write_bytes(text.encode())
        got = k.run(f'["path":"{written}" "overwrite":1] •nput •json⁻¹ •json ["binary":1] •nget "{source}"')
        assert not isinstance(got, tuple), got
        assert written.read_bytes().decode() == text, i
