"""Runs the KVR examples of the documents: a line `code  ⍝ result` is a reference case.

The code runs in the block's session and its value must match (`≡`) the value of the result text, or, for a
result that reads "KIND ERROR: …", fail with that error. A line without a result comment runs as set-up, and a
line that leaves a dfn open goes on into the next.
"""

import re

from kavrel import _core

BLOCK = re.compile(r"```kvr\n(.*?)```", re.S)
# The last comment after white space is the result; a comment that opens a dfn's documentation is code.
RESULT = re.compile(r"^(.*\S)\s+⍝ (.*)$")
ERROR = re.compile(r"^[A-Z]+ ERROR: ")


def kvr_blocks(markdown):
    return BLOCK.findall(markdown)


def has_result(block):
    return any(RESULT.match(line) for line in block.splitlines())


def same(left, right):
    answer = _core._Session().eval(code="a≡b", bindings=[("a", left), ("b", right)])
    return answer["error"] is None and str(answer["value"]) == "$t"


def check_block(block):
    """Runs one block in a fresh session; fails at the first line whose result differs from its comment."""
    session = _core._Session()
    pending = ""
    checked = 0
    for line in block.splitlines():
        if not line.strip():
            continue
        match = RESULT.match(line)
        code, want = (match.group(1), match.group(2).strip()) if match else (line, None)
        code = pending + code
        got = session.eval(code=code, timeout=10.0)
        error = got["error"]
        if want is None and error and error["kind"] == "SYNTAX" and "unclosed" in error["message"]:
            pending = code + "\n"
            continue
        pending = ""
        if want is None:
            assert error is None, f"{code}: {error['display']}"
            continue
        checked += 1
        if ERROR.match(want):
            assert error is not None, f"{code}: gave {got['value']}, not {want}"
            assert error["display"].splitlines()[0] == want, code
            continue
        assert error is None, f"{code}: {error['display']}"
        expected = _core._Session().eval(code=want)
        assert expected["error"] is None, f"the result of {code} is not a value: {want}"
        assert same(got["value"], expected["value"]), f"{code}: gave {got['value']}, the text says {want}"
    assert pending == "", "an unfinished line"
    assert checked, "a block with no line giving its result"
