/*
 * Translates values to and from the JSON value protocol and prices a value's JSON without building
 * it. Reading and writing each use a pair of functions, one for arrays and one for elements, which
 * call each other for nested arrays. Readers return a message on failure; writers return an empty
 * optional when an item has no JSON form. CostWalk repeats the writers' layout piece by piece, so
 * a change to the written form has to be made in both places or the limits stop matching the
 * output.
 */
#include "protocol/value_json.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "array/array.hpp"
#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "error/presentation.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

using json::Value;
using Fail = std::unexpected<std::string>;

Fail kind_failure(ErrorCode code) { return Fail(error_kind_title(ErrorKind(code))); }

// strtod, not from_chars: an underflow must give zero (or a subnormal), not a
// failure. The C locale keeps "." the decimal point whatever the host process set.
std::optional<double> finite_float(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // The end pointer is not asked for, so the text must already be a well-formed number. "1e999"
  // overflows to infinity and is refused below, while "1e-999" gives 0.
  double x = strtod_l(text.c_str(), nullptr, c_locale);
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// With numbers_as_floats the text 3 becomes the float 3.0; without it, json_number_to_item picks
// the type and 3 stays an integer.
std::expected<Item, std::string> number_from_json(const Value& v, bool numbers_as_floats) {
  if (numbers_as_floats) {
    auto x = finite_float(v.text);
    if (!x) return kind_failure(ErrorCode::Domain);
    return Item::real(*x);
  }
  auto item = json_number_to_item(v.text);
  if (!item) return Fail(error_kind_title(item.error()));
  return std::move(*item);
}

// One code point of well-formed UTF-8 (the reader guarantees the form).
std::optional<char32_t> single_code_point(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const DecodedChar d = utf8_decode_valid(s, 0);
  // The first character must fill the whole string: "ab" decodes to a length of 1 against a size
  // of 2 and is refused, while a single two-byte character passes.
  if (d.length != s.size() || utf8_sequence_length(uint8_t(s[0])) != s.size()) return std::nullopt;
  return d.c;
}

// Nulls become empty entries so that positions still match axes or elements: ["a", null] gives two
// entries. On success the optional is always filled, which is why with_axis_names dereferences it
// unchecked; it is there to suit the per-axis lists in with_axis_keys.
std::expected<std::optional<std::vector<Text>>, std::string> optional_texts(const Value& v) {
  if (!v.is_array()) return Fail(json::type_mismatch(v, "a sequence"));
  std::vector<Text> out;
  for (const Value& e : v.items) {
    if (e.is_null()) out.emplace_back();
    else if (e.is_string()) out.push_back(make_text(e.text));
    else return Fail(json::type_mismatch(e, "a string"));
  }
  return out;
}

std::expected<Item, std::string> with_axis_names(Item array, const Value& v) {
  auto names = optional_texts(v);
  if (!names) return Fail(names.error());
  std::vector<Text> list = std::move(**names);
  if (list.size() != value_rank(array)) return Fail("axis_names must have one entry per axis");
  auto named = value_with_names_and_keys(std::move(array), std::move(list));
  if (!named) return Fail(error_kind_title(named.error()));
  return std::move(*named);
}

std::expected<Item, std::string> with_axis_keys(Item array, const Value& v) {
  if (!v.is_array()) return Fail(json::type_mismatch(v, "a sequence"));
  std::vector<std::optional<std::vector<Text>>> lists;
  for (const Value& e : v.items) {
    // A null stands for an axis without keys. It takes a place in the list so that later entries
    // stay with their own axes.
    if (e.is_null()) {
      lists.emplace_back();
      continue;
    }
    auto keys = optional_texts(e);
    if (!keys) return Fail(keys.error());
    lists.push_back(std::move(*keys));
  }
  auto keyed = axis_keys_from_lists(std::move(array), std::move(lists));
  if (!keyed) return Fail(keyed.error());
  return std::move(*keyed);
}

// A sign, "0.", four zeros and 17 digits at most.
constexpr size_t FLOAT_TEXT_MAX = JSON_FLOAT_TEXT_MAX;

// The value protocol writes floats as •json⁻¹ does.
size_t float_chars(double x, char (&out)[FLOAT_TEXT_MAX]) { return json_float_chars(x, out); }

// The digits travel as strings, so a JSON reader that holds numbers as doubles cannot round them.
Value rational_to_json(const Rational& q) {
  return Value::object({{"rational",
                         Value::array({Value::string(q.numerator().to_decimal()),
                                       Value::string(q.denominator().to_decimal())})}});
}

// Always returns a value, null for an infinity or NaN, so element_to_json may dereference the
// result without a test.
std::optional<Value> float_part(double x) {
  if (!std::isfinite(x)) return Value::null();
  return Value::number(protocol_float_text(x));
}

}  // namespace

