/*
 * Builds the engine's error values and reads its two settings from the environment. Each builder
 * pairs a kind and a short message with an optional cause object, and engine_error_fmt renders the
 * chain by asking each cause for its text. The settings go through two strict number parsers that
 * return nothing for text they refuse, so read_engine_settings sets a default first and overwrites
 * it only with a usable value. Seconds are turned into an EngineDuration with integer arithmetic,
 * so large and tiny values lose nothing before the final rounding.
 */
#include "gantrel/src/error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "gantrel/src/wire/message.hpp"
#include "json/json.hpp"
#include "sornet/src/socket/error.hpp"

namespace gantrel {

// Nested causes unfold by recursion, because EngineSource::display calls back into this function.
// Context "start failed" over an I/O error reads "start failed: I/O failed: " and then the
// system's text.
std::string engine_error_fmt(const EngineError& e) {
  if (!e.source) return e.message;
  return e.message + ": " + e.source->display();
}

namespace {

struct IoSource final : ErrorSource {
  std::error_code code;
  explicit IoSource(std::error_code c) : code(c) {}
  std::string display() const override { return code.message(); }
};

struct JsonSource final : ErrorSource {
  kavrel::json::ParseError error;
  explicit JsonSource(kavrel::json::ParseError e) : error(std::move(e)) {}
  std::string display() const override { return error.text(); }
};

// Holds a whole engine error, its own source included, so context can be stacked to any depth.
struct EngineSource final : ErrorSource {
  EngineError error;
  explicit EngineSource(EngineError e) : error(std::move(e)) {}
  std::string display() const override { return engine_error_fmt(error); }
};

struct SocketSource final : ErrorSource {
  sornet::SocketError error;
  explicit SocketSource(sornet::SocketError e) : error(std::move(e)) {}
  std::string display() const override { return error.display(); }
};

struct WireSource final : ErrorSource {
  WireError error;
  explicit WireSource(WireError e) : error(std::move(e)) {}
  std::string display() const override { return error.display(); }
};

// For causes that exist only as text, with no error object behind them.
struct TextSource final : ErrorSource {
  std::string text;
  explicit TextSource(std::string t) : text(std::move(t)) {}
  std::string display() const override { return text; }
};

// S must derive from ErrorSource: the last reference is deleted through a pointer to that base,
// which its virtual destructor allows.
template <class S, class A>
SharedSource make_source(A&& arg) {
  return SharedSource::adopt(new S(std::forward<A>(arg)));
}

}  // namespace

EngineError interrupted_error() { return {EngineErrorKind::Interrupted, "execution interrupted", nullptr}; }

EngineError closed_error(std::string name) {
  name += " closed";
  return {EngineErrorKind::Closed, std::move(name), nullptr};
}

EngineError io_error(std::error_code code) {
  return {EngineErrorKind::Io, "I/O failed", make_source<IoSource>(code)};
}

// The caller must pass errno before another call can overwrite it.
EngineError io_error(int errno_value) { return io_error(std::error_code(errno_value, std::system_category())); }

EngineError json_error(kavrel::json::ParseError error) {
  return {EngineErrorKind::InvalidInput, "invalid JSON", make_source<JsonSource>(std::move(error))};
}

EngineError socket_error(const sornet::SocketError& error) {
  // Every socket error kind other than Closed and Protocol is reported as Io.
  EngineErrorKind kind = error.kind == sornet::SocketError::Kind::Closed     ? EngineErrorKind::Closed
                         : error.kind == sornet::SocketError::Kind::Protocol ? EngineErrorKind::Protocol
                                                                             : EngineErrorKind::Io;
  return {kind, "ZMTP connection failed", make_source<SocketSource>(error)};
}

EngineError invalid_message_error(const WireError& error) {
  return {EngineErrorKind::Protocol, "invalid Jupyter message", make_source<WireSource>(error)};
}

EngineError task_closed_error(std::string failure) {
  return {EngineErrorKind::Closed, "kernel task closed", make_source<TextSource>(std::move(failure))};
}

EngineError service_closed_error() {
  return {EngineErrorKind::Closed, "kernel service closed", make_source<TextSource>("channel closed")};
}

EngineError reply_lost_error(std::string name) {
  return {EngineErrorKind::Closed, std::move(name) + " closed", make_source<TextSource>("channel closed")};
}

EngineError blocking_service_closed_error() {
  return {EngineErrorKind::Closed, "kernel service closed", make_source<TextSource>("receiving on a closed channel")};
}

EngineError error_with_context(std::string message, EngineError cause) {
  // Copied up to the outer error, so callers can branch on kind without walking the causes.
  EngineErrorKind kind = cause.kind;
  return {kind, std::move(message), make_source<EngineSource>(std::move(cause))};
}

std::chrono::nanoseconds EngineDuration::saturated() const {
  using ns = std::chrono::nanoseconds;
  constexpr auto max = std::numeric_limits<ns::rep>::max();
  // With a 64-bit count this is 9,223,372,036 whole seconds. The test below keeps the
  // multiplication from overflowing.
  constexpr std::uint64_t max_secs = static_cast<std::uint64_t>(max / 1'000'000'000);
  if (secs > max_secs) return ns::max();
  ns::rep whole = static_cast<ns::rep>(secs) * 1'000'000'000;
  // Compares by subtraction, since the sum itself could overflow. At 9,223,372,036 seconds,
  // 854,775,807 nanoseconds still fit exactly and one more clamps.
  if (whole > max - static_cast<ns::rep>(nanos)) return ns::max();
  return ns(whole + static_cast<ns::rep>(nanos));
}

namespace {

constexpr std::uint64_t default_iopub_qmax = 10000;
constexpr EngineDuration default_hold_timeout{3600, 0};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional single "+", then ASCII digits only, below 2^64.
std::optional<std::uint64_t> parse_count(std::string_view s) {
  // Only one sign is dropped: "+5" gives 5, while "++5" and "-5" fail the digit test below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only digits are left here, so the failure caught is a number of 2^64 or more.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Decimal notation: sign, digits with an optional fraction, optional exponent. Infinities and
// NaN are not accepted, which gives them the default just as a non-finite value would.
std::optional<double> parse_real(std::string_view s) {
  // The grammar is checked by hand before from_chars runs, because from_chars alone would also
  // take "inf" and "nan". The recorded digit positions are used again if the value is out of
  // range.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  std::size_t int_end = i;
  std::size_t frac_start = i, frac_end = i;
  if (i < s.size() && s[i] == '.') {
    frac_start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_end = i;
  }
  // "5." and ".5" pass; a lone "." or an empty text has no digit on either side and is refused.
  if (int_end == int_start && frac_end == frac_start) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    // Further digits are still consumed but no longer added once the exponent reaches
    // 1,000,000,000, so a long exponent cannot overflow the integer and the end-of-text test still
    // works.
    for (; i < s.size() && is_digit(s[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  // from_chars takes no "+"; a "-" it reads itself.
  std::string_view body = s.substr(negative ? 0 : int_start);
  double v = 0;
  // "+1.5" is passed on as "1.5", while "-1.5" keeps its sign.
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc{} && p == body.data() + body.size()) return v;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: too large, or so small that it reads as zero. The leading digit's decimal
  // place tells which.
  std::int64_t place = exponent;
  // Finds the first nonzero digit and its power of ten. "123e400" gives 400 + 3 - 1 = 402, too
  // large; "0.001e-400" gives -400 - 3 = -403, which reads as zero.
  std::size_t k = int_start;
  for (; k < int_end && s[k] == '0'; ++k) {}
  if (k < int_end) {
    place += static_cast<std::int64_t>(int_end - k) - 1;
  } else {
    std::size_t f = frac_start;
    for (; f < frac_end && s[f] == '0'; ++f) {}
    place -= static_cast<std::int64_t>(f - frac_start) + 1;
  }
  // read_engine_settings refuses infinity, so a huge number ends in the default, while a tiny one
  // counts as a valid zero.
  if (place >= 0) return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return negative ? -0.0 : 0.0;
}

// v finite, 0 <= v < 2^64. The fraction is split off exactly from the double's bits and rounded
// to the nearest nanosecond, halves upward.
EngineDuration duration_from_seconds(double v) {
  // Catches -0.0 as well, since it compares equal to zero.
  if (v == 0) return {};
  int exp2 = 0;
  double mant = std::frexp(v, &exp2); // v = mant * 2^exp2, 0.5 <= mant < 1
  auto m = static_cast<std::uint64_t>(std::ldexp(mant, 53)); // exact: 53 bits
  // For v = 1.5, mant is 0.75 and exp2 is 1, so shift is 52: m >> 52 gives 1 second and the
  // remainder 2^51 scales to 500,000,000 nanoseconds.
  int shift = 53 - exp2; // v = m / 2^shift
  // From 2^52 up a double has no fraction. As v < 2^64, the left shift is at most 11 and the
  // 53-bit m still fits.
  if (shift <= 0) return {m << -shift, 0};
  // Shifting a 64-bit value by 64 or more is undefined. At that point v is below 2^-11, so the
  // seconds are zero and all of m is remainder.
  std::uint64_t secs = shift >= 64 ? 0 : m >> shift;
  unsigned __int128 rem = shift >= 64 ? m : m & ((std::uint64_t{1} << shift) - 1);
  std::uint64_t nanos = 0;
  // From 120 on, v is below 2^-67 seconds, far under half a nanosecond, so nanos stays 0 and unit
  // is never shifted past 128 bits.
  if (shift < 120) {
    unsigned __int128 scaled = rem * 1'000'000'000u; // below 2^83
    unsigned __int128 unit = static_cast<unsigned __int128>(1) << shift;
    nanos = static_cast<std::uint64_t>(scaled >> shift);
    if ((scaled & (unit - 1)) >= unit / 2) ++nanos;
  }
  // Rounding can reach a full second: 0.9999999999 becomes 1,000,000,000 nanoseconds and is
  // carried over as 1 second, which keeps nanos within its range.
  if (nanos == 1'000'000'000) {
    ++secs; // a fraction means v < 2^53: no overflow
    nanos = 0;
  }
  return {secs, static_cast<std::uint32_t>(nanos)};
}

// The view points into the environment itself, so it must be used before the variable is changed.
// A variable set to nothing gives an empty view, which both parsers refuse.
std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

EngineSettings read_engine_settings() {
  EngineSettings s;
  s.iopub_qmax = default_iopub_qmax;
  // Zero is raised to 1 rather than refused, while text that is not a count leaves the 10000 in
  // place.
  if (auto text = env("GANTREL_IOPUB_QMAX"))
    if (auto n = parse_count(*text)) s.iopub_qmax = std::max<std::uint64_t>(*n, 1);

  s.hold_timeout = default_hold_timeout;
  if (auto text = env("GANTREL_HOLD_TIMEOUT"))
    if (auto v = parse_real(*text)) {
      // 2^64 seconds and more do not fit the duration; -0 passes as zero.
      constexpr double limit = 18446744073709551616.0;
      // These tests establish what duration_from_seconds requires; outside that range its shifts
      // would not hold. Zero is accepted as a real timeout, and -5 leaves the default.
      if (std::isfinite(*v) && *v >= 0 && *v < limit) s.hold_timeout = duration_from_seconds(*v);
    }
  return s;
}

}  // namespace gantrel
