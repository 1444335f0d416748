/*
 * Turns the results of evaluation into what a caller or the user sees: checked values, text,
 * display events and MIME bundles, and answers several system functions. Echoing an array goes
 * through its renderer if its axis info holds one, and through the plain display otherwise.
 * system_mime is what attaches such a renderer, while render_bundle calls it and joins its answer
 * with the default text. Data read by system_literal is parsed, searched for code and checked for
 * size before it is evaluated.
 */
#include "eval/outcome.hpp"

#include <chrono>
#include <cmath>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "display/display_value.hpp"
#include "display/labels.hpp"
#include "display/poll.hpp"
#include "display/prefs.hpp"
#include "eval/fail.hpp"
#include "eval/records.hpp"
#include "eval/timing.hpp"
#include "primitive/dispatch.hpp"
#include "symbols/enums.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

// Restores the echo flag on every way out.
struct EchoOff {
  EvalControl& c;
  bool saved;
  explicit EchoOff(EvalControl& control) : c(control), saved(control.echo) { c.echo = false; }
  ~EchoOff() { c.echo = saved; }
};

// Asks for a slash, valid UTF-8 and no whitespace: "text/plain" passes, "text" and "text / plain"
// don't.
bool is_mime_type(std::string_view key) {
  if (key.find('/') == std::string_view::npos) return false;
  for (size_t i = 0; i < key.size();) {
    DecodedChar d = utf8_decode_at(key, i);
    if (!d.valid || is_whitespace_char(d.c)) return false;
    i += d.length;
  }
  return true;
}

// Numbers 0 to 255, whole, as bytes.
std::optional<std::vector<uint8_t>> value_bytes(const Item& value) {
  std::vector<uint8_t> out;
  const size_t n = value_count(value);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Item e = value_ravel_item(value, i);
    int64_t v;
    // A float is tested for range before the cast, because casting one that doesn't fit an int64_t
    // is undefined; NaN already fails the comparison with its floor. So 3.0 gives 3, while 3.5 and
    // 256.0 give nothing.
    if (e.is(Tag::Boolean)) v = e.as_bool();
    else if (e.is(Tag::Integer)) v = e.as_int();
    else if (e.is(Tag::Float) && std::floor(e.as_f64()) == e.as_f64() && e.as_f64() >= 0 && e.as_f64() <= 255)
      v = int64_t(e.as_f64());
    else return std::nullopt;
    // Needed for integers, whose range hasn't been looked at yet.
    if (v < 0 || v > 255) return std::nullopt;
    out.push_back(uint8_t(v));
  }
  return out;
}

Result<Item> default_bundle(Session& s, const Item& value, const SourceSpan& span) {
  std::vector<RecordEntry> e;
  std::string text = TRY(shown_value_text(s, value, span));
  e.push_back(RecordEntry{make_text("text/plain"), char_vector_of_text(text)});
  return keyed_vector_new(std::move(e)).value();
}

struct RenderedBundle {
  Item record;
  MimeBundle bundle;
};

// The default text is made first, even when a renderer exists, because the renderer's record is
// merged with it. The record and the bundle hold the same entries in two forms: one for the caller
// of •mime, one for the display event.
Result<RenderedBundle> render_bundle(Session& s, const Item& value, const SourceSpan& span) {
  Item defaults = TRY(default_bundle(s, value, span));
  const AxisInfo* info = value.is(Tag::Array) ? value.as_array().axis_info() : nullptr;
  if (!info || !info->renderer) {
    // The bundle is read from the record before the record is moved away.
    MimeBundle b = mime_bundle_entries(defaults).value();
    return RenderedBundle{std::move(defaults), std::move(b)};
  }
  // Echo is off only while the renderer runs; leaving the lambda restores it, after a failure too.
  Result<Outcome> called = [&] {
    EchoOff off(s.control);
    return apply_function(s, info->renderer, std::nullopt, value, span);
  }();
  if (!called) return std::unexpected(std::move(called.error()));
  Item result = TRY(expect_value(std::move(*called), span));
  auto record = merge_records(defaults, result);
  if (!record) return fail(span, record.error(), "MIME renderer must return a keyed vector");
  auto bundle = mime_bundle_entries(*record);
  if (!bundle) return fail(span, bundle.error(), "MIME bundle must map MIME types to text or bytes");
  return RenderedBundle{std::move(*record), std::move(*bundle)};
}