// Tries the narrowest form first. 9223372036854775808 is one past the int64_t range and has no
// point or exponent, so it becomes a big integer over 1, whereas 2.5 is read as a float. The text
// must be a valid JSON number, since anything else reaching the last step trips the check.
KindResult<Item> json_number_to_item(const std::string& text) {
  Value v = Value::number(text);
  if (auto i = json::number_as_i64(v)) return Item::integer(*i);
  if (text.find_first_of(".eE") != std::string::npos) {
    auto x = finite_float(text);
    if (!x) return kind_error(ErrorCode::Domain);
    return Item::real(*x);
  }
  auto big = BigInt::from_decimal(text);
  KV_CHECK(big.has_value(), "a JSON integer text that is not decimal");
  return item_from_rational(Rational::from_parts(*big, BigInt(1)));
}

// A rational with denominator 1 is written as a plain integer of any length, which
// json_number_to_item can read back. Other rationals, and other kinds of item, give an empty
// result.
std::optional<json::Value> item_to_json_number(const Item& it) {
  if (it.is(Tag::Integer)) return Value::integer(it.as_int());
  if (it.is(Tag::Rational) && it.as_rational().denominator() == BigInt(1))
    return Value::number(it.as_rational().numerator().to_decimal());
  return std::nullopt;
}

std::string protocol_float_text(double x) {
  char text[FLOAT_TEXT_MAX];
  // Both arguments are evaluated before the string constructor reads the buffer, so float_chars
  // has filled it by then.
  return std::string(text, float_chars(x, text));
}

// The caller checks the size of the pair first, because at() throws on a bad index. Underscores
// are skipped after the first digit: "-1_000" gives -1000, but "_1" is refused.
std::expected<BigInt, std::string> decimal_integer_from_json(const Value& pair, size_t index) {
  const Value& v = pair.items.at(index);
  if (!v.is_string()) return Fail("expected decimal integer string");
  const std::string& t = v.text;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return Fail("invalid integer");
  std::string clean = t.substr(0, i);
  for (; i < t.size(); ++i) {
    if (t[i] == '_') continue;
    if (t[i] < '0' || t[i] > '9') return Fail("invalid integer");
    clean += t[i];
  }
  // A leading plus is removed, so "+7" is parsed as "7"; a minus stays. The text has at least one
  // digit by now, so its first character exists.
  if (clean[0] == '+') clean.erase(0, 1);
  auto big = BigInt::from_decimal(clean);
  KV_CHECK(big.has_value(), "checked decimal text refused");
  return std::move(*big);
}

