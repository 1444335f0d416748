"""•r against Python's re as an oracle, for patterns that never match the
empty text (the two differ on where an empty match may follow another) and
use no word boundary (RE2's are ASCII only)."""

import random
import re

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