// The primitives that may stand in data; find_code_node reports any other as code.
bool is_data_glyph(PrimitiveCode code) {
  return code == prim::colon || code == prim::reshape || code == prim::catenate || code == prim::enclose;
}

// A literal shape left of ⍴ whose element count is beyond the array limits:
// refused before anything is built.
bool literal_shape_too_large(const NodeList& nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    const SyntaxNode& n = nodes[i];
    if (!n.nodes.empty() && literal_shape_too_large(n.nodes)) return true;
    for (const NodeList& part : n.items)
      if (literal_shape_too_large(part)) return true;
    // Only a ⍴ with a left neighbour can have a literal shape.
    if (n.kind != NodeKind::Primitive || n.primitive != prim::reshape || i == 0) continue;
    const SyntaxNode& left = nodes[i - 1];
    if (left.kind != NodeKind::Literal) continue;
    Dims dims;
    const size_t count = value_count(left.literal);
    for (size_t k = 0; k < count; ++k) {
      Item d = value_ravel_item(left.literal, k);
      double v;
      if (d.is(Tag::Boolean)) v = d.as_bool();
      else if (d.is(Tag::Integer)) v = double(d.as_int());
      else if (d.is(Tag::Float)) v = d.as_f64();
      else break;
      // A negative length or NaN ends the walk and leaves dims short, so this ⍴ isn't judged here.
      if (!(v >= 0)) break;
      // The bound is 2 to the power 64, the first value that uint64_t can't hold; the cast below
      // would be undefined from there on.
      if (!(v < 18446744073709551616.0)) return true;
      // An integer is cast directly, since a double can't hold each whole number above 2 to the
      // power 53.
      dims.push_back(d.is(Tag::Integer) ? uint64_t(d.as_int()) : uint64_t(v));
    }
    if (dims.size() != count) continue;
    // The lengths are multiplied with a check, so a product that overflows counts as too large
    // instead of wrapping round. A shape of 3 4 gives 12.
    auto total = element_count_checked(dims);
    if (!total || *total > MAX_ITEMS) return true;
  }
  return false;
}

}  // namespace

// A function or operator wrapped in an item gets its own alternative of Outcome, which is what
// tests such as outcome_is_operator look at.
Outcome outcome_to_value(Item item) {
  if (item.is(Tag::Function)) return item.function_ref();
  if (item.is(Tag::Operator)) return item.operator_ref();
  return item;
}

Result<Outcome> expect_dfn_result(Outcome o, const SourceSpan& span) {
  if (std::holds_alternative<AbsentAlpha>(o)) return fail(span, ErrorCode::Value, ALPHA_ABSENT);
  if (outcome_is_operator(o)) return fail(span, ErrorCode::Syntax, "a dfn can't return an operator");
  return o;
}

Result<std::string> expect_text_value(const Item& value, const SourceSpan& span) {
  if (value_rank(value) >= 2) return fail(span, ErrorCode::Rank, "expected a unit or vector of characters");
  // The fill item gives the kind even when the value is empty and there is no item to test.
  if (!fill_item(value).is(Tag::Char)) return fail(span, ErrorCode::Domain, "expected characters");
  // A store of characters is read whole: a long source costs no item per character.
  if (value.is(Tag::Array) && value.as_array().store().variant() == StoreVariant::Character) {
    const auto& cs = value.as_array().store().elems<char32_t>();
    return u32_to_utf8(std::u32string_view(cs.data(), cs.size()));
  }
  std::string text;
  const size_t n = value_count(value);
  for (size_t i = 0; i < n; ++i) {
    Item e = value_ravel_item(value, i);
    // The fill doesn't vouch for the other items of a mixed vector, so each one is tested.
    if (!e.is(Tag::Char)) return fail(span, ErrorCode::Domain, "expected characters");
    append_utf8(text, e.as_char());
  }
  return text;
}

std::string display_value_text(const DisplaySettings& settings, const Item& value) {
  return display_value(settings, value, false);
}

Result<std::string> shown_value_text(Session& s, const Item& value, const SourceSpan& span) {
  // The display runs under polled_display with the session's control, so it can fail, unlike
  // display_value_text.
  return polled_display(s.control, span, [&] { return display_value(s.display, value, false); });
}

