/*
 * Runs one recorded test case, given as a JSON object, and answers with a JSON verdict on whether
 * the code behaved as expected. The expectation is settled first, either by running source text in
 * a session of its own or by rebuilding a captured value; the case's code then runs in a second
 * session. The outcome goes to comparison functions that call each other to descend into nested
 * arrays and report the first difference found as short text, or nothing on agreement. Captured
 * output is checked last, and only while no difference has been found.
 */
#include "reference/reference.hpp"

#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "array/array.hpp"
#include "array/assemble.hpp"
#include "array/list_walks.hpp"
#include "array/match.hpp"
#include "array/storage.hpp"
#include "error/presentation.hpp"
#include "eval/session.hpp"
#include "execution/output_events.hpp"
#include "number/rational.hpp"
#include "protocol/run_json.hpp"
#include "protocol/value_json.hpp"

namespace kavrel {

namespace {

json::Value verdict(std::string_view status) {
  return json::Value::object({{"status", json::Value::string(std::string(status))}});
}

json::Value invalid(std::string message) {
  json::Value v = verdict("invalid");
  v.set("message", json::Value::string(std::move(message)));
  return v;
}

json::Value with_actual(json::Value v, const RunResult& r) {
  v.set("actual", worker_result_json(r));
  return v;
}

// A JSON number that reads as a finite float; none otherwise.
std::optional<double> finite_number(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  double x = 0;
  const char* first = v->text.data();
  const char* last = first + v->text.size();
  // The whole text must be consumed. A number such as 1e999 is out of range for a double and gives
  // none.
  auto [end, ec] = std::from_chars(first, last, x);
  if (ec != std::errc() || end != last || !std::isfinite(x)) return std::nullopt;
  return x;
}

RunOptions case_options(const RunOptions& caller) {
  // Only the time limit and interrupt flag are taken from the caller; other settings keep their
  // defaults, apart from echo. Without a caller's flag, each call makes a new one.
  RunOptions o;
  o.time_limit = caller.time_limit;
  o.interrupt = caller.interrupt ? caller.interrupt : make_interrupt_flag();
  o.echo = false;
  return o;
}

std::string dims_text(std::span<const uint64_t> dims) {
  std::string s = "[";
  for (size_t i = 0; i < dims.size(); i++) {
    if (i) s += ", ";
    s += std::to_string(dims[i]);
  }
  return s + "]";
}

void append_quoted(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = text[i];
    // C1 controls are two bytes in UTF-8.
    if (c == 0xc2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80 && (unsigned char)text[i + 1] < 0xa0) {
      const unsigned char d = text[++i];
      out += "\\u{";
      out += hex[d >> 4];
      out += hex[d & 15];
      out += '}';
      continue;
    }
    append_escaped(out, c);
  }
  out += '"';
}

// A mismatch found before stands; without an expectation the output always
// agrees; one trailing line feed of the output is disregarded.
std::optional<std::string> check_reference_output(std::optional<std::string> previous,
                                                  const std::optional<std::string>& expected,
                                                  std::span<const OutputEvent> events) {
  if (previous || !expected) return previous;
  std::string actual;
  for (const OutputEvent& event : events) actual += output_event_text(event);
  // An expected "3" accepts "3" and "3\n", but not "3\n\n".
  if (actual == *expected || actual == *expected + "\n") return std::nullopt;
  if (!actual.empty() && actual.back() == '\n') actual.pop_back();
  std::string d = "output: ";
  append_quoted(d, actual);
  d += " != ";
  append_quoted(d, *expected);
  return d;
}

// The number as (re, im); none for a rational without a finite float.
std::optional<Complex> as_pair(const Item& n) {
  switch (n.tag()) {
    case Tag::Boolean: return Complex{n.as_bool() ? 1.0 : 0.0, 0.0};
    // The conversion may round a large integer. compare_reference_items sends two exact numbers to
    // items_equal before it comes here, so rounding matters only against an inexact number.
    case Tag::Integer: return Complex{double(n.as_int()), 0.0};
    case Tag::Float: return Complex{n.as_f64(), 0.0};
    case Tag::Complex: return n.as_complex();
    case Tag::Rational: {
      double x = rational_to_f64(n.as_rational());
      if (!std::isfinite(x)) return std::nullopt;
      return Complex{x, 0.0};
    }
    default: return std::nullopt;
  }
}

bool is_array(const Item& it) { return it.tag() == Tag::Array; }

// A temporary directory removed with everything in it when the case ends.
struct Fixture {
  // Empty until a directory has really been created, in which case the destructor has nothing to
  // remove.
  std::filesystem::path dir;
  ~Fixture() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

// Splits at line feeds and drops one carriage return before each: "a\r\nb" gives "a" and "b". A
// final line feed adds no empty line, and empty text gives no lines.
InputLines::InputLines(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines_.emplace_back(text.substr(pos));
      break;
    }
    size_t end = nl;
    // The test against pos keeps an empty line from looking at the character before its own start.
    if (end > pos && text[end - 1] == '\r') --end;
    lines_.emplace_back(text.substr(pos, end - pos));
    pos = nl + 1;
  }
}

