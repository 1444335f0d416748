"""•csv against Python's csv module on generated tables, its column typing,
selectors and messages."""

import csv
import io
import math
import random

import pytest

from formats import Kvr, float_vector, positional, py, random_floats

ALPHABET = "ab xyé,;|\"'\\\t\r\n"


@pytest.fixture
def k():
    return Kvr()


def python_rows(text, sep, quote, escape, doublequote, trim):
    rows = csv.reader(io.StringIO(text, newline=""), delimiter=sep, quotechar=quote, escapechar=escape,
                      doublequote=doublequote, quoting=csv.QUOTE_MINIMAL if quote else csv.QUOTE_NONE, strict=False)
    rows = [r for r in rows if r]
    if trim:
        rows = [[f.strip(" \t\n\f\r") for f in r] for r in rows]
    return rows


def written(cell, sep, quote, escape, doublequote):
    special = any(c in cell for c in (sep, "\r", "\n")) or (escape and escape in cell)
    if not quote:
        return cell
    if not (special or quote in cell or cell[:1].isspace() or cell == ""):
        return cell
    body = ""
    for c in cell:
        if escape and c in (escape, quote):
            body += escape + c
        elif c == quote:
            body += quote + quote
        else:
            body += c
    return quote + body + quote


def dialects():
    yield ",", '"', None, True
    yield ";", "'", None, True
    yield "|", '"', "\\", False
    yield "\t", '"', "\\", True
    yield ",", None, None, True


def kvr_options(sep, quote, escape, doublequote, trim, header=0):
    q = lambda c: '""""' if c == '"' else f'"{c}"'
    parts = [f'"separator":{q(sep)}', f'"quotechar":{q(quote) if quote else chr(34) * 2}',
             f'"doublequote":{int(doublequote)}', f'"trim":{int(trim)}', f'"header":{header}']
    if escape:
        parts.append(f'"escapechar":{q(escape)}')
    return "[" + " ".join(parts) + "]"


def kvr_rows(k, options, text):
    columns = k.run(f"{options} •csv t", t=text)
    assert not isinstance(columns, tuple), columns
    return [list(r) for r in zip(*columns)] if columns else []


