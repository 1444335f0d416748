import _thread
import gc
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time
import weakref

import pytest

from kavrel import _core
from ticking import ticks_all_through

LONG = "{⍵=0 ? 0 ; ∇ ⍵-1} 1e8"  # far longer than any test waits


def kind(result):
    return result["error"] and result["error"]["kind"]


def test_empty_eval():
    assert _core._Session().eval() == {"value": None, "output": [], "error": None}


def test_value_and_keys():
    r = _core._Session().eval(code="1+1")
    assert list(r) == ["value", "output", "error"]
    assert isinstance(r["value"], _core._Array) and r["error"] is None


def test_a_dropped_result_record_is_written_again_unseen():
    # A record the caller still holds is never touched; one the caller let go
    # comes back with the three keys in order whatever was done to it.
    s = _core._Session()
    first = s.eval(code="1+1")
    second = s.eval(code="2+2")
    assert first is not second and str(first["value"]) == "2" and str(second["value"]) == "4"
    del second
    for change in (lambda r: r.update(extra=1), lambda r: r.pop("value"),
                   lambda r: r.update(value=r.pop("value")), lambda r: r.clear(), lambda r: None):
        r = s.eval(code="3")
        change(r)
        del r
        again = s.eval(code="5")
        assert list(again) == ["value", "output", "error"]
        assert str(again["value"]) == "5" and again["output"] == [] and again["error"] is None
        del again
    # A large value is never kept past its record: dropped with it, it is the caller's alone.
    big = s.eval(code="⍳2000")["value"]
    for code in ("⍳2000", '300⍴"text"', "x", "(⊂1 2),⊂3", "+/", "⎕←1 2"):
        value = s.eval(code=code, bindings=[("x", big)])["value"]
        assert value is not None and sys.getrefcount(value) == 2, code
    held = [s.eval(code="6") for _ in range(3)]
    assert len({id(r) for r in held}) == 3 and [str(r["value"]) for r in held] == ["6"] * 3
    assert s.eval(code="nothing_bound_here")["error"]["kind"] and s.eval(code="7")["error"] is None


def test_a_value_still_held_keeps_its_answer_when_its_record_is_written_again():
    # A dropped record's value object serves the next scalar answer only
    # while nothing but the record holds it, and while the record is as written.
    s = _core._Session()
    s.eval(code="0")
    held = []
    for code, keep in (("1", lambda r: r["value"]), ("2", lambda r: r["output"]),
                       ("3", lambda r: r.update(value=r["value"]) or r["value"]),
                       ("4", lambda r: [r.__setitem__("value", held[0]), held[0]][1]), ("5", lambda r: None)):
        r = s.eval(code=code)
        held.append(keep(r))
        del r
        assert str(s.eval(code="9")["value"]) == "9"
    assert [str(v) for v in (held[0], held[2], held[3])] == ["1", "3", "1"] and held[1] == []


def test_a_short_answer_written_into_a_dropped_record_leaves_every_other_holder_its_value():
    # A short vector is kept as a scalar is and written over once dropped: the
    # bound value, a name that shares it, and any value still held keep theirs.
    s = _core._Session()
    x, y = s.eval(code="1 2 3")["value"], s.eval(code="0.5 1.5 2.5")["value"]
    assert s.eval(code="z←10 20 ⋄ 0")["error"] is None
    held = []
    for code, want in (("x", "1 2 3"), ("x+y", "1.5 3.5 5.5"), ("z", "10 20"), ("y", "0.5 1.5 2.5"),
                       ('"ab"', "ab"), ("x=2", "$f $t $f"), ("⍬", "⍬"), ("x", "1 2 3"), ("⌽x", "3 2 1")):
        for keep in (False, False, True, False):
            r = s.eval(code=code, bindings=[("x", x), ("y", y)])
            assert r["error"] is None and str(r["value"]) == want, (code, r)
            if keep:
                held.append((r["value"], want))
            del r
    assert str(x) == "1 2 3" and str(y) == "0.5 1.5 2.5" and [str(v) for v, _ in held] == [w for _, w in held]
    assert str(s.eval(code="z")["value"]) == "10 20"
    assert str(s.call(s.eval(code="{⍵,≢⍵}")["value"], [x])["value"]) == "1 2 3 3" and str(x) == "1 2 3"