std::expected<Item, std::string> element_from_json(const Value& v, bool numbers_as_floats) {
  switch (v.kind) {
    case json::Kind::Null:
    case json::Kind::Array: return Fail("invalid KVR element");
    case json::Kind::Bool: return Item::boolean(v.flag);
    case json::Kind::Number: return number_from_json(v, numbers_as_floats);
    case json::Kind::String: {
      auto cp = single_code_point(v.text);
      if (!cp) return Fail("expected one character");
      return Item::character(*cp);
    }
    case json::Kind::Object: break;
  }
  // The members are tried in order and the first one found decides the meaning; further members of
  // the object are not looked at.
  if (const Value* s = v.find("infinity")) {
    auto sign = json::number_as_i64(*s);
    if (!sign || (*sign != 1 && *sign != -1)) return Fail("infinity sign must be 1 or -1");
    return Item::real(*sign > 0 ? INFINITY : -INFINITY);
  }
  // Only the presence of the member counts, not its value.
  if (v.find("nan")) return Item::real(NAN);
  if (const Value* q = v.find("rational")) {
    if (!q->is_array() || q->items.size() != 2) return Fail("expected rational numerator and denominator");
    auto num = decimal_integer_from_json(*q, 0);
    if (!num) return Fail(num.error());
    auto den = decimal_integer_from_json(*q, 1);
    if (!den) return Fail(den.error());
    auto item = rational_item_from_pair(*num, *den);
    if (!item) return Fail(error_kind_title(item.error()));
    return std::move(*item);
  }
  if (const Value* c = v.find("complex")) {
    if (!c->is_array() || c->items.size() != 2) return Fail("expected real and imaginary components");
    const Value& re = c->items[0];
    const Value& im = c->items[1];
    // Components are read as floats whatever numbers_as_floats says. A null component is not a
    // number and is refused.
    std::optional<double> r = re.is_number() ? finite_float(re.text) : std::nullopt;
    if (!r) return Fail("invalid real component");
    std::optional<double> i = im.is_number() ? finite_float(im.text) : std::nullopt;
    if (!i) return Fail("invalid imaginary component");
    // A zero imaginary part, negative zero included, collapses to a float: [2, 0] reads as 2.0.
    if (*i == 0) return Item::real(*r);
    return Item::complex(*r, *i);
  }
  if (v.find("shape")) return array_from_json(v, numbers_as_floats);
  return Fail("invalid KVR element");
}

std::expected<Item, std::string> array_from_json(const Value& v, bool numbers_as_floats) {
  const Value* shape = v.find("shape");
  // element_from_json comes back here only for objects that have a shape, so the two cannot call
  // each other endlessly on one value.
  if (!shape) return element_from_json(v, numbers_as_floats);
  if (!shape->is_array()) return Fail("expected array shape");
  Dims dims;
  for (const Value& d : shape->items) {
    auto n = json::number_as_u64(d);
    if (!n) return Fail("invalid array dimension");
    dims.push_back(*n);
  }
  const Value* data = v.find("data");
  if (!data || !data->is_array()) return Fail("expected array data");
  std::vector<Item> items;
  // The reservation stops at 1,048,576 items; a longer list still loads and the vector grows as
  // needed.
  items.reserve(std::min<size_t>(data->items.size(), 1 << 20));
  for (const Value& e : data->items) {
    auto item = element_from_json(e, numbers_as_floats);
    if (!item) return Fail(item.error());
    items.push_back(std::move(*item));
  }
  static const Value missing;
  const Value* proto = v.find("prototype");
  // The prototype is read even when there is data, and one that cannot be read refuses the whole
  // array.
  auto fill = element_from_json(proto ? *proto : missing, numbers_as_floats);
  if (!fill) return Fail(fill.error());
  auto built = array_from_items_or_empty(std::move(dims), std::move(items), std::move(*fill));
  if (!built) return Fail(error_kind_title(built.error()));
  Item out = std::move(*built);
  if (const Value* names = v.find("axis_names")) {
    auto named = with_axis_names(std::move(out), *names);
    if (!named) return named;
    out = std::move(*named);
  }
  if (const Value* keys = v.find("axis_keys")) {
    auto keyed = with_axis_keys(std::move(out), *keys);
    if (!keyed) return keyed;
    out = std::move(*keyed);
  }
  return out;
}

