#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "execution/output_events.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

Instant fake_now_value{};
Instant fake_now() { return fake_now_value; }

struct Fixture : ::testing::Test {
  EvalControl control;
  SourceSpan span{source_new("<test>", "x"), 0, 1};
  void SetUp() override {
    fake_now_value = Instant{} + 1000s;
    control.now = &fake_now;
  }
  // Calls check_interrupt n times; the index of the first failure, or -1.
  long first_failure(long n, ErrorCode* kind = nullptr) { return first_failure_of(control, n, kind); }
  long first_failure_of(EvalControl& c, long n, ErrorCode* kind = nullptr) {
    for (long i = 0; i < n; ++i) {
      auto r = c.check_interrupt(span);
      if (!r) {
        if (kind) *kind = r.error().kind.code();
        return i;
      }
    }
    return -1;
  }
};

using Control = Fixture;

TEST_F(Control, FirstCheckIsRealAndFlagSetBeforeRunInterrupts) {
  RunOptions o;
  o.interrupt = make_interrupt_flag();
  o.interrupt->store(true);
  begin_execution(control, std::move(o));
  ErrorCode k{};
  EXPECT_EQ(first_failure(1, &k), 0);
  EXPECT_EQ(k, ErrorCode::Interrupt);
}

// A long kernel makes no look while it runs; an interrupt raised meanwhile
// must be seen at the first look after it, not 63 looks later.
TEST_F(Control, RaisedFlagIsSeenAtTheNextCheck) {
  RunOptions o;
  o.interrupt = make_interrupt_flag();
  auto flag = o.interrupt;
  begin_execution(control, std::move(o));
  EXPECT_EQ(first_failure(1), -1);  // the real check; the next 63 only count
  EXPECT_EQ(first_failure(10), -1);
  std::thread([&] { flag->store(true); }).join();
  ErrorCode k{};
  EXPECT_EQ(first_failure(100, &k), 0);
  EXPECT_EQ(k, ErrorCode::Interrupt);
  // The deadline is still read at a real look only: the first, then one in 64 at most.
  RunOptions d;
  d.time_limit = 5ms;
  begin_execution(control, std::move(d));
  EXPECT_EQ(first_failure(1), -1);
  fake_now_value += 1s;
  EXPECT_GE(first_failure(64 * CLOCK_STRIDE_MOST), 63);
  // A flag given up by its run no longer reaches the control's countdown.
  begin_execution(control, RunOptions{});
  EXPECT_EQ(first_failure(1), -1);
  flag->store(true);
  EXPECT_EQ(first_failure(100), -1);
}

// One flag lent to the runs of two controls (a worker's sessions): the run
// that starts watches it again, whichever control watched it last.
TEST_F(Control, ASharedFlagReachesTheControlThatRunsNow) {
  const InterruptFlag flag = make_interrupt_flag();
  EvalControl other;
  const auto run_on = [&](EvalControl& c) {
    RunOptions o;
    o.interrupt = flag;
    begin_execution(c, std::move(o));
  };
  run_on(control);
  run_on(other);
  end_execution(other);
  run_on(control);
  std::thread([&] { flag->store(true); }).join();
  EXPECT_EQ(first_failure_of(control, 1), 0);
  flag->store(false);
  // A run given no flag gets one of its own, unraised, which no other holds.
  run_on(other);
  begin_execution(other, RunOptions{});
  EXPECT_NE(other.interrupt, flag);
  flag->store(true);
  EXPECT_EQ(first_failure_of(other, 100), -1);
}