def put_into_its_kept_record(s):
    r = s.eval(code="1")
    r["session"] = s


def put_into_its_spare_output_list(s):
    s.eval(code="⍳3")["output"].append(s)


@pytest.mark.parametrize("put", [put_into_its_kept_record, put_into_its_spare_output_list])
def test_a_session_put_into_what_it_keeps_is_collected(put):
    def sessions():
        return sum(type(o) is _core._Session for o in gc.get_objects())

    gc.collect()
    before = sessions()
    s = _core._Session()
    put(s)
    del s
    gc.collect()
    assert sessions() == before


def test_an_output_list_serves_again_only_once_nobody_holds_it():
    # Records the caller keeps have lists of their own; a list changed and
    # dropped with its record never comes back.
    s = _core._Session()
    held = [s.eval(code="⍳3") for _ in range(3)]
    assert len({id(r["output"]) for r in held}) == 3
    r = s.eval(code="⍳2")
    r["output"].append("changed")
    del r
    for code in ("⍳2", "1", "⍳2", "⎕←1 2", "⍳2"):
        again = s.eval(code=code)
        assert again["output"] == [] or code.startswith("⎕"), (code, again["output"])
        if not code.startswith("⎕"):
            again["output"].append("seen")
        del again
    assert all(r["output"] == [] for r in held)


def test_names_live_across_evaluations():
    s = _core._Session()
    assert s.eval(code="a←3")["error"] is None
    assert s.eval(code="a+1")["error"] is None
    assert kind(s.eval(code="nothing_here")) is not None


def test_a_text_run_again_reads_the_names_as_they_stand():
    # A repeated text is parsed once; what its names are is decided at each run.
    s, other = _core._Session(), _core._Session()

    def shown(code):
        return str(s.eval(code=code)["value"])

    step = "n←n+1 ⋄ f 10"
    assert s.eval(code="n←0 ⋄ f←{⍵+n}")["error"] is None
    assert [shown(step) for _ in range(3)] == ["11", "12", "13"]
    assert s.eval(code="f←⍳")["error"] is None
    assert shown(step) == "0 1 2 3 4 5 6 7 8 9"
    # The same text in another session, where n is unbound, fails there with its own span.
    failed = other.eval(code=step)
    assert kind(failed) == "VALUE" and failed["error"]["span"] == [4, 5]
    for _ in range(2):
        r = s.eval(code="1 2+1 2 3")
        assert kind(r) == "LENGTH" and r["error"]["source"] == {"name": "<input>", "text": "1 2+1 2 3"}
    # Each run of a dfn's text makes its own function, and a text longer than the cache keeps works alike.
    assert s.eval(code="g←{⍵×2} ⋄ h←{⍵×2}")["error"] is None
    assert shown("(g 3)+h 4") == "14"
    long = "+/" + " ".join(["1"] * 3000)
    assert [shown(long) for _ in range(2)] == ["3000", "3000"]


def test_language_errors_are_data():
    r = _core._Session().eval(code="(1+")
    assert kind(r) == "SYNTAX"
    assert list(r["error"]) == ["source", "span", "kind", "message", "display", "calls"]
    assert r["error"]["span"] == [0, 1] and all(type(n) is int for n in r["error"]["span"])


def test_output_events_and_echo():
    s = _core._Session()
    quiet = s.eval(code="2\n3")
    echoed = s.eval(code="2\n3", echo=True)
    assert quiet["output"] == []
    assert [e["data"]["text/plain"] for e in echoed["output"]] == ["2", "3"]
    event = echoed["output"][0]
    assert list(event) == ["kind", "data"] and event["kind"] == "display"
    assert "text/plain" in event["data"]


