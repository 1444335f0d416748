"""•date and •date⁻¹ against Python's datetime and zoneinfo, C-locale patterns
against the C library's strftime, and locale texts against glibc's own
strftime over locales compiled into a temporary LOCPATH."""

import datetime as dt
import inspect
import json
import math
import os
import random
import shutil
import subprocess
import sys
import time

import pytest

from kavrel import _core

UTC = dt.timezone.utc
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)
FIELDS = ["year", "month", "day", "hour", "minute", "second", "nanosecond", "weekday", "ordinal", "iso_week"]


def plain(p):
    """Array parts as plain Python: texts as str, records as dict, arrays as flat lists."""
    if not isinstance(p, dict):
        return p
    if "atom" in p:
        return plain(p["atom"])
    data = [plain(x) for x in p["data"]]
    keys = p.get("axis_keys")
    if keys and keys[0] is not None:
        return dict(zip(keys[0], data))
    if len(p["shape"]) == 1 and data and all(isinstance(x, str) and len(x) == 1 for x in data):
        return "".join(data)
    return data


def run(code, session=None):
    r = (session or _core._Session()).eval(code=code, echo=False)
    if r["error"] is not None:
        return ("ERROR", r["error"]["message"])
    return plain(r["value"].parts())


def numbers(xs):
    return " ".join(("¯" if x < 0 else "") + repr(abs(x)) for x in xs)


def q(text):
    return '"' + text.replace('"', '""') + '"'


def texts(xs):
    return " ".join(q(x) for x in xs) if len(xs) > 1 else "(⊂" + q(xs[0]) + ")"


def random_moments(rng, n, lo=-62135596800, hi=253402300799):
    out = [rng.randint(lo, hi) + rng.choice([0, 0.25, 0.5, 0.125, 0.999]) for _ in range(n)]
    return out + [0, -1, -0.5, 951782400, 4107542400]  # 2000-02-29, 2100-03-01


def expected_fields(x, offset=0):
    whole = math.floor(x)
    ns = min(math.floor((x - whole) * 1e9 + 0.5), 999_999_999)
    t = EPOCH + dt.timedelta(seconds=whole + offset)
    iso = t.isocalendar()
    return [t.year, t.month, t.day, t.hour, t.minute, t.second, ns, iso.weekday, t.timetuple().tm_yday, iso.week]


@pytest.mark.parametrize("offset", [0, 19800, -36000 - 1800 - 7])
def test_fields_match_datetime(offset):
    rng = random.Random(offset)
    moments = random_moments(rng, 300)
    got = run(f'["zone":{numbers([offset])}] •date⁻¹ {numbers(moments)}')
    for i, x in enumerate(moments):
        assert [got[k][i] for k in FIELDS] == expected_fields(x, offset), x
    # Whole seconds come back through the record.
    whole = [math.floor(x) for x in moments]
    zone = f'["zone":{numbers([offset])}]'
    assert run(f"{{{zone} •date {zone} •date⁻¹ ⍵}} {numbers(whole)}") == whole


def test_texts_read_like_fromisoformat():
    rng = random.Random(7)
    cases = []
    for _ in range(300):
        t = EPOCH + dt.timedelta(seconds=rng.randint(-62135596800 + 86400 * 2, 253402300799 - 86400 * 2))
        if rng.random() < 0.5:
            t = t.replace(microsecond=rng.randrange(1_000_000))
        text = (f"{t.year:04d}-{t.month:02d}-{t.day:02d}T{t.hour:02d}:{t.minute:02d}:{t.second:02d}"
                + (f".{t.microsecond:06d}" if t.microsecond else ""))
        kind = rng.randrange(3)
        if kind == 0:
            text = text[:10]
        elif kind == 1:
            minutes = rng.randint(-14 * 60, 14 * 60)
            text += ("+" if minutes >= 0 else "-") + f"{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}"
        cases.append(text)
    got = run(f"•date {texts(cases)}")
    for text, moment in zip(cases, got):
        want = dt.datetime.fromisoformat(text)
        want = want if want.tzinfo else want.replace(tzinfo=UTC)
        assert moment == pytest.approx((want - EPOCH).total_seconds(), abs=1e-6), text


C_PATTERN = ("%a|%A|%b|%B|%c|%C|%d|%D|%e|%F|%g|%G|%h|%H|%I|%j|%k|%l|%m|%M|%n|%p|%P|%r|%R|%S|%t|%T|%u|"
             "%U|%V|%w|%W|%x|%X|%y|%Y|%z|%Z|%%|%-d|%_m|%0e|%-H|%_j|%Ey|%Om")