// Raisings from another thread while controls that share the flag start,
// end and are destroyed: none writes to a control that has gone (the
// sanitizer run shows it), and a run that starts raised stops at its first look.
TEST_F(Control, RaisingWhileRunsStartAndEndOnTwoControls) {
  const InterruptFlag flag = make_interrupt_flag();
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    while (!done.load()) flag->store(true);
  });
  auto kept = std::make_unique<EvalControl>();
  for (int i = 0; i < 2000; ++i) {
    auto passing = std::make_unique<EvalControl>();
    for (EvalControl* c : {kept.get(), passing.get()}) {
      RunOptions o;
      o.interrupt = flag;
      flag->store(true);
      begin_execution(*c, std::move(o));
      ErrorCode k{};
      EXPECT_EQ(first_failure_of(*c, 1, &k), 0);
      EXPECT_EQ(k, ErrorCode::Interrupt);
      end_execution(*c);
    }
    passing.reset();  // while the raiser may be writing to the countdown it watched
  }
  done = true;
  raiser.join();
}

TEST_F(Control, DeadlineAndOrder) {
  struct Case {
    std::chrono::nanoseconds limit;
    std::chrono::nanoseconds advance;
    bool flag;
    ErrorCode expect;
    bool fails;
  } cases[] = {
      {0ns, 0ns, false, ErrorCode::Timeout, true},
      {5ms, 4ms, false, ErrorCode::Timeout, false},
      {5ms, 5ms, false, ErrorCode::Timeout, true},
      {5ms, 1s, true, ErrorCode::Interrupt, true},  // interrupt wins over a passed deadline
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.time_limit = c.limit;
    o.interrupt = make_interrupt_flag();
    o.interrupt->store(c.flag);
    begin_execution(control, std::move(o));
    fake_now_value += c.advance;
    ErrorCode k{};
    long at = first_failure(1, &k);
    EXPECT_EQ(at == 0, c.fails) << c.limit.count();
    if (c.fails) {
      EXPECT_EQ(k, c.expect);
    }
  }
  // a clock reading before the start counts as no time at all
  RunOptions o;
  o.time_limit = 1ms;
  begin_execution(control, std::move(o));
  fake_now_value -= 1h;
  EXPECT_EQ(first_failure(1), -1);
}

TEST_F(Control, PollAtMostEveryTenMilliseconds) {
  int calls = 0;
  bool answer = false;
  RunOptions o;
  o.poll = std::make_shared<std::function<bool()>>([&] {
    ++calls;
    return answer;
  });
  begin_execution(control, std::move(o));
  EXPECT_EQ(first_failure(1000), -1);
  EXPECT_EQ(calls, 0);  // never before 10 ms into the run
  fake_now_value += 9999999ns;
  EXPECT_EQ(first_failure(64), -1);
  EXPECT_EQ(calls, 0);
  fake_now_value += 1ns;
  EXPECT_EQ(first_failure(64 * 10), -1);
  EXPECT_EQ(calls, 1);
  fake_now_value += 10ms;
  answer = true;
  ErrorCode k{};
  // The looks are quick (the clock stands): it is read within a stride of them.
  EXPECT_GE(first_failure(64 * CLOCK_STRIDE_MOST, &k), 0);
  EXPECT_EQ(k, ErrorCode::Interrupt);
  first_failure(64, &k);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(k, ErrorCode::Interrupt);
}