def test_show_sees_each_event():
    seen = []
    r = _core._Session().eval(code="2\n3", echo=True, show=seen.append)
    assert seen == r["output"] and seen


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"code": 1}, TypeError),
        ({"bindings": "x"}, TypeError),
        ({"bindings": {"x": 1}}, TypeError),
        ({"echo": 1}, TypeError),
        ({"show": 3}, TypeError),
        ({"timeout": -1}, ValueError),
        ({"timeout": float("inf")}, ValueError),
        ({"timeout": float("nan")}, ValueError),
        ({"timeout": "1"}, TypeError),
        ({"other": 1}, TypeError),
        # Keywords are matched whole, by every character.
        ({"code\0": "1"}, TypeError),
        ({"cod": "1"}, TypeError),
        ({"códe": "1"}, TypeError),
    ],
)
def test_refused_arguments(kwargs, error):
    s = _core._Session()
    with pytest.raises(error):
        s.eval(code="b←1", **kwargs)
    # Nothing ran.
    assert kind(s.eval(code="b")) is not None


@pytest.mark.parametrize(
    "kwargs, words",
    [
        # Binding values are taken after every other argument.
        ({"bindings": [("x", 5)], "echo": 1}, "'echo'"),
        ({"bindings": [("x", 5), 7]}, "pairs"),
        ({"timeout": "abc", "echo": 1}, "'timeout'"),
        ({"bindings": [("x", 5)]}, "'int' object is not an instance of '_Array'"),
    ],
)
def test_argument_order(kwargs, words):
    with pytest.raises(TypeError, match=words):
        _core._Session().eval(**kwargs)


def test_call_argument_order():
    s = _core._Session()
    plus = _core._Function.builtin("+")
    one = _core._Array({"atom": 1})
    with pytest.raises(TypeError, match="'timeout'"):
        s.call(plus, [one], timeout="x", show=5)
    with pytest.raises(TypeError, match="'_Function' object is not an instance of '_Array'"):
        s.call(plus, [plus])
    with pytest.raises(TypeError):
        s.inspect(name="f", function=3)
    with pytest.raises(TypeError, match="must hold int"):
        s.names(classes=["x"])


def test_hooks_do_not_outlive_the_run():
    class Sink:
        def __call__(self, event):
            pass

    sink = Sink()
    ref = weakref.ref(sink)
    s = _core._Session()
    s.eval(code="1", echo=True, show=sink)
    del sink
    gc.collect()
    assert ref() is None


