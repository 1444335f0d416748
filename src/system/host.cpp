/*
 * Answers questions about the process and its surroundings, pauses a program, and raises errors on
 * request. system_host finds a name's position in a table and builds the matching value; the
 * arguments come from a shared cell that store_cli_args must fill first, or they read as empty.
 * system_delay sleeps in slices towards a deadline from delay_deadline, checking for interrupts
 * between them. system_signal settles a kind and a message, then hands them back as an error.
 */
#include "system/host.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/platform.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "error/presentation.hpp"
#include "handler/options.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"

extern char** environ;

namespace kavrel {

namespace {

// Makes the test for a stored vector and the store one step; readers use the atomic pointer alone.
std::mutex args_mutex;
std::atomic<const std::vector<std::string>*> args_cell{nullptr};

// A name's position is its case number in system_host, so a reordering here must be matched there;
// HOST_TAKES spells out the same names.
constexpr std::array<std::string_view, 7> HOST_FACTS = {"args", "version", "env", "width", "height", "cwd", "temp"};
constexpr const char* HOST_TAKES = R"(•host takes "args", "version", "env", "width", "height", "cwd", "temp")";
constexpr const char* INVALID_FACT = "invalid host fact";
constexpr const char* DELAY_NONNEGATIVE = "•delay needs a nonnegative number of seconds";
constexpr const char* SIGNAL_NEEDS = R"(•signal needs an error kind such as "DOMAIN", or a caught error)";
constexpr const char* SIGNALLED = "explicitly signalled";
constexpr std::chrono::milliseconds DELAY_SLICE{10};

Result<Item> host_fact(const KindResult<Item>& built, const CallContext& ctx) {
  if (!built) return call_error(ctx, built.error(), INVALID_FACT);
  return *built;
}

Item empty_numeric_vector() { return array_empty(Dims{0}, Item::real(0), false).value(); }

Result<Item> host_args(const CallContext& ctx) {
  std::vector<Item> items;
  if (const std::vector<std::string>* args = cli_args())
    for (const std::string& a : *args) items.push_back(char_vector_of_text(a));
  // Taken before the call below, which moves `items` away and evaluates its arguments in no fixed
  // order.
  const uint64_t n = items.size();
  return host_fact(array_from_items_or_empty(Dims{n}, std::move(items), char_vector_of_text("")), ctx);
}

Result<Item> host_environment(const CallContext& ctx) {
  KeyedEntryBuilder b;
  environment_entries(b);
  return host_fact(keyed_vector_from_items(std::move(b.keys), std::move(b.items)), ctx);
}

// The instant `seconds` after `start`, or none when it lies past the clock's reach.
std::optional<Instant> delay_deadline(Instant start, double seconds) {
  if (!(seconds < 18446744073709551616.0)) return std::nullopt;  // infinite, or 2^64 seconds and more
  double whole = std::floor(seconds);
  int64_t nanos = int64_t(std::llround((seconds - whole) * 1e9));
  // Rounding can reach a whole second: 0.9999999999 gives 1000000000 nanoseconds, carried here to
  // leave 1 and 0.
  if (nanos >= 1'000'000'000) {
    whole += 1;
    nanos -= 1'000'000'000;
  }
  using Rep = Instant::duration::rep;
  // The wait is held against what remains of the clock's range before it is added, since the sum
  // itself could overflow.
  const Rep reach = std::numeric_limits<Rep>::max() - start.time_since_epoch().count();
  const Rep reach_seconds = reach / 1'000'000'000;
  if (whole > double(reach_seconds) || (whole == double(reach_seconds) && nanos > reach % 1'000'000'000))
    return std::nullopt;
  return start + std::chrono::seconds(int64_t(whole)) + std::chrono::nanoseconds(nanos);
}

}  // namespace

void store_cli_args(std::span<const std::string> args) {
  std::lock_guard lock(args_mutex);
  // The first call wins; a later one leaves the stored vector, and pointers already handed out,
  // untouched.
  if (args_cell.load()) return;
  args_cell.store(new std::vector<std::string>(args.begin(), args.end()));  // lives as long as the process
}

const std::vector<std::string>* cli_args() noexcept { return args_cell.load(); }

void environment_entries_of(std::span<const char* const> environ_list, KeyedEntryBuilder& b) {
  for (const char* entry : environ_list) {
    std::string_view e(entry);
    // Splits at the first '=', so "A=b=c" has the value "b=c"; without one the whole string is the
    // name and the value is empty.
    const size_t eq = e.find('=');
    std::string_view name = e.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : e.substr(eq + 1);
    b.keys.push_back(make_text(utf8_lossy_subparts(name)));
    b.items.push_back(char_vector_of_text(utf8_lossy_subparts(value)));
  }
}

void environment_entries(KeyedEntryBuilder& b) {
  std::vector<const char*> list;
  for (char** e = environ; e && *e; ++e) list.push_back(*e);
  environment_entries_of(list, b);
}

Result<Item> system_host(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  std::optional<Text> name = value_as_text(right);
  // An unknown name, or a right argument that is no text, gives index 7 and so the default case.
  const auto* fact = name ? std::find(HOST_FACTS.begin(), HOST_FACTS.end(), (*name)->text) : HOST_FACTS.end();
  switch (fact - HOST_FACTS.begin()) {
    case 0: return host_args(ctx);
    case 1: return char_vector_of_text(KAVREL_VERSION);
    case 2: return host_environment(ctx);
    case 3:
    case 4: {
      std::optional<TerminalSize> size = terminal_size(STDOUT_FILENO);
      if (!size) return empty_numeric_vector();
      return Item::real(double(fact == HOST_FACTS.begin() + 3 ? size->columns : size->rows));
    }
    case 5: {
      auto cwd = current_directory();
      if (!cwd) return call_error(ctx, ErrorCode::Domain, "working directory: " + os_error_text(cwd.error()));
      return char_vector_of_text(*cwd);
    }
    case 6: return char_vector_of_text(temp_directory());
    default: return call_error(ctx, ErrorCode::Domain, HOST_TAKES);
  }
}

Result<SystemReply> system_delay(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  const double seconds = TRY(item_as_real(right, ctx.span));
  // Negated so that NaN fails too.
  if (!(seconds >= 0)) return call_error(ctx, ErrorCode::Domain, DELAY_NONNEGATIVE);
  EvalControl& control = ctx.session.control;
  const Instant start = MonotonicClock::now();
  const std::optional<Instant> deadline = delay_deadline(start, seconds);
  for (;;) {
    const Instant now = MonotonicClock::now();
    // Tested before the interrupt, so a delay of 0 ends without a sleep; 25 ms takes pauses of 10,
    // 10 and at most 5. With no deadline, only a failing check_interrupt ends the loop.
    if (deadline && now >= *deadline) break;
    control.look_at_next();
    TRY(control.check_interrupt(ctx.span));
    std::chrono::nanoseconds pause = DELAY_SLICE;
    if (deadline) pause = std::min(pause, std::chrono::nanoseconds(*deadline - now));
    std::this_thread::sleep_for(pause);
  }
  const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(MonotonicClock::now() - start).count();
  // Whole seconds and the remainder are converted apart: 2500000000 nanoseconds gives 2 + 0.5.
  // This is the time measured, which may exceed the time asked for.
  return SystemReply{Item::real(double(waited / 1'000'000'000) + double(waited % 1'000'000'000) / 1e9), true};
}

// Every path returns an error: the requested one, or a complaint about the arguments.
Result<Item> system_signal(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  std::string kind_text, message = SIGNALLED;
  if (std::optional<Text> t = value_as_text(right)) {
    kind_text = (*t)->text;
  } else {
    KindResult<std::vector<KeyedEntry>> entries = keyed_entries(right);
    if (!entries) return call_error(ctx, ErrorCode::Domain, SIGNAL_NEEDS);
    auto text_of = [&](std::string_view key) -> std::optional<Text> {
      for (const KeyedEntry& e : *entries)
        if (e.key->text == key) return value_as_text(e.item);
      return std::nullopt;
    };
    std::optional<Text> kind = text_of("kind"), caught = text_of("message");
    // A keyed argument needs both entries as text, even when `left` will replace the message.
    if (!kind || !caught) return call_error(ctx, ErrorCode::Domain, SIGNAL_NEEDS);
    kind_text = (*kind)->text;
    message = (*caught)->text;
  }
  std::optional<ErrorKind> kind = error_kind_from_name(kind_text);
  if (!kind) return call_error(ctx, ErrorCode::Domain, SIGNAL_NEEDS);
  // Read last, so a bad kind is reported before a bad left argument; its text overrides the
  // default or caught message.
  if (left) message = TRY(expect_text(*left, ctx))->text;
  return call_error(ctx, *kind, message);
}

}  // namespace kavrel