// The clock is read at one real look in up to CLOCK_STRIDE_MOST while its
// readings come close together, at every real look once they come a
// millisecond apart, and at once where a wait asks for a look.
TEST_F(Control, TheClockIsReadLessOftenWhileLooksAreQuick) {
  RunOptions o;
  o.time_limit = 5ms;
  begin_execution(control, std::move(o));
  EXPECT_EQ(first_failure(64 * 40), -1);  // the clock stands: the stride grows to its most
  EXPECT_EQ(control.clock_stride, CLOCK_STRIDE_MOST);
  fake_now_value += 1s;
  const long at = first_failure(64 * (CLOCK_STRIDE_MOST + 1));
  EXPECT_GE(at, 0);
  EXPECT_LT(at, long(64 * CLOCK_STRIDE_MOST));
  // A wait's look reads the clock, however far the stride has grown.
  RunOptions w;
  w.time_limit = 5ms;
  begin_execution(control, std::move(w));
  EXPECT_EQ(first_failure(64 * 40), -1);
  fake_now_value += 1s;
  control.look_at_next();
  EXPECT_EQ(first_failure(1), 0);
  // A millisecond between readings: every real look reads it, and a deadline
  // of 5 ms is met at the fifth (the run's start read the clock too).
  control.now = [] { return fake_now_value += 1ms; };
  RunOptions t;
  t.time_limit = 5ms;
  begin_execution(control, std::move(t));
  EXPECT_EQ(first_failure(1000), 4 * 64);
  EXPECT_EQ(control.clock_stride, 1u);
  // Neither deadline nor poll: the clock is never read.
  control.now = [] {
    ADD_FAILURE() << "the clock was read";
    return fake_now_value;
  };
  begin_execution(control, RunOptions{});
  EXPECT_EQ(first_failure(64 * 20), -1);
  control.now = &fake_now;
}

TEST_F(Control, DepthLimitError) {
  EvalError e = depth_limit_error(span);
  EXPECT_EQ(e.kind, ErrorCode::Limit);
  EXPECT_EQ(e.message, "evaluation depth exceeds 20000");
  EXPECT_EQ(e.span.end, 1u);
  EXPECT_TRUE(e.calls.empty());

  DepthCounter d;
  for (uint32_t i = 0; i < EVAL_DEPTH_LIMIT; ++i) ASSERT_TRUE(d.enter(span).has_value()) << i;  // the 20000th succeeds
  auto next = d.enter(span);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind, ErrorCode::Limit);
  d.leave();
  EXPECT_TRUE(d.enter(span).has_value());
}

// Standard input from a script of answers.
struct ScriptedStdin : StdinAccess {
  std::deque<LineResult> lines;
  std::vector<std::string> prompts;
  InputResult all = std::string("rest");
  LineResult read_line(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    LineResult r = std::move(lines.front());
    lines.pop_front();
    return r;
  }
  InputResult read_all() override { return all; }
};

TEST_F(Control, ReadInputLine) {
  auto in = std::make_shared<ScriptedStdin>();
  in->lines.push_back(std::unexpected(std::make_error_code(std::errc::interrupted)));  // a stray signal
  in->lines.push_back(std::string("Ann"));
  in->lines.push_back(std::nullopt);
  in->lines.push_back(std::unexpected(std::make_error_code(std::errc::io_error)));
  in->lines.push_back(std::unexpected(StdinError(std::make_error_code(std::errc::io_error), "ValueError: boom")));
  RunOptions o;
  o.stdin_access = in;
  begin_execution(control, std::move(o));
  write_output_text(control, "Name? ");
  auto line = read_input_line(control, span);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->value_or("?"), "Ann");
  ASSERT_EQ(in->prompts.size(), 2u);
  EXPECT_EQ(in->prompts[0], "Name? ");
  EXPECT_EQ(in->prompts[1], "");
  EXPECT_TRUE(control.events.borrow()->empty());  // the prompt is no event
  auto end = read_input_line(control, span);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  auto bad = read_input_line(control, span);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorCode::Io);
  EXPECT_TRUE(bad.error().message.starts_with("standard input: ")) << bad.error().message;
  auto hosted = read_input_line(control, span);  // a host's own text stands alone
  ASSERT_FALSE(hosted.has_value());
  EXPECT_EQ(hosted.error().kind, ErrorCode::Io);
  EXPECT_EQ(hosted.error().message, "ValueError: boom");
}

TEST_F(Control, InterruptedReadAndMissingStdin) {
  auto in = std::make_shared<ScriptedStdin>();
  in->lines.push_back(std::unexpected(std::make_error_code(std::errc::interrupted)));
  RunOptions o;
  o.stdin_access = in;
  o.interrupt = make_interrupt_flag();
  o.interrupt->store(true);
  begin_execution(control, std::move(o));
  auto r = read_input_line(control, span);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
  EXPECT_EQ(r.error().message, "evaluation interrupted");

  begin_execution(control, RunOptions{});
  for (bool all : {false, true}) {
    EvalError e = all ? read_all_input(control, span).error() : read_input_line(control, span).error();
    EXPECT_EQ(e.kind, ErrorCode::Io);
    EXPECT_EQ(e.message, "standard input is unavailable here");
  }
}