KindResult<MimeBundle> mime_bundle_entries(const Item& record) {
  std::vector<RecordEntry> parts = TRY(keyed_parts(record));
  MimeBundle bundle;
  for (RecordEntry& e : parts) {
    if (!e.key || !is_mime_type(e.key->text)) return kind_error(ErrorCode::Domain);
    MimeData data;
    // The fill item chooses between bytes and text, so an empty numeric value becomes a bundle
    // entry of no bytes. One wrong entry refuses the whole record.
    if (fill_item(e.item).is_number()) {
      auto bytes = value_bytes(e.item);
      if (!bytes) return kind_error(ErrorCode::Domain);
      data = MimeData::of_bytes(std::move(*bytes));
    } else {
      auto text = value_as_text(e.item);
      if (!text) return kind_error(ErrorCode::Domain);
      data = MimeData::of_text((*text)->text);
    }
    bundle.insert_or_assign(e.key->text, std::move(data));
  }
  return bundle;
}

Result<Item> apply_mime_renderer(Session& s, const Item& value, const SourceSpan& span) {
  return TRY(render_bundle(s, value, span)).record;
}

std::expected<void, EvalError> echo_array_value(Session& s, const Item& value, const SourceSpan& span) {
  const AxisInfo* info = value.is(Tag::Array) ? value.as_array().axis_info() : nullptr;
  if (info && info->renderer) {
    auto rendered = render_bundle(s, value, span);
    if (rendered) {
      emit_after_flush(s.control, OutputEvent{std::move(rendered->bundle), OutputKind::Display});
      return {};
    }
    // A failing renderer doesn't cost the user the value: other errors are dropped and the plain
    // text is shown below. An interrupt or a timeout must end the run, so it is passed on.
    const ErrorCode code = rendered.error().kind.code();
    if (code == ErrorCode::Interrupt || code == ErrorCode::Timeout) return std::unexpected(std::move(rendered.error()));
  }
  std::string text = TRY(shown_value_text(s, value, span));
  emit_after_flush(s.control, plain_output_event(OutputKind::Display, std::move(text)));
  return {};
}

std::expected<void, EvalError> echo_function_value(Session& s, const FunctionValue& f, const SourceSpan& span) {
  std::string text = TRY(polled_display(s.control, span, [&] { return function_echo_text(s.display, f); }));
  emit_after_flush(s.control, plain_output_event(OutputKind::Display, std::move(text)));
  return {};
}

std::expected<void, EvalError> echo_operator_value(Session& s, const OperatorValue& o, const SourceSpan& span) {
  std::string text = TRY(polled_display(s.control, span, [&] { return operator_glyph(o); }));
  emit_after_flush(s.control, plain_output_event(OutputKind::Display, std::move(text)));
  return {};
}

Result<Item> system_mime(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  if (!left) return apply_mime_renderer(s, right, span);
  Item candidate = *left;
  // An array of one item counts as that item when looking for a function. A MIME type is still
  // read from the left argument as it was given.
  if (candidate.is(Tag::Array) && candidate.as_array().count() == 1) candidate = value_ravel_item(candidate, 0);
  Ref<FunctionValue> renderer;
  if (candidate.is(Tag::Function)) {
    renderer = candidate.function_ref();
  } else {
    std::optional<Text> type = value_as_text(*left);
    if (!type) return fail(span, ErrorCode::Domain, "•mime needs a function or a MIME type on its left");
    // T↣: maps a value to the one-entry record {T: value}.
    OperatorIdentity before;
    before.kind = OperatorKind::Before;
    // With "text/html" as T, the renderer called on v applies the colon primitive with T on the
    // left and v on the right.
    renderer = FunctionValue::make_derived_dyadic(before, Operand::item(char_vector_of_text((*type)->text)),
                                                  Operand::function(FunctionValue::make_primitive(prim::colon)));
  }
  // The renderer is only stored in the value's axis info here. It runs when the value is echoed or
  // when •mime is called without a left argument.
  auto rebuilt = value_axis_info_update(right, std::move(renderer));
  if (!rebuilt) return fail(span, rebuilt.error(), "invalid •mime result");
  return std::move(*rebuilt);
}

