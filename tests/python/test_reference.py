"""The language's reference cases: every line of tests/cases/*.jsonl is one case."""

import json
import pathlib

import pytest

from kavrel import _core

CASES = pathlib.Path(__file__).resolve().parents[1] / "cases"


def collect():
    for path in sorted(CASES.glob("*.jsonl")):
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if line.strip():
                yield pytest.param(line, id=f"{path.name}:{number}")


@pytest.mark.parametrize("case", list(collect()))
def test_case(case):
    assert json.loads(_core._check_reference(case, 10.0)) == {"status": "pass"}


def test_verdict_is_compact_json_in_record_order():
    text = _core._check_reference('{"code": "÷\'a\'", "expected_error": "DOMAIN"}', 10.0)
    assert text.startswith('{"status":"error","kind":"DOMAIN ERROR","message":"expected numeric elements","actual":{')
    assert "\n" not in text and ", " not in text


def test_keywords_and_bad_arguments():
    assert json.loads(_core._check_reference(case='{"code": "⍳0", "expected_code": "⍬"}', timeout=1)) == {
        "status": "pass"
    }
    with pytest.raises(ValueError, match="^trailing characters at line 1 column 4$"):
        _core._check_reference("{} x", 1.0)
    for bad in (-1.0, float("inf"), float("nan")):
        with pytest.raises(ValueError, match="^timeout must be finite and nonnegative$"):
            _core._check_reference('{"code": "1"}', bad)
    # A finite timeout longer than the clock can count is no limit.
    for long in (2.0**64, 1e300):
        assert json.loads(_core._check_reference('{"code": "⍳0", "expected_code": "⍬"}', long)) == {"status": "pass"}
    with pytest.raises(TypeError):
        _core._check_reference(1, 1.0)
    with pytest.raises(TypeError):
        _core._check_reference(b"{}", 1.0)


def test_time_limit_gives_timeout():
    case = json.dumps({"code": "{⍵=0 ? 0 ; ∇ ⍵-1} 1e8", "expected_code": "0"})
    got = json.loads(_core._check_reference(case, 0.05))
    assert got == {"status": "timeout", "message": "evaluation deadline exceeded"}