TEST_F(Control, ReadAllFlushesThePromptFirst) {
  auto in = std::make_shared<ScriptedStdin>();
  RunOptions o;
  o.stdin_access = in;
  begin_execution(control, std::move(o));
  write_output_text(control, "Name? ");
  auto r = read_all_input(control, span);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "rest");
  auto events = control.events.borrow();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(output_event_text((*events)[0]), "Name? ");
}

// A host's lock that counts its goings.
struct CountedLock final : HostLock {
  int gone = 0;
  void let_go() noexcept override { ++gone; }
};

// A run keeps its host's lock until its first real look, or until it waits
// for standard input, and lets it go once; a run that never looks for real
// keeps it to its end, and after its end the lock is no longer its own.
TEST_F(Control, AHostLockGoesOnceAtTheFirstRealLookOrBeforeAWait) {
  struct Case {
    const char* what;
    bool deadline;
    std::function<void(const CountedLock&)> run;
    int gone;
  };
  const Case cases[] = {
      {"a short run", false, [&](const CountedLock&) { first_failure(CHECK_INTERVAL - 1); }, 0},
      {"a run that looks for real", false, [&](const CountedLock&) { first_failure(3 * CHECK_INTERVAL); }, 1},
      {"a run with a deadline", true, [&](const CountedLock&) { first_failure(1); }, 1},
      {"a run that reads",
       false,
       [&](const CountedLock& lock) {
         ASSERT_TRUE(read_input_line(control, span).has_value());
         EXPECT_EQ(lock.gone, 1);
         first_failure(3 * CHECK_INTERVAL);
       },
       1},
  };
  for (const Case& c : cases) {
    CountedLock lock;
    auto in = std::make_shared<ScriptedStdin>();
    in->lines.push_back(std::string("line"));
    RunOptions o;
    o.host_lock = &lock;
    o.stdin_access = in;
    if (c.deadline) o.time_limit = 1h;
    begin_execution(control, std::move(o));
    c.run(lock);
    EXPECT_EQ(lock.gone, c.gone) << c.what;
    end_execution(control);
    first_failure(3 * CHECK_INTERVAL);
    EXPECT_EQ(lock.gone, c.gone) << c.what;
  }
}

// The input and poll of a run that keeps its hooks serve the runs after it
// that keep them too, until a run of another owner replaces them.
TEST_F(Control, KeptHooksServeTheNextRunsThatKeepThem) {
  auto in = std::make_shared<ScriptedStdin>();
  in->lines.push_back(std::string("first"));
  in->lines.push_back(std::string("second"));
  auto poll = std::make_shared<std::function<bool()>>([] { return false; });
  RunOptions o;
  o.stdin_access = in;
  o.poll = poll;
  o.keep_hooks = true;
  o.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>([](OutputEvent&&) {});
  begin_execution(control, std::move(o));
  EXPECT_EQ(read_input_line(control, span)->value_or("?"), "first");
  end_execution(control);
  EXPECT_FALSE(control.event_sink);  // a sink is the run's alone
  EXPECT_EQ(control.poll, poll);
  RunOptions again;
  again.keep_hooks = true;
  begin_execution(control, std::move(again));
  EXPECT_EQ(read_input_line(control, span)->value_or("?"), "second");
  EXPECT_EQ(control.poll, poll);
  end_execution(control);
  begin_execution(control, RunOptions{});
  EXPECT_FALSE(control.poll);
  EXPECT_FALSE(control.stdin_access);
  end_execution(control);
}