def test_c_locale_patterns_match_strftime():
    rng = random.Random(11)
    moments = [rng.randint(-62135596800, 253402300799) for _ in range(400)]
    got = run(f"{q(C_PATTERN)} •date⁻¹ {numbers(moments)}")
    for x, text in zip(moments, got):
        # Python's gmtime names its zone GMT; the default zone here is UTC.
        assert text == time.strftime(C_PATTERN.replace("%Z", "UTC"), time.gmtime(x)), x


# The zone is read when a process first asks, so each zone gets a process of its own.
ZONE_SCRIPT = inspect.getsource(plain) + inspect.getsource(run) + r"""
import json, sys
from kavrel import _core
s = _core._Session()
print(json.dumps([run(code, s) for code in json.loads(sys.stdin.read())]))
"""


def run_in_zone(tz, codes):
    r = subprocess.run([sys.executable, "-c", ZONE_SCRIPT], input=json.dumps(codes).encode(), capture_output=True,
                       env=dict(os.environ, TZ=tz), timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    return json.loads(r.stdout)


LOCAL = '["zone":"local"] •date '


@pytest.mark.parametrize("tz,gap,repeated,repeated_utc", [
    ("Europe/Paris", "2024-03-31T02:30:00", "2024-10-27T02:30:00", "2024-10-27T00:30:00"),
    (":America/New_York", "2024-03-10T02:30:00", "2024-11-03T01:30:00", "2024-11-03T05:30:00"),
])
def test_local_zone_gap_and_repeated_hour(tz, gap, repeated, repeated_utc):
    from zoneinfo import ZoneInfo
    zone = ZoneInfo(tz.lstrip(":"))
    rng = random.Random(tz)
    # From 1913 on: before that Paris kept a mean time of seconds past the minute.
    moments = [rng.randint(-1_800_000_000, 4_000_000_000) for _ in range(200)]
    got = run_in_zone(tz, [
        LOCAL + q(gap),
        LOCAL + q(repeated),
        "•date " + q(repeated_utc),
        '["pattern":"%Y-%m-%d %H:%M:%S %z %Z" "zone":"local"] •date⁻¹ ' + numbers(moments),
        LOCAL + q("2024-07-01"),
    ])
    assert got[0] == ["ERROR", "invalid date"]  # json has no tuples
    assert got[1] == got[2]
    for x, text in zip(moments, got[3]):
        assert text == dt.datetime.fromtimestamp(x, zone).strftime("%Y-%m-%d %H:%M:%S %z %Z"), x
    assert got[4] == dt.datetime(2024, 7, 1, tzinfo=zone).timestamp()


def test_local_zone_from_a_rule():
    got = run_in_zone("XST-3", ['["pattern":"%H %Z %z" "zone":"local"] •date⁻¹ 0'])
    assert got[0] == "03 XST +0300"


LOCALES = ["fr_FR", "de_DE", "ru_RU", "ja_JP"]
LOCALE_SPECS = ["%a", "%A", "%b", "%B", "%OB", "%p", "%c", "%x", "%X"]
STRFTIME_SCRIPT = r"""
import json, locale, sys, time
out = {}
for name in sys.argv[2:]:
    locale.setlocale(locale.LC_TIME, name + ".UTF-8")
    out[name] = [[time.strftime(spec, time.gmtime(x)) for spec in json.loads(sys.argv[1])["specs"]]
                 for x in json.loads(sys.argv[1])["moments"]]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def compiled_locales(tmp_path_factory):
    if not shutil.which("localedef") or not os.path.isdir("/usr/share/i18n/locales"):
        pytest.skip("localedef and the locale sources are needed")
    folder = tmp_path_factory.mktemp("locales")
    for name in LOCALES:
        r = subprocess.run(["localedef", "-i", name, "-f", "UTF-8", str(folder / f"{name}.UTF-8")],
                           capture_output=True, timeout=120)
        assert (folder / f"{name}.UTF-8").is_dir(), r.stderr.decode()
    return folder


def test_locale_texts_match_glibc(compiled_locales):
    # A day in each month, at hours on both sides of noon.
    moments = [1704067200 + 86400 * (31 * k + 3 * k) + 3600 * (5 + 7 * (k % 3)) for k in range(12)] + [0]
    request = json.dumps({"specs": LOCALE_SPECS, "moments": moments})
    r = subprocess.run([sys.executable, "-c", STRFTIME_SCRIPT, request, *LOCALES], capture_output=True, timeout=120,
                       env=dict(os.environ, LOCPATH=str(compiled_locales)))
    assert r.returncode == 0, r.stderr.decode()
    want = json.loads(r.stdout.decode().replace("GMT", "UTC"))  # de_DE's %c names the zone
    session = _core._Session()
    for name in LOCALES:
        pattern = "¦".join(LOCALE_SPECS)
        got = run(f'["pattern":{q(pattern)} "locale":{q(name)}] •date⁻¹ {numbers(moments)}', session)
        assert [g.split("¦") for g in got] == want[name], name
