"""Results whose size shows they pass the array limit fail with LIMIT before they are built: run under a cap
on the address space, a result built first would fail "out of memory" (or run for minutes) instead."""

import json
import os

import pytest

BOUNDED = """
import json, resource, sys
from kavrel import _core
s = _core._Session()
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) << 10
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 30), resource.RLIM_INFINITY))
for code in json.loads(sys.argv[1]):
    r = s.eval(code=code)
    print(json.dumps(r["error"] and [r["error"]["kind"], r["error"]["message"]]))
"""

CASES = [
    # The classes of 60000 cells make a 60000 by 60000 table.
    ("=⍳60000ₓ", ["LIMIT", "invalid classification"]),
    ("=⍳1000000ₓ", ["LIMIT", "invalid classification"]),
    # One window shows the mix of all 200000 windows of 100000 items each.
    ("{⍵}⌺100000⊢⍳200000", ["LIMIT", "invalid stencil result"]),
    # The first cell's result shows the mix of 100000 such results.
    ("{1e5⍴⍵}⍤0⊢⍳1e5", ["LIMIT", "cannot assemble cells"]),
    ("{⍵,⍳1e5}⌸⍳1e5", ["LIMIT", "invalid key result"]),
    # Numbers of 27 bits for 1e8 items: known long before every number is read.
    ("⊤⍳1e8", ["LIMIT", "binary encoding is too large"]),
    # The rank is known before any number: the new axis would be the 129th.
    ("⊤(128⍴1)⍴¯1", ["LIMIT", "binary encoding is too large"]),
    # 100000 rows of the one vector 0 to 9999 would be 4.9e9 characters of text,
    # known from the shapes: no row is written out first.
    ("≢⍕1e5⍴⊂⍳1e4", ["LIMIT", "formatted array is too large"]),
    ("≢•literal⁻¹ 1e5⍴⊂⍳1e4", ["LIMIT", "source form is too large"]),
    ("⎕←1e5⍴⊂⍳1e4", ["LIMIT", "display is too large"]),
    ("⎕←1e3⍴⊂1e3⍴⊂⍳1e3", ["LIMIT", "display is too large"]),
    # Within the limit all of these still run.
    ("≢⍕1e3⍴⊂⍳1e3", None),
    ("≢•literal⁻¹ 1e3⍴⊂⍳1e3", None),
    ("⍴=⍳3000ₓ", None),
    ("⍴{⍵}⌺3⊢⍳5", None),
    ("⍴{2⍴⍵}⍤0⊢⍳3", None),
    ("⍴⊤⍳1000", None),
    ("⍴⊤(127⍴1)⍴5", None),
]


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_results_past_the_limit_fail_before_they_are_built(malloc_python):
    codes = json.dumps([code for code, _ in CASES])
    status, out, err = malloc_python(f"import sys; sys.argv[1:] = [{codes!r}]\n" + BOUNDED)
    assert (status, err) == (0, "")
    got = [json.loads(line) for line in out.splitlines()]
    assert got == [want for _, want in CASES]


PYTHON_TEXTS = """
import resource
from kavrel import _core
x = _core._Session().eval(code="1e5⍴⊂⍳1e4")["value"]
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) << 10
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 30), resource.RLIM_INFINITY))
for text in (repr, lambda v: v.literal()):
    try:
        text(x)
    except ValueError as e:
        print(e)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_python_texts_past_the_limit_fail_before_they_are_written(malloc_python):
    status, out, err = malloc_python(PYTHON_TEXTS)
    assert (status, err) == (0, "")
    assert out.splitlines() == ["display is too large", "source form is too large"]