// ---- output

using Output = Fixture;

std::vector<std::string> texts(EvalControl& c) {
  std::vector<std::string> out;
  for (const OutputEvent& e : *c.events.borrow()) out.push_back(output_event_text(e));
  return out;
}

TEST_F(Output, TextIsBufferedToTheLastLineFeed) {
  write_output_text(control, "Name? ");
  EXPECT_TRUE(texts(control).empty());
  write_output_text(control, "");
  EXPECT_TRUE(texts(control).empty());
  write_output_text(control, "a\nb\nc");
  EXPECT_EQ(texts(control), (std::vector<std::string>{"Name? a\nb\n"}));
  flush_output_text(control);
  flush_output_text(control);  // nothing pending: no event
  EXPECT_EQ(texts(control), (std::vector<std::string>{"Name? a\nb\n", "c"}));
  emit_after_flush(control, plain_output_event(OutputKind::Display, "10"));
  EXPECT_EQ(texts(control).back(), "10\n");
}

TEST_F(Output, EventsKeepProgramOrderAndGoToTheSink) {
  std::vector<OutputEvent> seen;
  RunOptions o;
  o.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>([&](OutputEvent&& e) { seen.push_back(std::move(e)); });
  begin_execution(control, std::move(o));
  write_output_text(control, "part");
  emit_after_flush(control, plain_output_event(OutputKind::Explicit, "x"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, OutputKind::Text);
  EXPECT_EQ(output_event_text(seen[0]), "part");
  EXPECT_EQ(seen[1].kind, OutputKind::Explicit);
  EXPECT_TRUE(control.events.borrow()->empty());
}

TEST(OutputText, PlainTextOfEvents) {
  OutputEvent png;
  png.data.emplace("image/png", MimeData::of_bytes({1, 2, 3}));
  png.kind = OutputKind::Text;
  EXPECT_EQ(output_event_text(png), "");
  png.kind = OutputKind::Display;
  EXPECT_EQ(output_event_text(png), "\n");
  OutputEvent bundle = plain_output_event(OutputKind::Display, "t");
  bundle.data.emplace("image/svg+xml", MimeData::of_text("<svg/>"));
  bundle.data.emplace("text/html", MimeData::of_text("<b>t</b>"));
  std::vector<std::string> keys;
  for (auto& [k, v] : bundle.data) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"image/svg+xml", "text/html", "text/plain"}));
  EXPECT_EQ(output_kind_name(OutputKind::Explicit), "explicit");
  EXPECT_EQ(output_kind_name(OutputKind::Text), "text");
}

TEST(OutputText, Base64) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const Case& c : cases)
    EXPECT_EQ(base64_encode({reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()}), c.out) << c.in;
}

TEST(OutputText, CharacterWidths) {
  EXPECT_EQ(char_display_width(U'a'), 1u);
  EXPECT_EQ(char_display_width(U'\u0301'), 0u);  // combining
  EXPECT_EQ(char_display_width(U'\u200B'), 0u);
  EXPECT_EQ(char_display_width(U'日'), 2u);
  EXPECT_EQ(char_display_width(U'\U0001F600'), 2u);
  EXPECT_EQ(char_display_width(U'┌'), 1u);
}

TEST(Sources, Constructors) {
  auto a = source_new("<expression>", "");
  EXPECT_FALSE(source_is_file(*a));
  EXPECT_EQ(a->text, "");
  auto b = source_from_file("dir/prog.kvr", std::string("1"));
  EXPECT_TRUE(source_is_file(*b));
  EXPECT_EQ(b->name, "dir/prog.kvr");
  EXPECT_TRUE(source_is_file(*source_from_path("m.kvr", std::string())));
  EXPECT_FALSE(source_is_file(*source_new_owned("<input>", std::string("x"))));
  EXPECT_NE(source_new("<input>", "x").get(), source_new("<input>", "x").get());
}

}  // namespace
}  // namespace kavrel