LineResult InputLines::read_line(std::string_view) {
  std::lock_guard lock(mutex_);
  // An empty optional means end of input, which differs from an empty line, returned as an empty
  // string.
  if (lines_.empty()) return std::optional<std::string>();
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return std::optional<std::string>(std::move(line));
}

InputResult InputLines::read_all() {
  std::lock_guard lock(mutex_);
  std::string all;
  // Every remaining line gets a line feed, even a last one that had none in the source text.
  // Clearing the queue makes later reads see end of input.
  for (std::string& line : lines_) {
    all += line;
    all += '\n';
  }
  lines_.clear();
  return all;
}

// Has three outcomes: an absent field gives an empty optional, text gives its content, and any
// other JSON type, null included, gives a ready "invalid" verdict for the caller to return.
std::expected<std::optional<std::string>, json::Value> reference_text_field(const json::Value& record,
                                                                            std::string_view name,
                                                                            std::string_view label) {
  const json::Value* v = record.find(name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(std::string(label) + " must be text"));
  return std::optional<std::string>(v->text);
}

bool code_mentions_testpath(std::string_view code) { return code.find("testpath") != std::string_view::npos; }

std::optional<Item> captured_value_from_json(const json::Value& v) {
  auto value = array_from_json(v, true);
  if (!value) return std::nullopt;
  const json::Value* proto_json = v.find("prototype");
  auto proto = array_from_json(proto_json ? *proto_json : json::Value::null(), true);
  if (!proto) return std::nullopt;
  Item item = std::move(*value);
  // A rank 0 array around a non-array item is unwrapped to that item; one that holds another array
  // stays as it is.
  if (is_array(item) && item.as_array().rank() == 0) {
    Item only = item_at(item.as_array().store(), 0);
    if (!is_array(only)) item = std::move(only);
  }
  // A mixed array may carry a fill other than its first item's (labels of
  // keyed axes take the integer 0).
  if (!items_equal(fill_item(item), *proto)) item = value_with_fixed_fill(std::move(item), *proto);
  // Checked again because the replacement may not have produced the wanted fill; such a value is
  // refused rather than compared with a wrong prototype.
  if (!items_equal(fill_item(item), *proto)) return std::nullopt;
  return item;
}