EXHAUSTED_MEMORY = """
import json, resource
from kavrel import _core
s = _core._Session()
s.eval(code="x←1 2 3 ⋄ f←{⍵=0 ? ≢2e8⍴1.5 ; 0+f ⍵-1}")
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) << 10
# Allocations beyond a gigabyte more are refused at once, nothing touched.
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 30), resource.RLIM_INFINITY))
first = s.eval(code='⎕←"before" ⋄ f 100')
print(json.dumps([first["error"]["kind"], first["error"]["message"], [e["data"] for e in first["output"]]]))
# A run that faulted inside recursion leaves no depth behind.
print(len({s.eval(code="f 100")["error"]["display"] for _ in range(120)}))
print(s.eval(code="x", echo=True)["output"][0]["data"]["text/plain"])
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_exhausted_memory_is_the_runs_limit_error(malloc_python):
    status, out, err = malloc_python(EXHAUSTED_MEMORY)
    assert (status, err) == (0, "")
    assert out.splitlines() == ['["LIMIT", "out of memory", [{"text/plain": "before"}]]', "1", "1 2 3"]


def test_timeout_message():
    with pytest.raises(ValueError, match="^timeout must be finite and nonnegative$"):
        _core._Session().eval(code="1", timeout=-1)
    # Finite, however long: beyond what the clock holds it is no limit.
    assert _core._Session().eval(code="1", timeout=1e300)["error"] is None
    with pytest.raises(TypeError):
        _core._Session().eval("1")


def test_timeout():
    r = _core._Session().eval(code=LONG, timeout=0)
    assert kind(r) == "TIMEOUT"
    assert r["error"]["message"] == "evaluation deadline exceeded"
    # Negative zero is a zero limit, not a refusal.
    assert kind(_core._Session().eval(code=LONG, timeout=-0.0)) == "TIMEOUT"
    assert _core._Session().eval(code="1", timeout=30)["error"] is None


def test_a_long_loop_ends_at_the_deadline():
    # Seconds and gigabytes of work, ended within megabytes. The last takes
    # some 13 ms on an idle machine: its deadline lies well below that.
    for code in ["+/⍳1e9", "≢ 1e9⍴\"ab\"", "x←1e7⍴1.5 ⋄ ≢x+x"]:
        assert kind(_core._Session().eval(code=code, timeout=0.002)) == "TIMEOUT", code


def test_interrupt_from_another_thread():
    s = _core._Session()
    s.interrupt()  # idle: not remembered
    assert s.eval(code="1")["error"] is None
    timer = threading.Timer(0.2, s.interrupt)
    timer.start()
    start = time.monotonic()
    r = s.eval(code=LONG, timeout=20)
    timer.join()
    assert kind(r) == "INTERRUPT" and r["error"]["message"] == "evaluation interrupted"
    assert time.monotonic() - start < 10
    assert s.eval(code="1")["error"] is None


def test_keyboard_interrupt_is_raised_again():
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt) as caught:
        _core._Session().eval(code=LONG, timeout=20)
    timer.join()
    assert caught.value.output == [] and caught.value.events == []


def test_failing_show_stops_the_run():
    def show(event):
        raise RuntimeError("stop")

    s = _core._Session()
    with pytest.raises(RuntimeError, match="stop") as caught:
        s.eval(code="2\n" + LONG, echo=True, show=show, timeout=20)
    assert len(caught.value.events) == 1 and caught.value.events[0]["kind"] == "display"
    assert isinstance(caught.value.output[0], str)
    assert s.eval(code="1")["error"] is None


def test_bindings():
    s = _core._Session()
    two = s.eval(code="1+1")["value"]
    r = s.eval(code="x≡2", bindings=[("x", two)], echo=True)
    assert [e["data"]["text/plain"] for e in r["output"]] == ["$t"]
    plus = s.eval(code="+")["value"]
    assert isinstance(plus, _core._Function)
    assert s.eval(code="x f x", bindings=(("x", two), ("f", plus)))["error"] is None
    with pytest.raises(TypeError, match="^'int' object is not an instance of '_Array'$"):
        s.eval(code="1", bindings=[("y", 2)])
    for bad in ([("y",)], [["y", two]], [(1, two)]):
        with pytest.raises(TypeError):
            s.eval(code="1", bindings=bad)


def test_many_bindings_bind_in_order():
    # Past the few kept in place: a name given twice takes the last value.
    s = _core._Session()
    v = [s.eval(code=str(i))["value"] for i in range(7)]
    names = ["a", "b", "c", "d", "e", "a", "f"]
    r = s.eval(code="a,b,c,d,e,f", bindings=list(zip(names, v)), echo=True)
    assert r["output"][0]["data"]["text/plain"] == "5 1 2 3 4 6"
    with pytest.raises(ValueError):
        s.eval(code="1", bindings=[(n, v[0]) for n in "pqrst"] + [("⍺", v[0])])
    assert s.eval(code="t")["error"] is None  # bound before the refusal


def test_a_name_bound_again_takes_the_value_given_each_time():
    # The same instance bound call after call is still a fresh assignment:
    # whatever the last run wrote to the name, and whatever kind it held.
    s = _core._Session()
    v, w = s.eval(code="1 2 3")["value"], s.eval(code="4 5")["value"]
    plus = s.eval(code="+")["value"]

    def shown(code, value):
        r = s.eval(code=code, bindings=[("x", value)], echo=True)
        assert r["error"] is None, r
        return r["output"][-1]["data"]["text/plain"]

    assert shown("x.[0]←9 ⋄ x", v) == "9 2 3"
    assert shown("x", v) == "1 2 3" and str(v) == "1 2 3"
    assert shown("x←x,7 ⋄ x", v) == "1 2 3 7"
    assert shown("x", v) == "1 2 3"
    assert shown("x", w) == "4 5"
    assert shown("2 x 3", plus) == "5"
    assert shown("2 x 3", plus) == "5"
    assert shown("x", v) == "1 2 3"
    assert shown("f←x ⋄ x←{⍵} ⋄ f", v) == "1 2 3"
    assert shown("x", v) == "1 2 3"
    s.eval(code="]clear")
    assert shown("x", v) == "1 2 3"
    with pytest.raises(ValueError):
        s.eval(code="1", bindings=[("x", w), ("⍺", v)])
    assert shown("x", v) == "1 2 3"
    assert str(s.eval(code="x")["value"]) == "1 2 3"


def test_growth_in_place_never_changes_an_array_lent_to_a_run():
    # A value grown step by step is changed in place only while nobody else
    # holds it: an _Array bound as a name, passed to a call, or given back.
    s = _core._Session()
    v = s.eval(code="1 2 3")["value"]
    grow = s.eval(code="{⍵,≢⍵}⍣3")["value"]
    for code in ("{⍵,≢⍵}⍣3⊢x", "x,←9 ⋄ x", "x←x,9 ⋄ x", "{⍵ , 9}x", "{5≤≢⍵ ? ⍵ ; ∇ ⍵,≢⍵} x", "(0⌷x)←7 ⋄ x",
                 "{a←⍵ ⋄ a,≢a}⍣3⊢x", "{a←⍵ ⋄ a←a,≢a ⋄ a}⍣3⊢x", "{a←⍵ ⋄ a,←≢a ⋄ a}⍣3⊢x"):
        r = s.eval(code=code, bindings=[("x", v)])
        assert r["error"] is None, (code, r["error"])
        assert str(v) == "1 2 3", code
        # The result handed back, grown again, keeps its own value too.
        again = r["value"]
        before = str(again)
        assert s.eval(code="{⍵,0}⍣2⊢y", bindings=[("y", again)])["error"] is None
        assert str(again) == before, code
    # What the echo shows is what the name held then.
    r = s.eval(code="z←1 2 ⋄ z ⋄ z←{⍵,≢⍵}⍣2⊢z ⋄ z ⋄ w←z ⋄ z,←0 ⋄ w", echo=True)
    assert [e["data"]["text/plain"] for e in r["output"]] == ["1 2", "1 2 2 3", "1 2 2 3"]
    grown = s.call(grow, [v])["value"]
    assert str(v) == "1 2 3" and str(grown) == "1 2 3 3 4 5"
    assert str(s.call(grow, [grown])["value"]) == "1 2 3 3 4 5 6 7 8" and str(grown) == "1 2 3 3 4 5"


def test_array_objects_let_go_never_touch_the_ones_held():
    # Objects of dropped results serve again; one still held keeps its value.
    s = _core._Session()
    held = {}
    for i in range(60):
        r = s.eval(code=f"{i}+⍳{i % 5}")["value"]
        if i % 3 == 0:
            held[i] = r
    assert len({id(v) for v in held.values()}) == len(held)
    for i in list(held):
        v = held[i]
        assert sys.getrefcount(v) == 3, i  # held, v and the argument
        assert str(s.eval(code=f"x≡{i}+⍳{i % 5}", bindings=[("x", v)])["value"]) == "$t", i


def test_interrupts_while_two_sessions_start_and_end_short_runs():
    # Raised from a thread at any point of a run's start, its work and its
    # end: each run answers a value or INTERRUPT, and a raising never outlives
    # the run it reached.
    sessions = [_core._Session(), _core._Session()]
    stop = threading.Event()

    def raise_often():
        while not stop.is_set():
            for s in sessions:
                s.interrupt()

    t = threading.Thread(target=raise_often)
    t.start()
    try:
        kinds = set()
        for i in range(3000):
            r = sessions[i % 2].eval(code="+/⍳100")
            kinds.add(kind(r))
            assert kind(r) in (None, "INTERRUPT") and (kind(r) or str(r["value"]) == "4950")
    finally:
        stop.set()
        t.join()
    for s in sessions:
        assert s.eval(code="+/⍳100")["error"] is None


@pytest.mark.parametrize("name", ["⍺", "a b", "1a", "", "∇"])
def test_bindings_refused_by_name(name):
    s = _core._Session()
    two = s.eval(code="2")["value"]
    with pytest.raises(ValueError, match="^binding requires an ordinary KVR name and an exportable value$"):
        s.eval(code="ran←1", bindings=[("a", two), (name, two)])
    assert s.eval(code="a")["error"] is None  # bound before the refusal
    assert kind(s.eval(code="ran")) is not None  # the code did not run


def test_call():
    s = _core._Session()
    neg = s.eval(code="-")["value"]
    three = s.eval(code="3")["value"]
    one = s.eval(code="1")["value"]

    def shown(value):
        return s.eval(code="r", bindings=[("r", value)], echo=True)["output"][0]["data"]["text/plain"]

    assert shown(s.call(neg, [three])["value"]) == "¯3"
    assert shown(s.call(function=neg, args=(three, one))["value"]) == "2"
    for args in ([], [three, three, three]):
        assert s.call(neg, args)["error"]["message"] == "call requires one or two arguments"
    with pytest.raises(TypeError):
        s.call(neg, [3])
    with pytest.raises(TypeError):
        s.call(three, [three])
    with pytest.raises(TypeError):
        s.call(neg, "x")
    with pytest.raises(ValueError):
        s.call(neg, [three], timeout=-1)


def test_names_and_inspect():
    s = _core._Session()
    assert s.names() == []
    s.eval(code="v←1\nf←{⍵}")
    assert s.names(classes=[3]) == ["f"]
    assert s.names("v") == ["v"]
    assert "•csv" in s.names("•c", complete=True)
    with pytest.raises(TypeError):
        s.names(classes="3")
    assert s.inspect() is None
    assert s.inspect(name="f") == {"kind": "function", "source": "{⍵}", "help": "{⍵}"}
    assert list(s.inspect(name="f")) == ["kind", "source", "help"]
    assert s.inspect(function=s.eval(code="f")["value"])["source"] == "{⍵}"
    assert s.inspect(name="nothing_here") is None
    with pytest.raises(TypeError):
        s.inspect(function=3)


def test_method_signatures():
    s = _core._Session
    assert s.eval.__text_signature__ == "($self, *, code=None, bindings=..., timeout=None, echo=False, show=None)"
    assert s.call.__text_signature__ == "($self, function, args, *, timeout=None, show=None)"
    assert s.names.__text_signature__ == '($self, prefix="", classes=..., complete=False)'
    assert s.inspect.__text_signature__ == "($self, *, name=None, function=None)"
    assert s.interrupt.__text_signature__ == "($self)"


def test_standard_input_goes_through_input(monkeypatch):
    prompts = []
    lines = iter(["hello"])

    def fake_input(prompt=""):
        prompts.append(prompt)
        try:
            return next(lines)
        except StopIteration:
            raise EOFError from None

    monkeypatch.setattr("builtins.input", fake_input)
    s = _core._Session()
    assert s.eval(code="a←⎕\nb←⎕")["error"] is None
    assert len(prompts) == 2
    check = s.eval(code="(5=≢a)∧0=≢b", echo=True)
    assert [e["data"]["text/plain"] for e in check["output"]] == ["$t"]
    # The end of input is ⍬, not the integer ⍬ₓ.
    assert [e["data"]["text/plain"] for e in s.eval(code="b", echo=True)["output"]] == ["⍬"]


def test_keyboard_interrupt_inside_input(monkeypatch):
    def fake_input(prompt=""):
        raise KeyboardInterrupt

    monkeypatch.setattr("builtins.input", fake_input)
    s = _core._Session()
    with pytest.raises(KeyboardInterrupt):
        s.eval(code="⎕", timeout=20)
    assert s.eval(code="1")["error"] is None


def test_a_run_leaves_nothing_to_the_next(monkeypatch):
    # A session's runs share its hooks and may share an interrupt flag: what
    # one run leaves in them (events, an exception, a raised flag) is its own.
    s = _core._Session()
    plus, one = _core._Function.builtin("+"), _core._Array({"atom": 1})
    answers = iter(["a line", KeyboardInterrupt, "b line", KeyboardInterrupt])

    def fake_input(prompt=""):
        answer = next(answers)
        if answer is KeyboardInterrupt:
            raise answer
        return answer

    def fail(event):
        raise RuntimeError("stop")

    monkeypatch.setattr("builtins.input", fake_input)
    for first in [
        lambda: s.eval(code="⎕←1", show=lambda event: s.interrupt()),
        lambda: s.eval(code="⎕←1 ⋄ 5", show=fail),
        lambda: s.eval(code="⎕←1", bindings=[("⍺", one)], show=print),
        lambda: s.eval(code="⍴⎕"),
        lambda: s.eval(code="⎕"),
        lambda: s.call(plus, [one], show=fail),
        lambda: s.eval(code="⍴⎕"),
        lambda: s.eval(code="⎕"),
    ]:
        try:
            first()
        except (RuntimeError, ValueError, KeyboardInterrupt):
            pass
        r = s.eval(code="⎕←2 ⋄ 3")
        assert r["output"] == [{"kind": "explicit", "data": {"text/plain": "2"}}]
        assert (str(r["value"]), r["error"]) == ("3", None)
        assert str(s.call(plus, [one, one])["value"]) == "2ₓ"


@pytest.mark.parametrize(
    "error, message",
    [(ValueError("boom"), "ValueError: boom"), (OSError(5, "bad tty"), "OSError: [Errno 5] bad tty")],
)
def test_failing_input_is_an_io_error(monkeypatch, error, message):
    def fake_input(prompt=""):
        raise error

    monkeypatch.setattr("builtins.input", fake_input)
    r = _core._Session().eval(code="⎕")
    assert kind(r) == "IO" and r["error"]["message"] == message


def test_second_evaluation_waits_for_the_first():
    s = _core._Session()
    results = {}
    worker = threading.Thread(target=lambda: results.setdefault("long", s.eval(code=LONG, timeout=0.5)))
    worker.start()
    time.sleep(0.1)
    # Waits for the session with the interpreter lock released, so the worker finishes.
    assert s.eval(code="1")["error"] is None
    worker.join()
    assert kind(results["long"]) == "TIMEOUT"


def test_other_threads_run_during_a_long_evaluation():
    r, through = ticks_all_through(lambda: _core._Session().eval(code=LONG, timeout=0.5))
    assert kind(r) == "TIMEOUT"
    # Ticks all through the run, not only at its start or its end.
    assert through


# In a child of its own: a lock kept where a run must let it go hangs the child, not the tests.
LETTING_GO = r"""
import os, sys, threading, time
sys.path.insert(0, sys.argv[2])
from kavrel import _core
from ticking import ticks_all_through