json::Value optional_texts_to_json(const std::vector<Text>& texts) {
  Value out = Value::array();
  for (const Text& t : texts) out.push(t ? Value::string(t->text) : Value::null());
  return out;
}

// Empty for items without a JSON form, such as functions. value_to_json passes that on, so one
// such element refuses the entire value.
std::optional<Value> element_to_json(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean: return Value::boolean(it.as_bool());
    case Tag::Integer:
    case Tag::Rational:
      // Succeeds for every integer and for whole rationals, so only true fractions go on: 3/2
      // becomes {"rational":["3","2"]}.
      if (auto n = item_to_json_number(it)) return n;
      return rational_to_json(it.as_rational());
    case Tag::Float: {
      double x = it.as_f64();
      // JSON numbers cannot express NaN or an infinity, so each gets an object that
      // element_from_json recognises.
      if (std::isnan(x)) return Value::object({{"nan", Value::integer(1)}});
      if (std::isinf(x)) return Value::object({{"infinity", Value::integer(x > 0 ? 1 : -1)}});
      return Value::number(protocol_float_text(x));
    }
    case Tag::Complex: {
      Complex c = it.as_complex();
      return Value::object({{"complex", Value::array({*float_part(c.re), *float_part(c.im)})}});
    }
    case Tag::Char: {
      std::string s;
      append_utf8(s, it.as_char());
      return Value::string(std::move(s));
    }
    case Tag::Array: return value_to_json(it);
    default: return std::nullopt;
  }
}

// Sets no limit on size or depth and writes a shared array again at each place it appears.
// worker_result_json therefore calls value_protocol_refusal first.
std::optional<Value> value_to_json(const Item& value) {
  if (!value.is(Tag::Array)) return element_to_json(value);
  const Array& a = value.as_array();
  Value data = Value::array();
  data.items.reserve(a.count());
  for (size_t i = 0; i < a.count(); ++i) {
    auto e = element_to_json(item_at(a.store(), i));
    if (!e) return std::nullopt;
    data.push(std::move(*e));
  }
  // Written for non-empty arrays too, because array_from_json expects it in either case.
  auto proto = element_to_json(fill_item(value));
  if (!proto) return std::nullopt;
  Value shape = Value::array();
  for (uint64_t d : a.dims()) shape.push(Value::unsigned_integer(d));
  Value out = Value::object();
  out.members.emplace_back("shape", std::move(shape));
  out.members.emplace_back("data", std::move(data));
  out.members.emplace_back("prototype", std::move(*proto));
  if (const AxisInfo* info = a.axis_info()) {
    if (!info->names.empty()) out.members.emplace_back("axis_names", optional_texts_to_json(info->names));
    if (!info->keys.empty()) {
      Value keys = Value::array();
      for (const auto& k : info->keys) keys.push(k ? optional_texts_to_json(k->keys) : Value::null());
      out.members.emplace_back("axis_keys", std::move(keys));
    }
  }
  return out;
}

namespace {

// Counts what value_to_json and json::write would make of a value without
// making it: each JSON value costs its record (json::Value) and its share of
// the compact text. A prototype is counted from the item it is made of, never
// built; inside a prototype the first element's text stands again as the
// prototype's own, so it is walked once and counted twice. A shared array is
// walked once as itself and once as a prototype. The walk stops once the
// count passes the cap.
class CostWalk {
 public:
  explicit CostWalk(uint64_t cap) : cap_(cap) {}
  // Use a walk for one value only: neither the count nor the depth flag is reset.
  uint64_t total(const Item& value) {
    element(value, false);
    return spent_;
  }
  bool too_deep() const { return too_deep_; }

 private:
  static constexpr uint64_t RECORD = sizeof(Value);
  uint64_t cap_;
  uint64_t spent_ = 0;
  int depth_ = 0;
  bool too_deep_ = false;
  std::string scratch_;
  std::unordered_map<const Array*, uint64_t> shared_[2];  // by visit: as itself, as a prototype

