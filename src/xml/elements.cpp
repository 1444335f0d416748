/*
 * Builds XML elements as keyed records of tag, attrs and children, and writes such trees as text.
 * The record maker places the three parts on one shared axis information, which also carries the
 * HTML renderer. Writing is a mutual recursion: write_xml handles texts and lists and hands keyed
 * values to write_element, which comes back for the children. The renderers and the inverse first
 * run a size estimate, so that a tree whose shared parts stand for a huge text is refused before
 * any of it is made.
 */
#include "xml/elements.hpp"

#include <unicode/uchar.h>

#include <array>
#include <unordered_map>
#include <cmath>
#include <utility>
#include <vector>

#include "array/elements.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "eval/system_names.hpp"
#include "handler/options.hpp"
#include "handler/renderers.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr std::string_view SVG_NAMESPACE = "http://www.w3.org/2000/svg";
constexpr std::string_view ELEMENT_LIMITS = "XML element exceeds array limits";
constexpr std::string_view XML_BUNDLE = "invalid XML MIME bundle";
constexpr std::string_view XML_TOO_LONG = "XML text exceeds array limits";

// Declared ahead of its definition because XmlSize compares records against it.
const SharedAxisInfo& element_axis_info();
constexpr uint8_t EITHER = 2;

// The axis information, its key list and the first axis's keys may each be missing, so they are
// tested in that order.
bool has_keyed_first_axis(const Item& value) {
  if (!value.is(Tag::Array)) return false;
  const AxisInfo* info = value.as_array().axis_info();
  return info && !info->keys.empty() && info->keys[0];
}

bool name_start(char32_t c) { return c == '_' || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }

