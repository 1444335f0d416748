"""Digests, UUIDs and DEFLATE against Python's hashlib, uuid, gzip and zlib."""

import gzip
import hashlib
import random
import time
import uuid
import zlib

import pytest

from kavrel import _core


def run(code):
    r = _core._Session().eval(code=code)
    if r["error"] is not None:
        return ("ERROR", r["error"]["kind"], r["error"]["message"])
    p = r["value"].parts()
    data = [x["atom"] if isinstance(x, dict) else x for x in p["data"]]
    return "".join(data) if data and all(isinstance(x, str) for x in data) else data


def nums(data):
    if not data:
        return "⍬"
    return "," + str(data[0]) if len(data) == 1 else " ".join(map(str, data))


def q(text):
    return '"' + text.replace('"', '""') + '"'


RNG = random.Random(1713)
SAMPLES = [b"", b"\x00", bytes(RNG.randrange(256) for _ in range(1000)), bytes(range(256)) * 3]


@pytest.mark.parametrize("algorithm", ["sha224", "sha256", "sha384", "sha512"])
def test_digests_match_hashlib(algorithm):
    for data in SAMPLES:
        assert run(f"{q(algorithm)} •hash {nums(data)}") == hashlib.new(algorithm, data).hexdigest()
    for text in ["abc", "naïve ☃ 𝄞", "x" * 5000]:
        assert run(f"{q(algorithm)} •hash {q(text)}") == hashlib.new(algorithm, text.encode()).hexdigest()


def test_name_based_uuids_match_python():
    spaces = {"dns": uuid.NAMESPACE_DNS, "url": uuid.NAMESPACE_URL, "oid": uuid.NAMESPACE_OID,
              "x500": uuid.NAMESPACE_X500, "0f1E2d3c-4b5a-6978-8796-a5b4c3d2e1f0": uuid.UUID(int=0x0f1e2d3c4b5a69788796a5b4c3d2e1f0)}
    for space, ns in spaces.items():
        for name in ["", "alpha", "www.example.com", "ünïcode ☃"]:
            assert run(f"({q(space)} {q(name)}) •uuid 3") == str(uuid.uuid3(ns, name))
            assert run(f"({q(space)} {q(name)}) •uuid 5") == str(uuid.uuid5(ns, name))


def test_generated_uuids_have_their_version_and_variant():
    for version in [1, 4, 6, 7]:
        texts = {run(f"•uuid {version}") for _ in range(50)}
        assert len(texts) == 50
        for text in texts:
            u = uuid.UUID(text)
            assert str(u) == text and u.variant == uuid.RFC_4122
            assert int(text[14], 16) == version
            if version in (1, 6):
                assert u.node & (1 << 40), "a random node has its multicast bit set"
    custom = RNG.randbytes(16)
    u = uuid.UUID(run(f"({nums(custom)}) •uuid 8"))
    assert u.variant == uuid.RFC_4122 and int(str(u)[14], 16) == 8
    assert (u.int ^ int.from_bytes(custom, "big")) & ~((0xf << 76) | (0x3 << 62)) == 0


def test_time_based_uuids_carry_the_clock():
    before = time.time_ns()
    v1, v6, v7 = (uuid.UUID(run(f"•uuid {v}")) for v in (1, 6, 7))
    after = time.time_ns()
    gregorian = 0x01B21DD213814000
    assert before // 100 + gregorian <= v1.time <= after // 100 + gregorian
    t6 = (v6.int >> 80) << 12 | (v6.int >> 64) & 0xfff  # time_high and time_mid, then time_low after the version
    assert before // 100 + gregorian <= t6 <= after // 100 + gregorian
    assert before // 10**6 <= v7.int >> 80 <= after // 10**6
    first = run("•uuid 7")
    time.sleep(0.002)
    assert first < run("•uuid 7")


@pytest.mark.parametrize("data", SAMPLES + [bytes(200_000), RNG.randbytes(100_000)])
def test_codec_both_ways_with_python(data):
    text = nums(data)
    assert bytes(run(f"•deflate {nums(gzip.compress(data))}")) == data
    assert gzip.decompress(bytes(run(f"•deflate⁻¹ {text}"))) == data
    for fmt, wbits in [("zlib", 15), ("deflate", -15)]:
        c = zlib.compressobj(6, zlib.DEFLATED, wbits)
        packed = c.compress(data) + c.flush()
        assert bytes(run(f"{q(fmt)} •deflate {nums(packed)}")) == data
        assert zlib.decompress(bytes(run(f"{q(fmt)} •deflate⁻¹ {text}")), wbits) == data


def test_gzip_members_join_and_damage_is_refused():
    members = gzip.compress(b"first ") + gzip.compress(b"") + gzip.compress(b"second")
    assert bytes(run(f"•deflate {nums(members)}")) == b"first second"
    # a member that starts exactly on a 32 KiB boundary of the input
    big = gzip.compress(RNG.randbytes(40_000), compresslevel=0)
    assert bytes(run(f"•deflate {nums(big + gzip.compress(b'x'))}")) == gzip.decompress(big) + b"x"
    bad = bytearray(gzip.compress(b"some text that is long enough " * 10))
    bad[20] ^= 0xFF
    got = run(f"•deflate {nums(bytes(bad))}")
    assert got[:2] == ("ERROR", "DOMAIN") and got[2].startswith("invalid compressed data: ")
    assert run(f"•deflate {nums(gzip.compress(b'abc') + b'xyz')}") == (
        "ERROR", "DOMAIN", "invalid compressed data: trailing data after the compressed stream")

