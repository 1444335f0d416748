"""•r against Python's re as an oracle, for patterns that never match the
empty text (the two differ on where an empty match may follow another) and
use no word boundary (RE2's are ASCII only)."""

import random
import re

import numpy
import pytest

from kavrel import _core

PATTERNS = ["a+", "[bé]+", "é.", "(a|b)+€", "b[^b]", "a{2,3}", "(?i)A[^a]", r"\s+", "€|é"]


def texts(record):
    return "".join(record["data"])


def kvr_text(text):
    return '"' + text.replace('"', '""') + '"'


@pytest.mark.parametrize("pattern", PATTERNS)
def test_matches_agree_with_re(pattern):
    rng = random.Random(pattern)
    s = _core._Session()
    s.eval(code=f"r←•r {kvr_text(pattern)}", echo=False)
    oracle = re.compile(pattern)
    for _ in range(20):
        text = "".join(rng.choice("abAé€ \t") for _ in range(rng.randint(0, 60)))
        found = list(oracle.finditer(text))
        s.eval(code=f"t←{kvr_text(text)}", echo=False)
        got = {
            mode: s.eval(code=f"r.{mode} t", echo=False)["value"]
            for mode in ("match", "position", "length")
        }
        assert [texts(d) for d in got["match"].parts()["data"]] == [m.group(0) for m in found], text
        assert list(got["position"].parts()["data"]) == [m.start() for m in found], text
        assert list(got["length"].parts()["data"]) == [m.end() - m.start() for m in found], text


def test_texts_either_side_of_the_bounds_of_a_search_here_agree_with_re():
    # A short text is searched where it is called, a longer one (in
    # characters, or in bytes past ASCII) on a thread: the same matches at
    # every length.
    rng = random.Random(7)
    s = _core._Session()
    for pattern in ("[aé]{1,40}b?", "é+€?", "^[aé]+|b$"):
        s.eval(code=f"r←•r {kvr_text(pattern)}", echo=False)
        oracle = re.compile(pattern)
        for n in (0, 1, 3000, 9000, 16384, 16385, 40000):
            text = "".join(rng.choice("aaéé€b ") for _ in range(n))
            points = _core._Array.numeric(shape=[n], boolean=False,
                                          data=numpy.array([ord(c) for c in text], dtype=numpy.int32))
            s.eval(code="t←•ucs p", bindings=[("p", points)], echo=False)
            found = list(oracle.finditer(text))
            got = [s.eval(code=f"{code} t", echo=False) for code in ("≢¨r.match", "r.position", "r.length")]
            assert all(g["error"] is None for g in got), (pattern, n)
            lengths, positions, lengths_too = (numpy.asarray(g["value"]).tolist() for g in got)
            assert positions == [m.start() for m in found], (pattern, n)
            assert lengths == lengths_too == [m.end() - m.start() for m in found], (pattern, n)


def test_single_bytes_are_refused_when_compiling():
    # \C matches one byte of a character: positions could not count characters.
    s = _core._Session()
    for pattern in (r"a\Cb", r"[\C]", r"(?s)\C+"):
        r = s.eval(code=f"•r {kvr_text(pattern)}", echo=False)
        assert (r["error"]["kind"], r["error"]["message"]) == ("DOMAIN", r"invalid escape sequence: \C"), pattern
    # An escaped backslash before C, and a C quoted, are no byte escapes.
    for pattern, text, found in ((r"\\C", r"a\Cb", [1]), (r"\Q\C\E", r"x\C", [1])):
        s.eval(code=f"r←•r {kvr_text(pattern)}", echo=False)
        assert list(s.eval(code=f"r.position {kvr_text(text)}", echo=False)["value"].parts()["data"]) == found


def test_a_long_search_without_a_match_ends_at_the_deadline_or_an_interrupt():
    # Over random letters every window of 21 is a state of its own: the
    # engine searches slowly, and finds nothing, so no match comes to look at.
    s = _core._Session()
    s.eval(code='r←•r "[ab]*a[ab]{20}c" ⋄ t←(⊂(•rand 3).roll 3e6⍴2)⌷"ab"', echo=False)
    r = s.eval(code="≢r.match t", timeout=0.05)
    assert r["error"]["kind"] == "TIMEOUT"
    assert s.eval(code='≢r.position "t"', echo=False)["error"] is None


@pytest.mark.parametrize("mode", ["match", "position", "length", "groups"])
def test_a_large_pattern_over_a_short_text_ends_at_the_deadline(mode):
    # 10^4 characters, but thousands of states to follow at each: tens of seconds of search.
    s = _core._Session()
    s.eval(code='r←•r ".{0,1000}.{0,1000}(.{0,1000})x" ⋄ t←1e4⍴"a"', echo=False)
    assert s.eval(code=f"≢r.{mode} t", timeout=0.1)["error"]["kind"] == "TIMEOUT"


def test_ctrl_c_ends_a_large_pattern_over_a_short_text(kvr_ctrl_c):
    status, out, err = kvr_ctrl_c('⎕←1 ⋄ r←•r ".{0,1000}.{0,1000}.{0,1000}x" ⋄ ≢r.match 3e4⍴"a"')
    assert (status, out) == (1, "")
    assert err.startswith("INTERRUPT: evaluation interrupted\n")


def test_a_long_text_agrees_with_re():
    # Past a mebibyte the search runs ahead on a thread of its own, and the
    # texts of repeated words share their vectors; neither may change a match.
    rng = random.Random(29)
    words = ["lorem", "ipsé", "a€", "b", "é", "aab", "ba"] + [f"w{i}" for i in range(2000)]
    text = " ".join(rng.choice(words) for _ in range(300_000))
    assert len(text.encode()) > 1 << 20
    pattern = r"([a-zé]+)(€)?"
    s = _core._Session()
    points = _core._Array.numeric(shape=[len(text)], boolean=False,
                                  data=numpy.array([ord(c) for c in text], dtype=numpy.int32))
    s.eval(code="t←•ucs p", bindings=[("p", points)], echo=False)
    s.eval(code=f"r←•r {kvr_text(pattern)}", echo=False)

    def values(code):
        r = s.eval(code=code, echo=False)
        assert r["error"] is None, r["error"]
        return numpy.asarray(r["value"]).tolist()

    found = list(re.finditer(pattern, text))
    assert values("≢¨r.match t") == [m.end() - m.start() for m in found]
    assert values("•ucs ∊r.match t") == [ord(c) for m in found for c in m.group(0)]
    assert values("r.position t") == [m.start() for m in found]
    groups = [g or "" for m in found for g in m.groups()]
    assert values("g←r.groups t ⋄ ∊{≢¨⍵}¨g") == [len(g) for g in groups]
    assert values("•ucs ∊r.groups t") == [ord(c) for g in groups for c in g]