def outcome(run):
    r, through = ticks_all_through(run)
    return r["error"] and r["error"]["kind"], r["value"] is not None and str(r["value"]), through

s = _core._Session()
s.eval(code="X←1.5×⍳1e7 ⋄ 0")
# One kernel over ten million elements, whose looks are per block.
print(outcome(lambda: s.eval(code="≢1○X")))
# A dfn's loop, stopped from another thread: no deadline makes it look for real at once.
timer = threading.Timer(0.3, s.interrupt)
timer.start()
print(outcome(lambda: s.eval(code=%r)))
timer.join()
# A system name that waits for a Python thread, which needs the lock to go on.
fifo = sys.argv[1]
os.mkfifo(fifo)

def write():
    with open(fifo, "w") as f:
        time.sleep(0.3)
        f.write("written")

writer = threading.Thread(target=write)
writer.start()
print(outcome(lambda: s.eval(code='•nget "' + fifo + '"')))
writer.join()
""" % LONG


def test_a_run_without_a_deadline_lets_other_threads_run(tmp_path):
    # A short run keeps the interpreter lock; one that lasts lets it go at its first real look,
    # and before a system name, which may wait for another thread, runs.
    r = subprocess.run([sys.executable, "-c", LETTING_GO, str(tmp_path / "fifo"), str(pathlib.Path(__file__).parent)],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["(None, '10000000ₓ', True)", "('INTERRUPT', False, True)",
                                     "(None, 'written', True)"]


def test_threads_on_one_session_take_turns():
    # Short runs, long runs and
    # queries, from several threads at once: each run sees the session as
    # its own (no increment is lost) and none waits for ever.
    s = _core._Session()
    s.eval(code="n←0 ⋄ slow←{⍵=0 ? 0 ; ∇ ⍵-1}")
    rounds, threads = 60, 4
    failures = []

    def work(i):
        for j in range(rounds):
            code = "n←n+1 ⋄ slow 20000" if (i + j) % 7 == 0 else "n←n+1"
            r = s.eval(code=code)
            if r["error"] is not None:
                failures.append(r["error"])
            if j % 10 == 0 and "n" not in s.names():
                failures.append("names")

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=60)
    assert not any(w.is_alive() for w in workers) and failures == []
    assert str(s.eval(code="n")["value"]) == str(rounds * threads)


RUNNING = "^the session is running: it cannot be called from inside its own run$"


def reentries(s):
    plus = _core._Function.builtin("+")
    one = _core._Array({"atom": 1})
    return {
        "names": lambda: s.names(),
        "eval": lambda: s.eval(code="v←2"),
        "call": lambda: s.call(plus, [one]),
        "inspect": lambda: s.inspect(name="v"),
    }


def test_show_cannot_call_its_own_session():
    s = _core._Session()
    s.eval(code="v←1")
    refused = []

    def show(event):
        for name, call in reentries(s).items():
            with pytest.raises(RuntimeError, match=RUNNING):
                call()
            refused.append(name)

    r = s.eval(code="v", echo=True, show=show)
    assert r["error"] is None and refused == ["names", "eval", "call", "inspect"]
    assert s.eval(code="v")["error"] is None and s.names() == ["v"]
    # Another session is another lock.
    other = _core._Session()
    assert s.eval(code="1", echo=True, show=lambda e: other.eval(code="2"))["error"] is None


@pytest.mark.parametrize("name", ["names", "eval", "call", "inspect"])
def test_input_cannot_call_its_own_session(monkeypatch, name):
    s = _core._Session()

    def fake_input(prompt=""):
        reentries(s)[name]()
        return "x"

    monkeypatch.setattr("builtins.input", fake_input)
    r = s.eval(code="⎕")
    assert kind(r) == "IO" and r["error"]["message"].startswith("RuntimeError: the session is running")
    assert s.eval(code="1")["error"] is None


def test_signal_handler_cannot_call_its_own_session_but_may_interrupt_it():
    s = _core._Session()
    refused = []

    def handler(signum, frame):
        for call in reentries(s).values():
            with pytest.raises(RuntimeError, match=RUNNING):
                call()
            refused.append(signum)
        s.interrupt()

    old = signal.signal(signal.SIGUSR1, handler)
    try:
        timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1))
        timer.start()
        r = s.eval(code=LONG, timeout=20)
        timer.join()
    finally:
        signal.signal(signal.SIGUSR1, old)
    assert kind(r) == "INTERRUPT" and len(refused) == 4
    assert s.eval(code="1")["error"] is None


def test_show_may_interrupt_its_own_run():
    s = _core._Session()
    r = s.eval(code="⎕←1 ⋄ " + LONG, show=lambda event: s.interrupt(), timeout=20)
    assert kind(r) == "INTERRUPT" and len(r["output"]) == 1


def test_bindings_outlive_a_timeout_that_empties_their_list(malloc_python):
    code = """if True:
        from kavrel import _core
        s = _core._Session()
        pairs = [("".join(["x", "y"]), s.eval(code="40+⍳3")["value"])]  # each held by the pair alone

        class Emptying:
            def __float__(self):
                pairs.clear()
                return 20.0

        r = s.eval(code="xy", bindings=pairs, timeout=Emptying(), echo=True)
        print(r["output"][0]["data"]["text/plain"])
    """
    assert malloc_python(code) == (0, "40 41 42\n", "")


def test_bindings_outlive_their_list_emptied_while_the_session_is_busy(malloc_python):
    code = """if True:
        import threading, time
        from kavrel import _core
        s = _core._Session()
        pairs = [("".join(["x", "y"]), s.eval(code="40+⍳3")["value"])]  # each held by the pair alone
        running = threading.Thread(target=lambda: s.eval(code=%r, timeout=1))
        running.start()
        time.sleep(0.2)
        # Emptied while the eval below waits for the session.
        emptying = threading.Timer(0.2, pairs.clear)
        emptying.start()
        r = s.eval(code="xy", bindings=pairs, echo=True)
        running.join()
        emptying.join()
        print(r["output"][0]["data"]["text/plain"], len(pairs))
    """ % LONG
    assert malloc_python(code) == (0, "40 41 42 0\n", "")