bool compare_reference_items(const Item& a, const Item& e, bool strict, double rel, double abs) {
  if (a.is_number()) {
    if (!e.is_number()) return items_equal(a, e);
    // Under strict, an exact number never matches an inexact one, nor a Boolean a number of
    // another kind, whatever their values.
    if (strict && (a.is_exact() != e.is_exact() || (a.tag() == Tag::Boolean) != (e.tag() == Tag::Boolean)))
      return false;
    if (a.tag() == Tag::Float && std::isnan(a.as_f64())) return e.tag() == Tag::Float && std::isnan(e.as_f64());
    // Two exact numbers must be equal; the tolerances apply only when at least one side is
    // inexact.
    if (a.is_exact() && e.is_exact()) return items_equal(a, e);
    auto x = as_pair(a);
    auto y = as_pair(e);
    if (!x || !y) return false;
    // Must precede the finiteness test, so that equal infinities agree.
    if (x->re == y->re && x->im == y->im) return true;
    // With an infinity, both diff and scale would be infinite, and any positive rel would accept
    // infinity against 1.
    for (double p : {x->re, x->im, y->re, y->im})
      if (!std::isfinite(p)) return false;
    // Complex numbers are compared by their distance in the plane, relative to the larger
    // magnitude. For 100 and 101 with rel 0.01 and abs 0, diff is 1 and the limit 1.01, so they
    // agree.
    double diff = std::hypot(x->re - y->re, x->im - y->im);
    double scale = std::max(std::hypot(x->re, x->im), std::hypot(y->re, y->im));
    return diff <= std::max(abs, rel * scale);
  }
  if (is_array(a) && is_array(e)) return !compare_reference_values(a, e, strict, rel, abs);
  return items_equal(a, e);
}

// Takes the item count from the first value alone, so the shapes must already have been found
// equal. The index returned counts in ravel order.
std::optional<size_t> first_data_mismatch(const Item& a, const Item& e, bool strict, double rel, double abs) {
  const size_t n = value_count(a);
  for (size_t i = 0; i < n; i++)
    if (!compare_reference_items(value_ravel_item(a, i), value_ravel_item(e, i), strict, rel, abs)) return i;
  return std::nullopt;
}

std::optional<std::string> compare_reference_values(const Item& a, const Item& e, bool strict, double rel,
                                                    double abs) {
  if (is_array(a) != is_array(e)) return "atom versus array";
  if (!is_array(a)) {
    if (compare_reference_items(a, e, strict, rel, abs)) return std::nullopt;
    return "atom";
  }
  const Array& x = a.as_array();
  const Array& y = e.as_array();
  if (x.dims() != y.dims()) return "shape: " + dims_text(x.dims()) + " != " + dims_text(y.dims());
  // Stands in for absent axis info, so that arrays with and without it go through the same
  // comparison.
  static const AxisInfo none;
  const AxisInfo& xi = x.axis_info() ? *x.axis_info() : none;
  const AxisInfo& yi = y.axis_info() ? *y.axis_info() : none;
  if (!axis_keys_equal(xi.keys, yi.keys, x.rank()) || !axis_names_equal(xi.names, yi.names, x.rank()))
    return "axis keys or names";
  // For empty arrays this is the only check on the items' kind, since the data loop has nothing to
  // visit.
  if (!compare_reference_items(fill_item(a), fill_item(e), strict, rel, abs)) return "prototype";
  if (auto i = first_data_mismatch(a, e, strict, rel, abs)) return "data[" + std::to_string(*i) + "]";
  return std::nullopt;
}