@pytest.mark.parametrize("dialect", list(dialects()))
@pytest.mark.parametrize("trim", [False, True])
def test_fields_agree_with_python(k, dialect, trim):
    sep, quote, escape, doublequote = dialect
    rng = random.Random(f"{dialect}{trim}")
    alphabet = [c for c in ALPHABET if quote or c not in "\r\n" + sep]
    if not doublequote and not escape:
        alphabet = [c for c in alphabet if c != quote]
    for _ in range(25):
        width = rng.randint(1, 4)
        rows = [["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 6))) for _ in range(width)]
                for _ in range(rng.randint(1, 6))]
        rows = [r for r in rows if r != [""] or quote]
        if not rows:
            continue
        lines = [sep.join(written(c, sep, quote, escape, doublequote) for c in r) for r in rows]
        ends = [rng.choice(["\n", "\r\n", "\r", "\n\n", "\r\n\r\n"]) for _ in lines]
        text = "".join(line + end for line, end in zip(lines, ends))
        if rng.random() < 0.3:
            text = text.rstrip("\r\n")
        expected = python_rows(text, sep, quote, escape, doublequote, trim)
        options = kvr_options(sep, quote, escape, doublequote, trim)
        assert kvr_rows(k, options, text) == expected, repr(text)


def test_record_boundaries(k):
    cases = [
        ('"a""b",c\r\nd,e', [['a"b', "c"], ["d", "e"]]),
        ('"ab"cd,e', [["abcd", "e"]]),
        ('x,"unclosed\nrest,of', [["x", "unclosed\nrest,of"]]),
        ("a\r\rb\n\nc", [["a"], ["b"], ["c"]]),
        ('""\n', [[""]]),
        ("a,\n", [["a", ""]]),
        ('"q\r\nr",s', [["q\r\nr", "s"]]),
    ]
    for text, rows in cases:
        assert kvr_rows(k, '["header":0]', text) == rows, repr(text)
    assert kvr_rows(k, '["header":0 "quotechar":""]', '"a",b"') == [['"a"', 'b"']]
    assert kvr_rows(k, '["header":0 "trim":1]', '  "a" , b \t') == [['"a"', "b"]]
    assert k.run('["trim":1] •csv t', t=" x , y \n 1 , z ") == {"x": [1], "y": ["z"]}


def test_long_fields_end_where_python_ends_them(k):
    # Unquoted fields are looked through 64 bytes at a time: fields of every
    # length up to past two windows, ending at every place in one, beside
    # quoted ones with doubled quotes and under each line end.
    rng = random.Random(5)
    for end in ["\n", "\r\n", "\r"]:
        for sep in [",", "\t"]:
            rows = []
            for n in range(0, 141):
                cell = "".join(rng.choice("abé xyz") for _ in range(n))
                rows.append([cell, '"q""' + cell + '"', cell[::-1] + "é"])
            text = end.join(sep.join(r) for r in rows) + end
            expected = python_rows(text, sep, '"', None, True, False)
            assert kvr_rows(k, kvr_options(sep, '"', None, True, False), text) == expected, (repr(end), repr(sep))


def test_float_columns_and_what_ends_them(k):
    # A column read as floats straight into its store, and the same column
    # once a cell that is no float turns up: early, late or last.
    floats = ["1.5", "-0.0", "2.2250738585072014e-308", "1e-400", "1.7976931348623157e308", "0.1", "5.", ".5"]
    values = [1.5, -0.0, 2.2250738585072014e-308, 0.0, 1.7976931348623157e308, 0.1, 5.0, 0.5]
    got = k.run("•csv t", t="a\n" + "\n".join(floats))["a"]
    assert got == values and all(type(x) is float for x in got)
    assert math.copysign(1, got[1]) == -1
    assert k.run("•storage (•csv t).a", t="a\n" + "\n".join(floats)) == "float"
    for at in [0, 1, len(floats)]:
        def column(cell, options=""):
            cells = floats[:at] + [cell] + floats[at:]
            return k.run(f"{options}•csv t", t="a,b\n" + "\n".join(c + ",x" for c in cells))
        got = column("3")["a"]
        assert got == values[:at] + [3.0] + values[at:] and all(type(x) is float for x in got), at
        got = column("")["a"]
        assert math.isnan(got[at]) and got[:at] + got[at + 1:] == values, at
        assert column("NA", '["missing":"NA" "fill":7] ')["a"] == values[:at] + [7.0] + values[at:], at
        assert column("x")["a"] == floats[:at] + ["x"] + floats[at:], at
        big = column("99999999999999999999")["a"]
        assert big == values[:at] + [99999999999999999999] + values[at:] and type(big[at]) is int, at
        assert column("x", '["numeric_columns":"a"] ') == (
            "ERROR", "DOMAIN", f'CSV row {at + 2}, column 1: invalid number "x"'), at
    got = k.run("•csv t", t="a\ninf\n-inf\nnan")["a"]
    assert got[:2] == [math.inf, -math.inf] and math.isnan(got[2])


def test_short_decimals_read_as_their_nearest_float(k):
    # Digits, a point and digits are read in one pass while they fit 53 bits:
    # every length of both sides, signs, and the edges of that road.
    rng = random.Random(11)
    cells = ["9007199254740.992", "9007199254740.993", "900719925474099.3", "0.9007199254740993",
             "-0.000", "+.25", "12345678901234567.", ".00000000000000000001", "0.0000000000000000000001",
             "1." + "0" * 15, "4.35", "0.3", "2.675", "1.005"]
    for _ in range(3000):
        whole, frac = rng.randint(0, 12), rng.randint(0, 12)
        if whole + frac == 0:
            continue
        digits = "".join(rng.choice("0123456789") for _ in range(whole + frac))
        cells.append(rng.choice(["", "-", "+"]) + digits[:whole] + "." + digits[whole:])
    got = k.run("•csv t", t="a\n" + "\n".join(cells))["a"]
    assert len(got) == len(cells)
    for cell, x in zip(cells, got):
        assert type(x) is float and x == float(cell) and math.copysign(1, x) == math.copysign(1, float(cell)), cell


def test_columns_are_typed_once(k):
    assert k.run("•csv t", t="a,b\n1,x\n2,3") == {"a": [1, 2], "b": ["x", "3"]}
    got = k.run("•csv t", t="a,b\n1,\n2,3")
    assert got["a"] == [1, 2] and math.isnan(got["b"][0]) and got["b"][1] == 3
    assert isinstance(got["b"][1], int)
    got = k.run("•csv t", t="a,b\n1.5,1\n,2")
    assert got["a"][0] == 1.5 and math.isnan(got["a"][1])
    assert k.run('["fill":0] •csv t', t="a,b\n1,\n,2") == {"a": [1, 0], "b": [0, 2]}
    na = k.run('["missing":"NA" "fill":¯1] •csv t', t="a,b\nNA,1\n2,")
    assert na == {"a": [-1, 2], "b": [1, -1]}
    assert k.run('["missing":("NA" "-")] •csv t', t="a\nNA\n-\n") == {"a": ["", ""]}
    assert k.run("•csv t", t="a,b\n,\n,") == {"a": ["", ""], "b": ["", ""]}
    assert k.run('["numeric_columns":"a" "fill":7] •csv t', t="a,b\n,\n,") == {"a": [7, 7], "b": ["", ""]}


@pytest.mark.parametrize("source, fill", [("1r3", (1, 3)), ("(1ₓ+2ₓ*100ₓ)÷3ₓ", (1 + 2**100, 3))])
def test_rational_fill_is_copied_whole(k, source, fill):
    text = "a,b,c\n1,,x\n,2,\n,,\n"
    rows = list(csv.reader(io.StringIO(text)))
    want = {}
    for j, name in enumerate(rows[0]):
        cells = [r[j] for r in rows[1:]]
        numeric = any(c and c.isdigit() for c in cells)
        want[name] = [(int(c) if c else fill) if numeric else c for c in cells]
    for _ in range(3):
        assert k.run(f'["fill":{source}] •csv t', t=text) == want
    # Written back under the same fill, the filled cells are empty again.
    assert k.run(f'["fill":{source}] •csv⁻¹ ["fill":{source}] •csv t', t=text) == text

def test_numbers(k):
    cases = [
        ("99999999999999999999", 99999999999999999999),
        ("-9223372036854775808", -9223372036854775808),
        ("9223372036854775807", 9223372036854775807),
        ("9223372036854775808", 9223372036854775808),
        ("999999999999999999", 999999999999999999),
        ("-999999999999999999", -999999999999999999),
        ("-0", 0),
        ("007", 7),
        ("12a", "12a"),
        ("-", "-"),
        ("1e5", 100000.0),
        ("+12", 12),
        ("inf", math.inf),
        ("-Infinity", -math.inf),
        ("1e400", "1e400"),
        ("1e-400", 0.0),
        ("--5", "--5"),
        ("+-5", "+-5"),
        ("5.", 5.0),
        (".5", 0.5),
        ("0x10", "0x10"),
        ("nan(1)", "nan(1)"),
        (" 5", " 5"),
        ("1_000", "1_000"),
    ]
    for cell, value in cases:
        got = k.run('["header":0] •csv t', t=cell)[0][0]
        assert got == value and type(got) is type(value), cell
    nan = k.run('["header":0] •csv t', t="NaN")[0][0]
    assert math.isnan(nan)


def test_thousands_and_decimal(k):
    thousands = '["header":0 "thousands":","]'
    assert k.run(f"{thousands} •csv t", t='"1,234"\n"+1,234.5"\n"12,345,678"') == [[1234, 1234.5, 12345678]]
    for cell in ["12,34", "1,2345", "1,234.5,6", ",123"]:
        assert k.run(f"{thousands} •csv t", t=f'"{cell}"\nx')[0][0] == cell, cell
    decimal = '["header":0 "decimal":","]'
    assert k.run(f"{decimal} •csv t", t='"1,5"\n2') == [[1.5, 2]]
    assert k.run(f"{decimal} •csv t", t='1.5\n2')[0][0] == "1.5"
    both = '["header":0 "decimal":"," "thousands":"."]'
    assert k.run(f"{both} •csv t", t='"1.234,5"\n7') == [[1234.5, 7]]
    assert k.run('["header":0 "thousands":"’"] •csv t', t="1’000\n2") == [[1000, 2]]


def test_selectors(k):
    t = "a,b,c\n1,2,3"
    assert k.run('["text_columns":"b"] •csv t', t=t) == {"a": [1], "b": ["2"], "c": [3]}
    assert k.run('["text_columns":¯1] •csv t', t=t) == {"a": [1], "b": [2], "c": ["3"]}
    assert k.run('["text_columns":(0 "c")] •csv t', t=t) == {"a": ["1"], "b": [2], "c": ["3"]}
    assert k.run('["text_columns":(0 0)] •csv t', t=t)["a"] == ["1"]
    assert k.run('["header":0 "text_columns":1] •csv t', t=t) == [["a", "1"], ["b", "2"], ["c", "3"]]


def test_messages(k):
    x = "x"
    cases = [
        ("•csv 5", "DOMAIN", "expected text"),
        ('["sep":","] •csv t', "DOMAIN", "unknown •csv option: sep"),
        ('["separator":""] •csv t', "DOMAIN", "CSV needs a separator"),
        ('["separator":"::"] •csv t', "LENGTH", "CSV separator needs one character or ''"),
        ('["quotechar":"ab"] •csv t', "LENGTH", "CSV quotechar needs one character or ''"),
        ('["separator":"é"] •csv t', "DOMAIN", "CSV separator, quote and escape must be non-newline ASCII characters"),
        ('["escapechar":nl] •csv t', "DOMAIN", "CSV separator, quote and escape must be non-newline ASCII characters"),
        ('["quotechar":","] •csv t', "DOMAIN", "CSV separator, quote and escape must differ"),
        ('["quotechar":"" "escapechar":","] •csv t', "DOMAIN", "CSV separator, quote and escape must differ"),
        ('["decimal":";"] •csv t', "DOMAIN", "CSV decimal must be '.' or ','"),
        ('["decimal":""] •csv t', "DOMAIN", "CSV decimal must be '.' or ','"),
        ('["thousands":"."] •csv t', "DOMAIN", "invalid CSV thousands separator"),
        ('["thousands":"e"] •csv t', "DOMAIN", "invalid CSV thousands separator"),
        ('["decimal":"," "thousands":","] •csv t', "DOMAIN", "invalid CSV thousands separator"),
        ('["trim":"x"] •csv t', "DOMAIN", "•csv trim must be Boolean"),
        ('["trim":2] •csv t', "DOMAIN", "expected a Boolean"),
        ('["fill":"x"] •csv t', "DOMAIN", "•csv fill must be a real number"),
        ('["missing":5] •csv t', "DOMAIN", "expected text"),
        ('["text_columns":(2 2⍴0)] •csv t', "RANK", "CSV column selectors must be a vector"),
        ('["text_columns":"z"] •csv t', "INDEX", "unknown CSV column"),
        ('["text_columns":3] •csv t', "INDEX", "unknown CSV column"),
        ('["text_columns":¯4] •csv t', "INDEX", "unknown CSV column"),
        ('["text_columns":0.5] •csv t', "INDEX", "unknown CSV column"),
        ('["header":0 "text_columns":"b"] •csv t', "INDEX", "unknown CSV column"),
        ('["text_columns":"a" "numeric_columns":0] •csv t', "DOMAIN", "CSV column selected as both text and numeric"),
    ]
    for code, kind, message in cases:
        assert k.run(code, t="a,b,c\n1,2,3", nl="\n") == ("ERROR", kind, message), code
    assert k.run('["numeric_columns":"b"] •csv t', t="a,b\n1,2\n3,x") == (
        "ERROR", "DOMAIN", 'CSV row 3, column 2: invalid number "x"')
    assert k.run('["numeric_columns":0 "header":0] •csv t', t='"a\t\\""') == (
        "ERROR", "DOMAIN", 'CSV row 1, column 1: invalid number "a\\t\\\\\\""')
    assert k.run("•csv t", t="a,a\n1,2") == ("ERROR", "DOMAIN", "CSV headers must be unique")
    assert k.run("•csv t", t="a,b\n1,2\n\n3,4,5") == (
        "ERROR", "LENGTH",
        "CSV CSV error: record 2 (line: 4, byte: 9): found record with 3 fields, but the previous record has 2 fields")
    assert k.run("•csv t", t='h\n"1\n2"\n3,4') == (
        "ERROR", "LENGTH",
        "CSV CSV error: record 2 (line: 4, byte: 8): found record with 2 fields, but the previous record has 1 fields")


def test_empty_inputs(k):
    for options in ['""', '["header":0]']:
        empty = k.raw(f"{options} •csv t", t="").parts()
        assert empty["shape"] == [0] and py(empty["prototype"]) == ""
    assert k.run("•csv t", t="a,b\n") == {"a": [], "b": []}


def test_written_texts(k):
    cases = [
        ('•csv⁻¹ ["a":(1ₓ 2ₓ) "b":("x" "y")]', "a,b\n1,x\n2,y\n"),
        ('•csv⁻¹ (1ₓ 2ₓ) ("x" "y")', "1,x\n2,y\n"),
        ("•csv⁻¹ ,⊂3 2.5", "3.0\n2.5\n"),
        ('["decimal":","] •csv⁻¹ ,⊂3 2.5', '"3,0"\n"2,5"\n'),
        ("•csv⁻¹ ,⊂ (1 ¯0.0 1e21), (0÷0), (÷0), -÷0", '1.0\n-0.0\n1000000000000000000000.0\n""\ninf\n-inf\n'),
        ("•csv⁻¹ (1 (0÷0)) (2 3)", "1.0,2.0\n,3.0\n"),
        ('["fill":0] •csv⁻¹ (0ₓ 0 1ₓ) (1 2 3)', ",1.0\n,2.0\n1,3.0\n"),
        ("•csv⁻¹ ,⊂0ₓ 0", "0\n0.0\n"),
        ('["thousands":","] •csv⁻¹ ,⊂1234567ₓ ¯1234ₓ 123ₓ', '"1,234,567"\n"-1,234"\n123\n'),
        ('["thousands":"." "decimal":","] •csv⁻¹ ,⊂,1234.5', '"1.234,5"\n'),
        ('["lineending":crlf] •csv⁻¹ ,⊂1ₓ 2ₓ', "1\r\n2\r\n"),
        ('["forcequotes":2] •csv⁻¹ (1ₓ 2ₓ) ("x" "y")', '"1","x"\n"2","y"\n'),
        ('•csv⁻¹ ,⊂"" "a,b" "q""r" "l\nm"', '""\n"a,b"\n"q""r"\n"l\nm"\n'),
        ('["doublequote":0 "escapechar":"\\"] •csv⁻¹ ,⊂"q""r" "b\\s"', '"q\\"r"\n"b\\\\s"\n'),
        ('["trim":1] •csv⁻¹ ["  k ":(,⊂"  x  ")]', "  k \nx\n"),
        ("•csv⁻¹ ⍬", ""),
        ('•csv⁻¹ ,⊂,123456789012345678901234567890ₓ', "123456789012345678901234567890\n"),
    ]
    for code, written in cases:
        assert k.run(code, crlf="\r\n") == written, code


def test_floats_are_their_shortest_digits_written_out(k):
    xs = random_floats(random.Random(2131), 3000)
    expected = "".join((t if "." in t else t + ".0") + "\n" for t in map(positional, xs))
    assert k.run("•csv⁻¹ ,⊂x", x=float_vector(xs)) == expected
    assert k.run("•csv⁻¹ ,⊂1e23 ¯2.2e16 123456789012345678 5e¯324") == (
        "100000000000000000000000.0\n-22000000000000000.0\n123456789012345680.0\n0." + "0" * 323 + "5\n")


NOT_A_CELL = "CSV cells must be real floats, integers or strings"


def test_write_errors(k):
    cases = [
        ('["header":1] •csv⁻¹ (1ₓ 2ₓ) ("x" "y")', "DOMAIN", "CSV headers require a key for every column"),
        ("•csv⁻¹ ,⊂,1ₓ÷2ₓ", "DOMAIN", NOT_A_CELL),
        ('•csv⁻¹ ["a":(,1r2)]', "DOMAIN", NOT_A_CELL),
        ("•csv⁻¹ ,⊂ 0j1 1", "DOMAIN", NOT_A_CELL),
        ("•csv⁻¹ ,⊂ (1 2) 3", "DOMAIN", NOT_A_CELL),
        ("•csv⁻¹ (1 2) (3 (1ₓ÷2ₓ))", "DOMAIN", NOT_A_CELL),  # a later row and column: no place in the message
        ('•csv⁻¹ (1 2) (:["b":1 "f":+])', "DOMAIN", NOT_A_CELL),
        ("•csv⁻¹ (1 2) (2 2⍴1)", "RANK", "CSV columns must be vectors"),
        ("•csv⁻¹ (1 2) 3", "RANK", "CSV columns must be vectors"),
        ("•csv⁻¹ 2 2⍴⊂1 2", "RANK", "CSV export expects a vector of column vectors"),
        ("•csv⁻¹ (1 2) (1 2 3)", "LENGTH", "CSV columns must have equal lengths"),
        ('["lineending":"CRLF"] •csv⁻¹ ,⊂1 2', "DOMAIN", "CSV lineending must be LF or CRLF"),
        ('["forcequotes":1] •csv⁻¹ ,⊂1 2', "DOMAIN", "CSV forcequotes is 0 (as needed) or 2 (all fields)"),
        ('["forcequotes":2 "quotechar":""] •csv⁻¹ ,⊂1 2', "DOMAIN", "CSV forcequotes needs quotechar"),
        ('["quotechar":""] •csv⁻¹ ,⊂"a,b" "c"', "DOMAIN", "CSV field requires quoting"),
        ('["quotechar":""] •csv⁻¹ ,⊂"" "c"', "DOMAIN", "CSV field requires quoting"),
        ('["doublequote":0] •csv⁻¹ ,⊂"a""b" "c"', "DOMAIN", "CSV quote requires doublequote or escapechar"),
        ('["missing":"x"] •csv⁻¹ ,⊂1 2', "DOMAIN", "unknown •csv⁻¹ option: missing"),
    ]
    for code, kind, message in cases:
        assert k.run(code) == ("ERROR", kind, message), code


@pytest.mark.parametrize("dialect", list(dialects()))
def test_written_tables_read_back(k, dialect):
    sep, quote, escape, doublequote = dialect
    rng = random.Random(str(dialect))
    alphabet = [c for c in "ab é,;|\"'\\\t\r\n" if quote or c not in "\r\n" + sep]
    if not doublequote and not escape:
        alphabet = [c for c in alphabet if c != quote]
    options = kvr_options(sep, quote, escape, doublequote, False, header=1)
    for _ in range(10):
        rows = rng.randint(1, 5)
        texts = ["x" + "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 5))) for _ in range(rows)]
        numbers = [float(rng.choice([rng.randint(-10**6, 10**6), rng.random() * 1e6])) for _ in range(rows)]
        written = k.run(f'{options} •csv⁻¹ ["t":t "n":n]', t=texts, n=numbers)
        assert not isinstance(written, tuple), written
        read = python_rows(written, sep, quote, escape, doublequote, False)
        assert read[0] == ["t", "n"], written
        assert [r[0] for r in read[1:]] == texts and [float(r[1]) for r in read[1:]] == numbers, written
        assert k.run(f"{options} •csv t", t=written) == {"t": texts, "n": numbers}, written


# Cells with what they read as: an integer (Python int), a float, or None
# for no number; "" and NA are the missing cells of the model below.
CELLS = {
    "0": 0, "255": 255, "256": 256, "-1": -1, "-32769": -32769, "2147483648": 2147483648,
    "9223372036854775807": 2**63 - 1, "-9223372036854775808": -(2**63), "9223372036854775806": 2**63 - 2,
    "9007199254740993": 2**53 + 1, "99999999999999999999": 99999999999999999999, '"7"': 7,
    "1.5": 1.5, "-0.0": -0.0, "2.5e-3": 2.5e-3, "inf": math.inf, "nan": math.nan,
    "x": None, '"a""b"': None, "1.2.3": None, "": None, "NA": None,
}
SENTINELS = {2**63 - 1, -(2**63), 2**63 - 2, -(2**63) + 1}
# Fills as KVR source and as the model's value.
FILLS = [(None, math.nan), ("0ₓ", 0), ("¯1ₓ", -1), ("0", 0.0), ("0.5", 0.5), ("(÷0)", math.inf), ("1r3", None),
         ("(1=1)", True)]


def cell_text(cell):
    return cell[1:-1].replace('""', '"') if cell.startswith('"') else cell


def float_exact(v):
    if v is None:  # the fill one third
        return False
    if isinstance(v, (bool, float)):
        return True
    if -(2**63) <= v < 2**63:
        return float(v) < 2**63 and int(float(v)) == v
    return v.bit_length() <= 1024 and int(float(v)) == v


def storage_class(v):
    if v is None or isinstance(v, bool):
        return "none" if v is None else "boolean"
    if isinstance(v, float):
        return "float" if math.isfinite(v) else "nonfinite"
    return "int" if -(2**63) <= v < 2**63 else "none"


def joined(classes):
    """The store the items road picks, by the join of its items' classes."""
    c = classes[0]
    for d in classes[1:]:
        if "none" in (c, d):
            c = "none"
        elif c == d:
            pass
        elif "boolean" in (c, d):
            c = "none"
        elif {c, d} <= {"int", "sentinel", "nonfinite"}:
            c = "sentinel"
        elif c in ("int", "sentinel") or d in ("int", "sentinel"):
            c = "none"
        else:
            c = "float"
    return c


def model_column(cells, forced_text, forced_numeric, fill, row_base):
    """The column and its store as the typing rules make it, or the error message."""
    missing = [c in ("", "NA") for c in cells]
    if not cells:
        return [], None
    if forced_text:
        return [("" if m else cell_text(c)) for c, m in zip(cells, missing)], "mixed"
    parsed = [None if m else CELLS[c] for c, m in zip(cells, missing)]
    bad = [i for i, (p, m) in enumerate(zip(parsed, missing)) if p is None and not m]
    numeric = forced_numeric or (any(p is not None for p in parsed) and not bad)
    if not numeric:
        return [("" if m else cell_text(c)) for c, m in zip(cells, missing)], "mixed"
    if bad:
        shown = cell_text(cells[bad[0]]).replace("\\", "\\\\").replace('"', '\\"')
        return f'CSV row {bad[0] + row_base}, column COL: invalid number "{shown}"'
    items = [fill if p is None else p for p in parsed]
    unflagged_finite = any(isinstance(p, float) and math.isfinite(p) for p in parsed if p is not None)
    if unflagged_finite and all(float_exact(v) for v in items):
        return [float(v) for v in items], "float"
    store = joined([storage_class(v) for v in items])
    if store == "sentinel" and any(isinstance(v, int) and not isinstance(v, bool) and v in SENTINELS for v in items):
        store = "none"
    return items, {"int": "integer", "sentinel": "integer", "float": "float", "nonfinite": "float",
                   "boolean": "boolean", "none": "mixed"}[store]


def same_cells(got, want):
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    if want is None:  # the fill one third
        return got == (1, 3)
    if isinstance(want, bool):
        return got == want
    return got == want and type(got) is type(want) and (not isinstance(want, float) or
                                                         math.copysign(1, got) == math.copysign(1, want))


# Cells a column of each flavour draws from: the typed roads, the cells that
# change a column's kind, and those that send it to the items road.
FLAVOURS = [
    ["0", "255", "256", "-1", "-32769", "2147483648", '"7"'],
    ["1.5", "-0.0", "2.5e-3", "inf", "nan"],
    ["0", "-1", "1.5", "inf", "9007199254740993"],
    ["255", "", "NA", "9223372036854775807", "-9223372036854775808", "9223372036854775806"],
    ["1.5", "", "nan", "99999999999999999999"],
    ["0", "1.5", "", "x", '"a""b"', "1.2.3"],
    ["", "NA"],
]


def test_columns_typed_as_read_agree_with_the_typing_rules(k):
    rng = random.Random(17)
    for case in range(120):
        width = rng.randint(1, 4)
        # The long tables are read past the guess of their length.
        rows = rng.choice([0, 1, 3, 12, 40, 40, 2000])
        flavours = [rng.choice(FLAVOURS) for _ in range(width)]
        columns = [[rng.choice(f) for _ in range(rows)] for f in flavours]
        # A kind that changes late: a numeric run, then a cell of another kind.
        for col in columns:
            if rows > 3 and rng.random() < 0.3:
                col[-rng.randint(1, 3)] = rng.choice(["x", "1.5", "99999999999999999999", "nan", "NA"])
        if width == 1:  # an empty line is no record
            columns = [["NA" if c == "" else c for c in col] for col in columns]
        source, fill = rng.choice(FILLS)
        forced = [rng.choice([None, None, "text", "numeric"]) for _ in range(width)]
        options = ['"missing":"NA"'] + ([f'"fill":{source}'] if source else [])
        for kind in ("text", "numeric"):
            chosen = [str(j) for j in range(width) if forced[j] == kind]
            if chosen:
                options.append(f'"{kind}_columns":(,{" ".join(chosen)})')
        text = ",".join(f"c{j}" for j in range(width)) + "\n" + "".join(
            ",".join(col[i] for col in columns) + "\n" for i in range(rows))
        code = f"[{' '.join(options)}] •csv t"
        got = k.run(code, t=text)
        stores = k.run(f"•storage¨ {code}", t=text)
        expected, error = {}, None
        for j, col in enumerate(columns):
            m = model_column(col, forced[j] == "text", forced[j] == "numeric", fill, 2)
            if isinstance(m, str):
                error = error or m.replace("COL", str(j + 1))
                continue
            expected[f"c{j}"] = m
        if error:
            assert got == ("ERROR", "DOMAIN", error), (case, text, code)
            continue
        assert isinstance(got, dict), (case, text, code, got)
        for name, (values, store) in expected.items():
            assert len(got[name]) == len(values) and all(map(same_cells, got[name], values)), (case, name, text, code)
            if store:
                assert stores[name] == store, (case, name, text, code)


def test_many_texts_repeated_and_distinct(k):
    # Texts met again after the table of those seen has grown many times,
    # beside texts that changed in reading (doubled quotes) and missing cells;
    # the second column holds numbers until a text turns up late, the third
    # a number beyond 64 bits before its texts.
    rng = random.Random(3)
    pool = [f"t{i}" for i in range(1500)] + ['a"b', "é€𝄞", '"q", r'] + [""] * 20
    cells = [rng.choice(pool) for _ in range(6000)]
    late = [str(i) for i in range(5999)] + ['x"']
    wide = ["99999999999999999999"] + [rng.choice(["1", "zé", ""]) for _ in range(5999)]
    quoted = lambda c: '"' + c.replace('"', '""') + '"' if '"' in c or "," in c else c
    text = "a,b,c\n" + "".join(f"{quoted(c)},{quoted(n)},{w}\n" for c, n, w in zip(cells, late, wide))
    rows = list(csv.reader(io.StringIO(text, newline="")))[1:]
    got = k.run("•csv t", t=text)
    assert got["a"] == [r[0] for r in rows]
    assert got["b"] == [r[1] for r in rows] and got["b"][-1] == 'x"'
    assert got["c"] == [r[2] for r in rows]


def test_texts_differing_in_one_byte_stay_apart(k):
    # Of every length to past two words, texts that differ in one byte only,
    # at each place, repeated out of order: none may take another's vector.
    texts = []
    for n in range(1, 41):
        base = "a" * n
        texts.append(base)
        texts += [base[:i] + "b" + base[i + 1:] for i in range(n)]
    rng = random.Random(5)
    cells = texts + [rng.choice(texts) for _ in range(3000)]
    got = k.run("•csv t", t="a\n" + "".join(c + "\n" for c in cells))
    assert got["a"] == cells


def test_read_text_columns_act_as_lists_of_texts(k):
    # A column of texts is made into vectors the first time it is read, by
    # whichever road; changed in place or shared, it stays a list of texts.
    words = ["x", "yé", "x", "", "zz"] * 3
    text = "a,b\n" + "".join(f"{w},{i}\n" for i, w in enumerate(words))
    k.run("r←•csv t ⋄ 0", t=text)
    assert k.run("≢r.a") == len(words)
    assert k.run('r.a⍳"zz" "x" "q"') == [4, 0, 15]
    assert k.run("{≢⍵}⌸r.a") == [6, 3, 3, 3]
    assert k.run('s←r.a ⋄ s.[1]←"w" ⋄ s') == ["x", "w"] + words[2:]
    assert k.run("r.a") == words
    assert k.run('r.a.[0]←"v" ⋄ r.a') == ["v"] + words[1:]
    assert k.run("(•csv t).a,r.a") == words + ["v"] + words[1:]


def test_long_text_columns_built_on_helper_threads(k):
    # Over a million rows: texts of a few hundred, missing cells and quoted
    # ones among them; mostly distinct texts beside texts that count as missing.
    rng = random.Random(4)
    size = 1_100_000
    pool = [f"t{i}" for i in range(300)] + ['a"b', "é€𝄞"] + [""] * 5
    cells = [rng.choice(pool) for _ in range(size)]
    distinct = [f"u{rng.randrange(4 * size)}" if rng.random() < 0.98 else "NA" for _ in range(size)]
    quoted = lambda c: '"' + c.replace('"', '""') + '"' if '"' in c else c
    text = "a,b\n" + "".join(f"{quoted(c)},{u}\n" for c, u in zip(cells, distinct))
    k.run('r←["missing":"NA"] •csv t ⋄ 0', t=text)
    # The rows of both ends and many between: reading every row back would
    # take the value protocol longer than the table's reading.
    at = sorted(set(range(2000)) | set(range(size - 2000, size)) | set(rng.sample(range(size), 30000)))
    rows = " ".join(map(str, at))
    assert k.run(f"(⊂{rows})⌷r.a") == [cells[i] for i in at]
    assert k.run(f"(⊂{rows})⌷r.b") == ["" if distinct[i] == "NA" else distinct[i] for i in at]
    assert k.run("≢¨r") == {"a": size, "b": size}


def test_text_columns_counted_where_they_lie(k, tmp_path):
    # ≢¨ of a text column counts its texts from their bytes, in every spelling, before its items are made
    # and after; empty cells, quoted commas and characters of two to four bytes among them, in many parts.
    rng = random.Random(8)
    words = ["", "a", "é", "日本", "😀x", "x,y", "longer words here"]
    cells = [rng.choice(words) + str(rng.randrange(100)) * rng.randrange(2) for _ in range(300_000)]
    path = tmp_path / "t.csv"
    path.write_text("t,n\n" + "".join(f'"{c}",{i}\n' for i, c in enumerate(cells)), encoding="utf-8")
    assert k.run(f'r←•csv ["binary":1] •nget "{path}" ⋄ c←≢¨r.t ⋄ (+/c) (⌈/c) (≢c)') == [
        sum(map(len, cells)), max(map(len, cells)), len(cells)]
    assert k.run("c≡{≢⍵}¨r.t") == 1
    assert k.run("c≡(≢⊢)¨r.t") == 1
    assert k.run("n←≢¨¨r ⋄ (n.t≡c) (n.n≡(≢r.n)⍴1)") == [1, 1]
    assert k.run("(≢0⊃r.t) (c≡≢¨r.t) (c≡(≢⊢)¨r.t)") == [len(cells[0]), 1, 1]
    assert k.run("(⊂0 1 2 299999)⌷r.t") == [cells[i] for i in (0, 1, 2, 299999)]
    # Other lists, nested and shaped, count as any function would count them.
    assert k.run('x←(1 2 3) "ab" (2 3⍴0) 5 (⊂⍬) ⋄ ((≢¨x)≡(≢⊢)¨x) ((≢¨2 2⍴x)≡(≢⊢)¨2 2⍴x) ((≢¨⊂"abc")≡(≢⊢)¨⊂"abc") (≢¨1.5 2)') == [
        1, 1, 1, [1, 1]]
    assert k.run("≢¨r") == {"t": len(cells), "n": len(cells)}


def test_bytes_given_up_or_held_read_alike(k, tmp_path):
    # A file's bytes read as a temporary, or held by a name, a dfn's argument
    # or a second reference, are read alike and stay whole, whichever way the
    # call is reached.
    rng = random.Random(6)
    path = tmp_path / "t.csv"
    path.write_text("i,t\n" + "".join(f"{i},w{rng.randrange(10**6)}\n" for i in range(500_000)))
    assert path.stat().st_size > 4 << 20
    k.run(f'b←["binary":1] •nget "{path}" ⋄ r←•csv b ⋄ 0')
    for code in (f'•csv ["binary":1] •nget "{path}"', "•csv b", "{•csv ⍵} b", "•csv ⊢b", "⊃•csv¨⊂b", "(•csv b)",
                 "•csv {⍵} b", "•csv ⍬,b"):
        assert k.run(f"r≡{code}") == 1, code
        assert k.run(f'b≡(["binary":1] •nget "{path}")') == 1, code
    assert k.run("≢¨r") == {"i": 500_000, "t": 500_000}


def test_bytes_are_read_as_utf8(k, tmp_path):
    text = 'a,b\n1,é\n2.5,"x""y"\n'
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode())
    assert k.run(f'•csv ["binary":1] •nget "{path}"') == k.run("•csv t", t=text) == {"a": [1, 2.5], "b": ["é", 'x"y']}
    path.write_bytes(b"a\n\xc3\n")
    assert k.run(f'•csv ["binary":1] •nget "{path}"') == ("ERROR", "DOMAIN", "CSV invalid UTF-8 sequence at byte 2")
    # Bytes are numbers in any store (these are floats); a number that is no byte is refused.
    assert k.run("•csv 97 10 49 10") == {"a": [1]}
    assert k.run("•csv 97 10 256") == ("ERROR", "DOMAIN", "bytes must be integral numbers in 0..255")


# Helper threads come from the cores the process may use, not the machine's: under a mask of one
# core none start, under two at most two. Threads are counted while a long table is read.
AFFINITY_PROBE = """
import os, sys, threading
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])
from kavrel import _core
s = _core._Session()
s.eval(code='t←3e7⍴"1,abc,2.5",•ucs 10 ⋄ 0', echo=False)
before = len(os.listdir("/proc/self/task")) + 1  # the counting thread
most, reading = before, True
def count():
    global most
    while reading:
        most = max(most, len(os.listdir("/proc/self/task")))
counter = threading.Thread(target=count)
counter.start()
assert s.eval(code='≢•csv t', echo=False)["error"] is None
reading = False
counter.join()
print(most - before)
"""


@pytest.mark.parametrize("cores", [1, 2])
def test_helper_threads_are_as_many_as_the_usable_cores(malloc_python, cores):
    import os
    if len(os.sched_getaffinity(0)) < cores:
        pytest.skip(f"fewer than {cores} cores usable here")
    status, out, err = malloc_python(AFFINITY_PROBE.replace("sys.argv[1]", str(cores)))
    assert (status, err) == (0, "")
    assert int(out) <= (0 if cores == 1 else cores)


def test_a_leading_byte_order_mark_is_no_part_of_the_first_field(k, tmp_path):
    # As spreadsheet programs save a file: the mark before the header, before
    # a record of data, before a quoted field, in a byte vector, and a width
    # error counted from the start of the file; anywhere else it is data.
    bom = "\ufeff"
    cases = [
        ("", bom + "a,b\n1,x", {"a": [1], "b": ["x"]}),
        ('["header":0]', bom + "1,2\n3,4", [[1, 3], [2, 4]]),
        ("", bom + '"a,b",c\n1,2', {"a,b": [1], "c": [2]}),
        ("", "a,b\n" + bom + "1," + bom + "x", {"a": [bom + "1"], "b": [bom + "x"]}),
        ("", bom + bom + "a\n1", {bom + "a": [1]}),
        ("", bom, []),
    ]
    for options, text, value in cases:
        assert k.run(f"{options} •csv t", t=text) == value, repr(text)
    path = tmp_path / "bom.csv"
    path.write_bytes(b"\xef\xbb\xbfa,b\n1,2\n3\n")
    assert k.run(f'•csv ["binary":1] •nget "{path}"') == (
        "ERROR", "LENGTH",
        "CSV CSV error: record 2 (line: 3, byte: 11): found record with 1 fields, but the previous record has 2 fields")
    path.write_bytes(b"\xef\xbb\xbfa,b\n1,2\n")
    assert k.run(f't←•csv ["binary":1] •nget "{path}" ⋄ t.a') == [1]


def test_written_text_too_large_fails_at_once(k):
    # Columns share their texts: one long text in every row, beside numbers
    # or under a header.
    too_large = ("ERROR", "LIMIT", "CSV table is too large")
    assert k.run('≢•csv⁻¹ (1e5⍴⊂1e4⍴"a") (⍳1e5)') == too_large
    assert k.run('≢•csv⁻¹ ["a":1e5⍴⊂1e4⍴"é"]') == too_large


def test_rows_taken_from_a_read_column_are_its_texts(k, tmp_path):
    # Taking, dropping, rotating and selecting rows of a text column read
    # from a table gives the texts its items would give, made or not: over
    # the reader's chunks, past either end (the first text's prototype, or
    # the empty text when that one is empty), repeated and reversed.
    rng = random.Random(8)
    path = tmp_path / "t.csv"
    for first in ["abc", ""]:
        rows = [first] + [rng.choice(["x", "yé", "", "zz"]) + str(i % 9) for i in range(300_000)]
        path.write_text("a,b\n" + "".join(f"{r},{i}\n" for i, r in enumerate(rows)))
        codes = ["1↑c", "¯3↑c", "3↑5↓c", "¯3↑(2+≢c)↑c", "3↑(¯2-≢c)↑c", "5↑⌽c", "c[0 299999 1 1 150000]",
                 "(⊂3 1 4)⌷c", "4↑2⌽c", "≢10↓c", "0↑c", "2↑¯7↑c"]
        k.run(f'b←["binary":1] •nget "{path}" ⋄ m←(•csv b).a ⋄ n←≢¨m')
        for code in codes:
            assert k.run(f"c←(•csv b).a ⋄ {code}") == k.run(f"c←m ⋄ {code}"), (first, code)
        assert k.run("c←(•csv b).a ⋄ ¯2↑3↑c") == rows[1:3]
        assert k.run("c←(•csv b).a ⋄ 2↑¯1↑c") == [rows[-1], " " * len(rows[-1])]