// Wider than the test for the first character: "a-1" is a name, while "-a" and "1a" are not.
bool name_char(char32_t c) {
  if (c == '-' || c == '.' || c == ':' || c == '_') return true;
  if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(UChar32(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

Result<void> write_attributes(const Item& attrs, std::string& out, const CallContext& ctx) {
  KindResult<std::vector<KeyedEntry>> entries = keyed_entries(attrs);
  if (!entries) return call_error(ctx, entries.error(), "XML attributes must be a keyed vector");
  for (const KeyedEntry& e : *entries) {
    // The name is written without escaping, so one that fails the name test must stop here.
    if (!is_xml_name(e.key->text)) return call_error(ctx, ErrorCode::Domain, "invalid XML attribute name");
    out += ' ';
    out += e.key->text;
    out += "=\"";
    if (std::optional<Text> text = value_as_text(e.item)) {
      escape_xml_text((*text)->text, out);
    } else {
      // A numeric vector is joined by spaces, so 3 4 becomes "3 4"; higher ranks are refused
      // because that text would lose their shape.
      if (value_rank(e.item) > 1)
        return call_error(ctx, ErrorCode::Domain, "XML attributes must be text or numeric units or vectors");
      std::vector<std::string> numbers = TRY(elements_xml_numbers(e.item, ctx.span));
      for (size_t i = 0; i < numbers.size(); ++i) {
        if (i) out += ' ';
        out += numbers[i];
      }
    }
    out += '"';
  }
  return {};
}

// Checks tag, attrs and children before writing anything of this element. An error further in
// leaves the part already written in out, so callers must drop the text when this fails.
Result<void> write_element(const Item& element, std::string& out, const CallContext& ctx) {
  std::optional<Item> tag = keyed_find(element, "tag");
  std::optional<Text> tag_text = tag ? value_as_text(*tag) : std::nullopt;
  if (!tag_text || !is_xml_name((*tag_text)->text)) return call_error(ctx, ErrorCode::Domain, "invalid XML element");
  std::optional<Item> attrs = keyed_find(element, "attrs");
  if (!attrs) return call_error(ctx, ErrorCode::Domain, "XML element needs attrs");
  std::optional<Item> children = keyed_find(element, "children");
  if (!children) return call_error(ctx, ErrorCode::Domain, "XML element needs children");
  const std::string& name = (*tag_text)->text;
  out += '<';
  out += name;
  TRY(write_attributes(*attrs, out, ctx));
  // Looks at the children's own count, not at what they write: an empty list gives "<br/>", but a
  // list holding one empty text gives "<br></br>".
  if (children->is(Tag::Array) && children->as_array().count() == 0) {
    out += "/>";
    return {};
  }
  out += '>';
  TRY(write_xml(*children, out, ctx));
  out += "</";
  out += name;
  out += '>';
  return {};
}

// The text's length at least, counted before any of it is made: texts as
// their characters, elements as their tags, and each shared array looked
// through once (arrays share their items, so a short tree may stand for a
// text past the limits). A value the writer refuses counts as nothing.
class XmlSize {
 public:
  explicit XmlSize(const CallContext& ctx) : ctx_(ctx) {}
  // Counts in double, so a sum that doubles at each level grows without wrapping round. Fifty
  // nested pairs, each holding the same array twice, stand for 2 to the 50th copies yet need about
  // fifty visits.
  Result<double> of(const Item& v) {
    TRY(call_poll(ctx_));
    if (v.is(Tag::Char)) return 1.0;
    if (!v.is(Tag::Array)) return 0.0;
    const Array& a = v.as_array();
    const Storage& s = a.store();
    // Characters count as one each, though escaping may lengthen them; the result stays a lower
    // bound.
    if (s.variant() == StoreVariant::Character) return double(s.size());
    if (!s.is_mixed()) return 0.0;
    // An array with a single reference is not looked up or remembered, which keeps the map small.
    const bool shared = a.refs.load(std::memory_order_relaxed) > 1;
    if (shared)
      if (auto it = seen_.find(&a); it != seen_.end()) return it->second;
    double low = 0;
    if (has_keyed_first_axis(v)) {
      // "<" tag "/>" at least, or the children between the tags; the parts
      // of a record made as elements are made stand where they were put.
      if (a.axis_info() == element_axis_info().get()) {
        // The indices follow the key order of element_axis_info: 0 is the tag and 2 the children.
        // The attributes at 1 are not counted, which can only make the result lower.
        const std::span<const Item> parts = s.items();
        low = tag_low(parts[0]) + TRY(nested(parts[2]));
      } else {
        if (std::optional<Item> tag = keyed_find(v, "tag")) low += tag_low(*tag);
        if (std::optional<Item> children = keyed_find(v, "children")) low += TRY(nested(*children));
      }
    } else {
      for (const Item& e : s.items()) {
        // A run of the same array reuses the count just made without a map lookup: three
        // references to an array counted as 5 add 15.
        if (e.is(Tag::Array) && &e.as_array() == last_) {
          low += last_low_;
          continue;
        }
        const double n = TRY(nested(e));
        if (e.is(Tag::Array)) {
          // Set after the nested call, which may itself have changed these fields while looking
          // through deeper lists.
          last_ = &e.as_array();
          last_low_ = n;
        }
        low += n;
      }
    }
    if (shared) seen_.emplace(&a, low);
    return low;
  }

 private:
  // The shortest form of an element is its tag and three signs: "svg" counts 6 for "<svg/>". An
  // opening and a closing tag take more.
  static double tag_low(const Item& tag) {
    if (!tag.is(Tag::Array) || tag.as_array().store().variant() != StoreVariant::Character) return 0;
    return double(tag.as_array().store().size()) + 3;
  }
  Result<double> nested(const Item& v) {
    // Values that cannot recurse are counted directly; the stack guard is kept for mixed arrays.
    if (!v.is(Tag::Array) || !v.as_array().store().is_mixed()) return of(v);
    return with_stack_guard(bound_, [&]() { return of(v); });
  }

  const CallContext& ctx_;
  StackBound bound_;
  std::unordered_map<const Array*, double> seen_;
  const Array* last_ = nullptr;
  double last_low_ = 0;
};

// Passing does not prove that the text fits, since the count is a lower bound; failing proves that
// it does not.
Result<void> xml_fits(const Item& value, const CallContext& ctx) {
  if (TRY(XmlSize(ctx).of(value)) > double(MAX_ITEMS)) return call_error(ctx, ErrorCode::Limit, XML_TOO_LONG);
  return {};
}

Result<Item> apply_element_function(const SystemPayload& payload, uint8_t, const std::optional<Item>& left,
                                    const Item& right, const CallContext& ctx) {
  // The tag comes from the payload, where system_element put it after checking it; left gives the
  // attributes and right the children.
  return make_element(payload.text->text, left, right, ctx);
}

Result<Item> xml_bundle(std::string_view type, const Item& right, const CallContext& ctx) {
  TRY(xml_fits(right, ctx));
  std::string text;
  TRY(write_xml(right, text, ctx));
  return renderer_text_bundle(type, text, XML_BUNDLE, ctx);
}

Result<Item> html_renderer(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  return xml_bundle("text/html", right, ctx);
}

Result<Item> svg_renderer(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  return xml_bundle("image/svg+xml", right, ctx);
}

// Made once: every element shares its renderer.
const Ref<FunctionValue>& html_renderer_value() {
  static const Ref<FunctionValue> r = renderer_function("html-renderer", &html_renderer);
  return r;
}

const Ref<FunctionValue>& svg_renderer_value() {
  static const Ref<FunctionValue> r = renderer_function("svg-renderer", &svg_renderer);
  return r;
}

// Documents make elements by the million: all share one axis information,
// their key list and renderer, and the record is built with it at once.
const SharedAxisInfo& element_axis_info() {
  static const SharedAxisInfo element_info = [] {
    AxisInfo info;
    // This order is a contract: make_element fills its parts in it and XmlSize reads them by
    // index.
    info.keys.push_back(axis_keys_from_texts({make_text("tag"), make_text("attrs"), make_text("children")}).value());
    info.renderer = html_renderer_value();
    return SharedAxisInfo(std::move(info));
  }();
  return element_info;
}

}  // namespace

// Elements made without attributes share this one empty keyed vector.
const Item& no_attributes() {
  static const Item none = keyed_vector_new({}, {}).value();
  return none;
}

bool is_xml_name(std::string_view name) {
  if (name.empty()) return false;
  bool first = true, ok = true;
  utf8_for_each(name, [&](char32_t c) {
    // Once false, ok stays false; the walk still runs to the end of the name.
    ok = ok && (first ? name_start(c) : name_char(c));
    first = false;
  });
  return ok;
}

// Copies unescaped stretches whole: "a<b" appends "a", then "&lt;", then "b". Going byte by byte
// works on UTF-8 because the four escaped characters are ASCII and never occur inside a longer
// sequence. The quote is escaped as well, so the result also fits between attribute quotes.
void escape_xml_text(std::string_view text, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      // Goes on with the for loop and leaves run where it is, so the stretch keeps growing.
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out += entity;
    run = i + 1;
  }
  out.append(text.substr(run));
}

Result<Item> make_element(std::string_view tag, const std::optional<Item>& attrs, Item children,
                          const CallContext& ctx) {
  return make_element(text_to_char_vector(tag), attrs ? *attrs : no_attributes(), std::move(children), ctx);
}

// The tag is not checked here; a bad one is found by write_element when the element is written.
Result<Item> make_element(Item tag, Item attrs, Item children, const CallContext&) {
  Item parts[] = {std::move(tag), std::move(attrs), std::move(children)};
  return element_record(parts);
}

Item element_record(std::span<Item, 3> parts, BlockArena* arena) {
  Shape shape(Dims{3});
  shape.axis_info = element_axis_info();
  return array_item_of_items(std::move(shape), parts, arena);
}

Result<void> write_xml(const Item& value, std::string& out, const CallContext& ctx) {
  TRY(call_poll(ctx));
  return with_stack_guard([&]() -> Result<void> {
    // Text is tried first so that a character vector is written whole rather than item by item.
    // Keyed values come next, and other arrays are taken as lists.
    if (std::optional<Text> text = value_as_text(value)) {
      escape_xml_text((*text)->text, out);
      return {};
    }
    if (has_keyed_first_axis(value)) return write_element(value, out, ctx);
    if (!value.is(Tag::Array)) return call_error(ctx, ErrorCode::Domain, "XML children must be text or elements");
    const size_t n = value.as_array().count();
    // Nesting leaves no mark in the output: "a" followed by a list of "b" and "c" writes "abc".
    for (size_t i = 0; i < n; ++i) TRY(write_xml(value_ravel_item(value, i), out, ctx));
    return {};
  });
}

Result<Item> system_element(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  std::optional<Text> tag = value_as_text(right);
  if (!tag || !is_xml_name((*tag)->text)) return call_error(ctx, ErrorCode::Domain, "invalid XML element name");
  auto payload = make_ref<SystemPayload>();
  payload->apply = &apply_element_function;
  payload->text = std::move(*tag);
  return Item::function(payload_system_function(SystemCallable::Kind::ElementFunction, "•element", EITHER, 0,
                                                std::move(payload)));
}

Result<Item> system_svg(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  Item attrs = record_from_entries({{"xmlns", text_to_char_vector(SVG_NAMESPACE)},
                                    {"viewBox", text_to_char_vector("0 0 100 100")}});
  if (left) {
    KindResult<Item> merged = merge_records(attrs, *left);
    if (!merged) return call_error(ctx, merged.error(), "invalid SVG attributes");
    attrs = std::move(*merged);
  }
  Item element = TRY(make_element("svg", attrs, right, ctx));
  // The shared axis information brings the HTML renderer, so the SVG one has to be attached to the
  // finished element.
  return attach_renderer(std::move(element), svg_renderer_value(), "SVG exceeds array limits", ctx);
}

Result<Item> system_xml_inverse(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  TRY(xml_fits(right, ctx));
  std::string text;
  TRY(write_xml(right, text, ctx));
  // The exact check after the estimate: an "&" was counted as one character but is written as the
  // five of "&amp;".
  if (utf8_count(text) > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, XML_TOO_LONG);
  return text_to_char_vector(text);
}

// Gives whole numbers their exact digits and sends the rest through a double, which must be
// finite.
static Result<std::string> xml_number_text(const Item& element, const SourceSpan& span) {
  const Item* e = &element;
  Item inner;
  if (e->is(Tag::Array) && e->as_array().rank() == 0) {
    // A rank-0 array is opened one level; inner is declared outside the block because e points to
    // it afterwards.
    inner = item_at(e->as_array().store(), 0);
    e = &inner;
  }
  if (!e->is_number()) return fail(span, ErrorCode::Domain, "XML attributes must be text or numbers");
  double x;
  switch (e->tag()) {
    case Tag::Boolean: return std::string(e->as_bool() ? "1" : "0");
    case Tag::Integer: return std::to_string(e->as_int());
    case Tag::Rational: {
      const Rational& q = e->as_rational();
      // A denominator of 1 keeps all the digits of a large whole number, which a double could
      // round.
      if (mpz_cmp_ui(q.den(), 1) == 0) return q.numerator().to_decimal();
      x = rational_to_f64(q);
      // Tested here to report a rational too large for a double with its own message, ahead of the
      // general test below.
      if (std::isinf(x)) return fail(span, ErrorCode::Domain, "value is outside floating-point range");
      break;
    }
    case Tag::Complex: return fail(span, ErrorCode::Domain, "expected a real number");
    default: x = e->as_f64(); break;
  }
  // Catches infinities and NaN that were floats to begin with.
  if (!std::isfinite(x)) return fail(span, ErrorCode::Domain, "XML numeric attributes must be finite");
  return positional_float_text(x);
}

Result<std::vector<std::string>> elements_xml_numbers(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return xml_number_text(e, span); });
}

}  // namespace kavrel