  bool over() const { return spent_ > cap_; }
  // A JSON value of n bytes of text.
  void add(uint64_t n) { spent_ += RECORD + n; }
  void string(std::string_view s) {
    // The buffer is reused between calls. Writing the string for real includes its quotes and
    // escapes in the count.
    scratch_.clear();
    json::write_string(scratch_, s);
    add(scratch_.size());
  }
  void float_part(double x) {
    char text[FLOAT_TEXT_MAX];
    add(std::isfinite(x) ? float_chars(x, text) : 4);
  }
  // Texts or nulls in brackets: the list and its entries.
  void texts(const std::vector<Text>& list) {
    // Two brackets and the commas between entries: three names give 2 + 2 = 4. The empty case is
    // separate because size() - 1 would wrap around.
    add(2 + (list.empty() ? 0 : list.size() - 1));
    for (const Text& t : list) t ? string(t->text) : add(4);
  }

  // Each add stands for one JSON value. 3/2 takes four: the object with 13 characters, the list
  // with 3 and two strings of 3 each, which make the 22 characters of {"rational":["3","2"]}.
  void scalar(const Item& e) {
    switch (e.tag()) {
      case Tag::Boolean: return add(e.as_bool() ? 4 : 5);
      case Tag::Integer: {
        char text[24];
        return add(size_t(std::to_chars(text, text + sizeof text, e.as_int()).ptr - text));
      }
      case Tag::Rational: {
        const Rational& q = e.as_rational();
        if (q.denominator() == BigInt(1)) return add(q.numerator().to_decimal().size());
        add(13);  // {"rational": }
        add(3);   // [ , ]
        string(q.numerator().to_decimal());
        return string(q.denominator().to_decimal());
      }
      case Tag::Float: {
        const double x = e.as_f64();
        if (std::isnan(x)) {
          add(8);  // {"nan": }
          return add(1);
        }
        if (std::isinf(x)) {
          add(13);  // {"infinity": }
          return add(x > 0 ? 1 : 2);
        }
        return float_part(x);
      }
      case Tag::Complex:
        add(12);  // {"complex": }
        add(3);   // [ , ]
        float_part(e.as_complex().re);
        return float_part(e.as_complex().im);
      case Tag::Char: {
        std::string s;
        append_utf8(s, e.as_char());
        return string(s);
      }
      default: return;  // no protocol form: the writer refuses the value
    }
  }

  // The prototype of a scalar, or of every element of a store of this variant.
  static uint64_t zero_text(StoreVariant v) {
    switch (v) {
      case StoreVariant::Boolean: return 5;
      case StoreVariant::Integer: return 1;
      default: return 3;  // 0.0 or " "
    }
  }
  void scalar_prototype(const Item& e) {
    switch (e.tag()) {
      case Tag::Boolean: return add(5);
      case Tag::Integer:
      case Tag::Rational: return add(1);
      case Tag::Float:
      case Tag::Complex:
      case Tag::Char: return add(3);
      default: return;
    }
  }

  void element(const Item& e, bool prototype) {
    if (e.is(Tag::Array)) return array(e.as_array(), prototype);
    prototype ? scalar_prototype(e) : scalar(e);
  }

  // The array, or with `prototype` the array that item_prototype makes of it:
  // the same shape and axis labels, every element its own prototype.
  void array(const Array& a, bool prototype) {
    if (over()) return;
    if (depth_ == VALUE_PROTOCOL_DEPTH) {
      too_deep_ = true;
      // Putting the count past the cap makes over() true, which ends the loops in the enclosing
      // levels as well; the flag keeps the reason. The cap must be below the largest uint64_t, or
      // the addition wraps to zero.
      spent_ = cap_ + 1;
      return;
    }
    ++depth_;
    level(a, prototype);
    --depth_;
  }

