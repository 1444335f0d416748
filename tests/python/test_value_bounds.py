"""Values whose protocol form would not fit in memory are refused, not built."""

import pytest

from kavrel import _core


def nested_pairs(levels):
    return "(" * levels + "1 1)" + " 1)" * (levels - 1)


def test_parts_refuses_a_record_too_large_and_keeps_small_ones():
    s = _core._Session()
    small = s.eval(code=nested_pairs(2), echo=False)["value"].parts()
    assert small["prototype"]["data"] == [0.0, 0.0]
    huge = s.eval(code=nested_pairs(26), echo=False)["value"]
    with pytest.raises(ValueError, match="^LIMIT ERROR: value is too large for the value protocol$"):
        huge.parts()