Result<Item> system_time(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  if (!left) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Whole seconds are split off first, leaving a rest below one second: 12 seconds and 500000000
    // nanoseconds make 12.5.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const double now =
        double(secs.count()) + double(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()) / 1e9;
    // The right argument is subtracted from the present time: 0 gives the time itself, and an
    // earlier reading gives the seconds since then.
    return apply_primitive(prim::minus, Item::real(now), right, std::nullopt, CallContext{s, span});
  }
  const Item& fns = *left;
  const size_t n = fns.is(Tag::Array) ? fns.as_array().count() : 1;
  std::vector<Ref<FunctionValue>> list;
  list.reserve(n);
  // The whole list is checked before the first call is timed, so a wrong item means that no
  // function runs.
  for (size_t i = 0; i < n; ++i) {
    Item e = value_ravel_item(fns, i);
    if (!e.is(Tag::Function)) return fail(span, ErrorCode::Domain, "•time needs functions on its left");
    list.push_back(e.function_ref());
  }
  Buf<double> times;
  for (const Ref<FunctionValue>& f : list) {
    const double t = TRY(time_function_call(s, f, right, span));
    times.push_back(t);
  }
  // A lone function gives a lone number; times holds exactly one entry, as n was 1.
  if (!fns.is(Tag::Array)) return Item::real(times[0]);
  const Array& a = fns.as_array();
  std::optional<Item> built = array_from_f64s(a.dims(), std::move(times));
  if (!built) return fail(span, ErrorCode::Limit, "invalid •time result");
  // The times take over the axis names and keys of the function array, so each can be found under
  // the key of its function. A renderer on that array isn't carried over.
  if (const AxisInfo* info = a.axis_info(); info && (!info->keys.empty() || !info->names.empty())) {
    Shape shape(a.dims());
    if (!info->names.empty()) shape = shape_set_axis_names(std::move(shape), info->names);
    if (!info->keys.empty()) {
      auto keyed = shape_set_axis_keys(std::move(shape), info->keys);
      if (!keyed) return fail(span, keyed.error(), "invalid •time result");
      shape = std::move(*keyed);
    }
    return array_item_with_shape(std::move(shape), built->as_array().storage());
  }
  return std::move(*built);
}

// Walks the nodes depth first and gives the first that isn't plain data, or null when there is
// none. Groups, words and brackets are judged by what they contain, and kinds not listed here
// count as code.
const SyntaxNode* find_code_node(const NodeList& nodes) {
  for (const SyntaxNode& n : nodes) {
    switch (n.kind) {
      case NodeKind::Literal: continue;
      case NodeKind::Primitive:
        if (is_data_glyph(n.primitive)) continue;
        return &n;
      case NodeKind::SystemName:
        if (ascii_iequal(n.text, "•ucs")) continue;
        return &n;
      case NodeKind::Group:
      case NodeKind::Word:
        if (const SyntaxNode* c = find_code_node(n.nodes)) return c;
        continue;
      case NodeKind::Brackets:
        for (const NodeList& part : n.items)
          if (const SyntaxNode* c = find_code_node(part)) return c;
        continue;
      default: return &n;
    }
  }
  return nullptr;
}

Result<Item> system_literal(Session& s, const std::optional<Item>&, const Item& right, const SourceSpan& span) {
  std::string text = TRY(expect_text_value(right, span));
  ParseOutcome parsed = parse_source_polled(source_new_owned("<•literal>", std::move(text)), s.control, span);
  if (!parsed.complete()) return std::unexpected(std::move(parsed.error));
  // An empty text has no statement and is refused just as two statements are.
  if (parsed.program.size() != 1) return fail(span, ErrorCode::Domain, "•literal reads one value");
  const Statement& st = parsed.program[0];
  // Both this search and the size check must come before eval_statement, so that code is never run
  // and an oversized shape is never built.
  if (const SyntaxNode* code = find_code_node(st)) {
    const std::string& src = code->span.source->text;
    // The span's start and end cut the offending piece out of the source, so the message can quote
    // it.
    std::string_view node_text = std::string_view(src).substr(code->span.start, code->span.end - code->span.start);
    return fail(span, ErrorCode::Domain, std::string("•literal reads data, not code: ") + std::string(node_text));
  }
  if (literal_shape_too_large(st)) return fail(span, ErrorCode::Limit, "shape exceeds array limits");
  StatementOutcome o = TRY(eval_statement(s, st));
  return expect_value(std::move(o.outcome), span);
}

namespace {

constexpr std::string_view PREFS_MESSAGE = "•prefs takes a record of display settings";

}  // namespace

Result<Item> system_prefs(Session& s, const std::optional<Item>&, const Item& right, const SourceSpan& span) {
  // The settings are changed in the session itself, so the record returned afterwards shows them
  // as they now stand.
  if (KindResult<void> r = apply_display_prefs(s.display, right); !r)
    return std::unexpected(make_error(span, r.error(), std::string(PREFS_MESSAGE)));
  return display_prefs_record(s.display);
}

}  // namespace kavrel
