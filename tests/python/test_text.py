"""Case mapping, normalisation and •ucs against Python 3.12's str and unicodedata."""

import random
import unicodedata

import numpy as np
import pytest

from kavrel import _core

A = _core._Array
SCALARS = np.array([c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF], dtype=np.int64)
FOLD = lambda t: t.upper().lower()  # noqa: E731


def value(session, code, **bindings):
    r = session.eval(code=code, bindings=list(bindings.items()))
    assert r["error"] is None, (code, r["error"])
    return r["value"]


def ints(session, code, **bindings):
    return np.asarray(memoryview(value(session, code, **bindings))).astype(np.int64).ravel()


def codes(texts):
    return np.array([ord(c) for c in "".join(texts)], dtype=np.int64)


def text_record(t):
    return {"shape": [len(t)], "data": list(t), "prototype": " "}


def text_vector(texts):
    return A({"shape": [len(texts)], "prototype": text_record(""), "data": [text_record(t) for t in texts]})


def mismatches(got, want, labels):
    bad = np.flatnonzero(got != want)
    return [(hex(labels[i]), int(got[i]), int(want[i])) for i in bad[:10]]


@pytest.mark.parametrize("mode, python", [("1", str.upper), ("¯1", str.lower), ("¯3", FOLD)])
def test_case_mapping_of_every_scalar_value(mode, python):
    s = _core._Session()
    x = A.numeric([len(SCALARS)], False, SCALARS)
    mapped = [python(chr(c)) for c in SCALARS.tolist()]
    # Each as a one-character text: the whole mapping, whatever its length.
    value(s, f"t←{mode} •c ,¨ •ucs x", x=x)
    lengths = np.array([len(m) for m in mapped])
    assert mismatches(ints(s, "≢¨t"), lengths, SCALARS) == []
    assert np.array_equal(ints(s, "•ucs ∊t"), codes(mapped))
    # Each as a lone character of a matrix: kept unless its mapping is one character.
    lone = np.array([ord(m) if len(m) == 1 else c for m, c in zip(mapped, SCALARS.tolist())])
    assert mismatches(ints(s, f"•ucs {mode} •c ((≢x),1)⍴•ucs x", x=x), lone, SCALARS) == []
    assert mismatches(ints(s, f"•ucs {mode} •c¨ •ucs x", x=x), lone, SCALARS) == []


@pytest.mark.parametrize("text", ["ΟΔΟΣ", "ΟΔΟΣ ΚΑΙ ΣΥ", "Σ", "ΑΣ.", "ΑΣΑ", "'ΑΣ'", "ΑΣ\u0301", "ΑΣ\u0301Β", "A.Σ",
                                  "ΑΣ1", "İSTANBUL ǅ ﬀ ŉ"])
def test_final_sigma_and_special_casing(text):
    s = _core._Session()
    for mode, python in [("1", str.upper), ("¯1", str.lower), ("¯3", FOLD)]:
        got = ints(s, f"•ucs {mode} •c t", t=A(text_record(text)))
        assert got.tolist() == [ord(c) for c in python(text)], (mode, text)


@pytest.mark.parametrize("form", ["NFC", "NFD", "NFKC", "NFKD"])
def test_normalisation_of_every_block(form):
    assert unicodedata.unidata_version == "15.0.0"
    # Runs of 128 scalar values cover every block; a few texts mix scripts so
    # that marks meet bases from elsewhere and reorder.
    texts = ["".join(map(chr, SCALARS[i:i + 128].tolist())) for i in range(0, len(SCALARS), 128)]
    rng = random.Random(103)
    picks = SCALARS[(SCALARS < 0x3400) | ((SCALARS >= 0xAC00) & (SCALARS < 0xD7B0))].tolist()
    texts += ["".join(chr(rng.choice(picks)) for _ in range(40)) for _ in range(300)]
    s = _core._Session()
    value(s, f"r←{form!r} •normalize t".replace("'", '"'), t=text_vector(texts))
    want = [unicodedata.normalize(form, t) for t in texts]
    assert mismatches(ints(s, "≢¨r"), np.array([len(w) for w in want]), list(range(len(texts)))) == []
    assert np.array_equal(ints(s, "•ucs ∊r"), codes(want))


ROUND_TRIP = ["", "a", "naïve ☃ 𝄞", "\x00\x7f\x80\u07ff\u0800\uffff\U00010000\U0010ffff",
              "".join(chr(c) for c in random.Random(7).sample(SCALARS.tolist(), 5000))]


@pytest.mark.parametrize("encoding, codec", [("UTF-8", "utf-8"), ("UTF-16", "utf-16-le"), ("UTF-32", "utf-32-le")])
def test_encodings_round_trip_with_python(encoding, codec):
    s = _core._Session()
    width = {"UTF-8": np.uint8, "UTF-16": np.uint16, "UTF-32": np.uint32}[encoding]
    for text in ROUND_TRIP:
        units = np.frombuffer(text.encode(codec), dtype=width).astype(np.int64)
        t = A(text_record(text))
        assert ints(s, f'"{encoding}" •ucs t', t=t).tolist() == units.tolist()
        back = ints(s, f'•ucs "{encoding}" •ucs u', u=A.numeric([len(units)], False, units))
        assert back.tolist() == [ord(c) for c in text]
    # Floats and other integer widths read the same.
    assert value(s, '"UTF-8" •ucs 195.0 169.0').parts()["data"] == ["é"]
    assert value(s, '"UTF-16" •ucs 1000+¯1000+97 55348 56606').parts()["data"] == ["a", "𝄞"]


def test_code_points_keep_shape_and_keys():
    s = _core._Session()
    p = value(s, '•ucs 2 1⍴"ab"').parts()
    assert p["shape"] == [2, 1] and p["data"] == [97, 98]
    keyed = value(s, "•ucs [\"x\":'A' \"y\":'B']").parts()
    assert keyed["axis_keys"] == [["x", "y"]]
    assert value(s, '•ucs ["x":97 "y":98]').parts()["axis_keys"] == [["x", "y"]]