json::Value run_reference_case(const json::Value& record, const RunOptions& caller) {
  const json::Value* code = record.find("code");
  if (!code || !code->is_string()) return invalid("missing code");
  const json::Value* error_json = record.find("expected_error");
  std::optional<std::string> expected_error;
  // An expected_error that is not text counts as absent, unlike expected_output and input, which
  // make the case invalid.
  if (error_json && error_json->is_string()) expected_error = error_json->text;
  auto expected_output = reference_text_field(record, "expected_output", "output expectation");
  if (!expected_output) return expected_output.error();
  auto input = reference_text_field(record, "input", "input");
  if (!input) return input.error();

  std::optional<Item> expected;
  bool expect_no_result = false;
  bool strict = false;
  const json::Value* expected_code = record.find("expected_code");
  if (expected_code && expected_code->is_string()) {
    // A separate session keeps names defined by the expectation out of the tested code. This run
    // also gets neither the case's input nor testpath.
    auto session = session_new();
    RunResult r = run_source(*session, expected_code->text, case_options(caller));
    if (r.error || r.function || r.op)
      return with_actual(invalid("expectation must produce a value or no result"), r);
    if (r.value)
      expected = std::move(*r.value);
    else
      expect_no_result = true;
    // Only expectations computed by running code are held to strict number kinds; captured values
    // are compared without that demand.
    strict = true;
  } else {
    const json::Value* e = record.find("expected");
    // An explicit null means that no result is expected, which is not the same as a missing field.
    if (e && e->is_null())
      expect_no_result = true;
    else
      expected = captured_value_from_json(e ? *e : json::Value::null());
  }

  auto tolerance = [&](const char* name) { return finite_number(record.find(name)).value_or(DEFAULT_TOLERANCE); };
  const double rel = tolerance("relative_tolerance");
  const double abs = tolerance("absolute_tolerance");
  // An expected error is enough by itself. Otherwise there must be a value or a demand for no
  // result, and the dereference of expected further down relies on this.
  if (rel < 0 || abs < 0 || (!expected_error && !expected && !expect_no_result))
    return invalid("invalid or missing independent expectation");

  auto session = session_new();
  // Declared outside the block below so that the directory lasts through the run and is removed on
  // every return path.
  Fixture fixture;
  if (code_mentions_testpath(code->text)) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return invalid("temporary fixture: " + ec.message());
    std::string pattern = (base / "kavrel-case-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (!mkdtemp(pattern.data()))
      return invalid("temporary fixture: " + std::error_code(errno, std::generic_category()).message());
    fixture.dir = pattern;
    // testpath names an entry "data" inside the new directory; that entry is not created here.
    KV_CHECK(session_assign_name(*session, "testpath", char_vector_of_text((fixture.dir / "data").string())),
             "valid fixture name");
  }

  RunOptions options = case_options(caller);
  // Tests the inner optional: empty input text still installs a reader, which reports end of input
  // at once.
  if (*input) options.stdin_access = std::make_shared<InputLines>(**input);
  RunResult r = run_source(*session, code->text, options);

  std::optional<std::string> difference;
  if (r.error) {
    const ErrorKind& kind = r.error->kind;
    // Decided before expected_error is consulted, so a case cannot pass by expecting a timeout or
    // an interrupt.
    if (kind == ErrorCode::Interrupt || kind == ErrorCode::Timeout) {
      json::Value v = verdict(kind == ErrorCode::Interrupt ? "interrupt" : "timeout");
      v.set("message", json::Value::string(r.error->message));
      return v;
    }
    std::string title = error_kind_title(kind);
    // Only the title of the error kind is compared, not its message. On a match difference stays
    // empty, and the output is still checked below.
    if (!expected_error || *expected_error != title) {
      json::Value v = verdict("error");
      v.set("kind", json::Value::string(title));
      v.set("message", json::Value::string(r.error->message));
      return with_actual(std::move(v), r);
    }
  } else if (r.function || r.op) {
    difference = "unexpected function or operator result";
  } else if (expected_error) {
    difference = "expected " + *expected_error;
  } else if (!r.value) {
    if (!expect_no_result) difference = "no result";
  } else if (expect_no_result) {
    difference = "expected no result";
  } else {
    difference = compare_reference_values(*r.value, *expected, strict, rel, abs);
  }

  difference = check_reference_output(std::move(difference), *expected_output, r.output);

  if (difference) {
    json::Value v = verdict("mismatch");
    v.set("message", json::Value::string(std::move(*difference)));
    return with_actual(std::move(v), r);
  }
  return verdict("pass");
}

}  // namespace kavrel