  // Counts one array with everything in it. The integer vector 1 2 is written as
  // {"shape":[2],"data":[1,2],"prototype":0}: 31 for the member names and punctuation, 3 for the
  // shape, 5 for the data and 1 for the prototype make 40 characters, plus seven records.
  void level(const Array& a, bool prototype) {
    const bool shared = a.refs.load(std::memory_order_relaxed) > 1;
    auto& seen = shared_[prototype];
    if (shared)
      if (auto it = seen.find(&a); it != seen.end()) {
        // The writer repeats a shared array at each use, so its full cost is added again, but its
        // contents are not walked again.
        spent_ += it->second;
        return;
      }
    const uint64_t start = spent_;
    const size_t rank = a.rank();
    add(31);                            // {"shape": ,"data": ,"prototype": }
    add(2 + (rank > 0 ? rank - 1 : 0));  // the shape's list
    for (uint64_t d : a.dims()) {
      char text[24];
      add(size_t(std::to_chars(text, text + sizeof text, d).ptr - text));
    }
    if (const AxisInfo* info = a.axis_info()) {
      if (!info->names.empty()) {
        // Added without a record, since a member name is part of the enclosing object's text;
        // texts counts the record of the list itself.
        spent_ += 14;  // ,"axis_names":
        texts(info->names);
      }
      if (!info->keys.empty()) {
        spent_ += 13;  // ,"axis_keys":
        add(2 + info->keys.size() - 1);
        for (const auto& k : info->keys) k ? texts(k->keys) : add(4);
      }
    }
    const Storage& s = a.store();
    const size_t n = s.size();
    add(2 + (n > 0 ? n - 1 : 0));  // the data's list
    if (!s.is_mixed()) {
      const uint64_t zero = RECORD + zero_text(s.variant());
      if (prototype) {
        // All elements of a uniform store have the same prototype, so no loop is needed. Three
        // integers cost four zeros: three as data and one as the array's own prototype.
        spent_ += zero * (n + 1);
      } else {
        for (size_t i = 0; i < n && !over(); ++i) scalar(item_at(s, i));
        spent_ += zero;
      }
    } else if (n == 0) {
      // The stored fill item is already a prototype, so it is counted as it stands in both modes.
      element(storage_fill_item(s), false);
    } else {
      const auto& items = s.items();
      // Remembers where the first element starts, so that its cost alone can be added again as the
      // prototype's.
      const uint64_t before_first = spent_;
      element(items[0], prototype);
      const uint64_t first = spent_ - before_first;
      for (size_t i = 1; i < n && !over(); ++i) element(items[i], prototype);
      // Outside a prototype, one that is already cached is measured directly. Otherwise its cost
      // is worked out from the first element, so that measuring does not build it.
      if (prototype) spent_ += first;  // the prototype of a prototype is the same text
      else if (const MixedCaches* c = s.caches_if_made(); c && c->prototype.get()) element(*c->prototype.get(), false);
      else element(items[0], true);
    }
    // A walk cut short by the cap has too small a count, so only complete ones are stored for
    // reuse.
    if (shared && !over()) seen.emplace(&a, spent_ - start);
  }
};

}  // namespace

// A result above the cap says only that the cap was passed, or that nesting went too deep; it is
// not the full cost.
uint64_t value_json_cost(const Item& value, uint64_t cap) { return CostWalk(cap).total(value); }

// Null means the value may be written, and a cost exactly at the limit still passes. The cost
// covers the records in memory as well as the text, so a value can be refused although its text
// alone would fit.
const char* value_protocol_refusal(const Item& value) {
  CostWalk walk(VALUE_PROTOCOL_LIMIT);
  if (walk.total(value) <= VALUE_PROTOCOL_LIMIT) return nullptr;
  return walk.too_deep() ? VALUE_TOO_DEEP : VALUE_TOO_LARGE;
}

}  // namespace kavrel
