#include "system/json_values.hpp"

#include <charconv>
#include <cmath>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "csv/csv.hpp"
#include "json/json5.hpp"
#include "keyed/keyed.hpp"
#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "number/rational.hpp"
#include "system/options.hpp"

namespace kavrel {

namespace {

constexpr std::string_view FILL_ONLY[] = {"fill"};
constexpr std::string_view NOT_FINITE = "JSON numbers must be finite floats or integers";

// The reader's number texts: integers as decimal digits, everything else a float.
Item json5_number_item(const std::string& text) {
  if (text.find_first_of(".eEIN") != std::string::npos) {
    std::optional<double> x = float_from_decimal(text);
    KV_CHECK(x.has_value(), "a JSON5 float text that does not read");
    return Item::real(*x);
  }
  int64_t v;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Item::integer(v);
  std::optional<BigInt> big = BigInt::from_decimal(text);
  KV_CHECK(big.has_value(), "a JSON5 integer text that is not decimal");
  return item_from_rational(Rational(*big));
}

bool is_code(const Item& item) { return item.is(Tag::Function) || item.is(Tag::Operator); }

const AxisKeys* first_axis_keys(const Item& value) {
  if (!value.is(Tag::Array)) return nullptr;
  const AxisInfo* info = value.as_array().axis_info();
  return info && !info->keys.empty() ? info->keys[0].get() : nullptr;
}

class JsonWriter {
 public:
  JsonWriter(const std::optional<Item>& fill, std::string& out, const CallContext& ctx)
      : fill_(fill), out_(out), ctx_(ctx) {}

  Result<void> value(const Item& v) {
    TRY(call_poll(ctx_));
    return with_stack_guard([&]() -> Result<void> {
      if (is_code(v)) return call_error(ctx_, ErrorCode::Domain, "JSON cannot encode functions or operators");
      if (v.is_number()) return number(v);
      const AxisKeys* keys = first_axis_keys(v);
      if (!keys) {
        if (std::optional<Text> text = value_as_text(v)) {
          json::write_string(out_, (*text)->text);
          return {};
        }
      }
      if (!v.is(Tag::Array)) return number(v);  // characters are text above
      const Array& a = v.as_array();
      if (a.rank() == 0) return value(value_ravel_item(v, 0));
      if (keys) return object(v, *keys);
      return array(v);
    });
  }

 private:
  Result<void> number(const Item& v) {
    if (v.is(Tag::Boolean)) {
      out_ += v.as_bool() ? "true" : "false";
      return {};
    }
    if ((v.is(Tag::Float) && std::isnan(v.as_f64())) || (fill_ && number_total_compare(v, *fill_) == Ordering::Equal)) {
      out_ += "null";
      return {};
    }
    switch (v.tag()) {
      case Tag::Integer: {
        char buf[24];
        out_.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr);
        return {};
      }
      case Tag::Float: {
        if (!std::isfinite(v.as_f64())) return call_error(ctx_, ErrorCode::Domain, NOT_FINITE);
        char buf[JSON_FLOAT_TEXT_MAX];
        out_.append(buf, json_float_chars(v.as_f64(), buf));
        return {};
      }
      case Tag::Rational: {
        const Rational& q = v.as_rational();
        if (mpz_cmp_ui(q.den(), 1) != 0) return call_error(ctx_, ErrorCode::Domain, NOT_FINITE);
        out_ += q.numerator().to_decimal();
        return {};
      }
      default: return call_error(ctx_, ErrorCode::Domain, NOT_FINITE);
    }
  }

  // Major cells along the first axis; a vector's cells are its items.
  template <class Each>
  Result<void> cells(const Item& v, Each each) {
    const Array& a = v.as_array();
    if (a.rank() == 1) {
      const size_t n = a.count();
      for (size_t i = 0; i < n; ++i) TRY(each(i, value_ravel_item(v, i)));
      return {};
    }
    KindResult<CellView> view = value_frame_count(v, a.rank() - 1);
    if (!view) return call_error(ctx_, view.error(), "invalid JSON array");
    for (uint64_t p = 0; p < view->frame_count; ++p) {
      KindResult<Item> cell = item_in_array_at(*view, p);
      if (!cell) return call_error(ctx_, cell.error(), "invalid JSON array");
      TRY(each(size_t(p), std::move(*cell)));
    }
    return {};
  }

  Result<void> array(const Item& v) {
    out_ += '[';
    bool first = true;
    TRY(cells(v, [&](size_t, const Item& cell) -> Result<void> {
      if (!first) out_ += ',';
      first = false;
      return value(cell);
    }));
    out_ += ']';
    return {};
  }

  // A keyed vector's function entries are left out with their keys.
  Result<void> object(const Item& v, const AxisKeys& keys) {
    const bool drops = v.as_array().rank() == 1;
    out_ += '{';
    bool first = true;
    TRY(cells(v, [&](size_t i, const Item& cell) -> Result<void> {
      if (drops && is_code(cell)) return {};
      if (i >= keys.keys.size() || !keys.keys[i])
        return call_error(ctx_, ErrorCode::Domain, "JSON objects need a key for every entry");
      if (!first) out_ += ',';
      first = false;
      json::write_string(out_, keys.keys[i]->text);
      out_ += ':';
      return value(cell);
    }));
    out_ += '}';
    return {};
  }

  const std::optional<Item>& fill_;
  std::string& out_;
  const CallContext& ctx_;
};

}  // namespace

Result<Item> json_to_value(const json::Value& v, const Item& fill, const CallContext& ctx) {
  TRY(call_poll(ctx));
  return with_stack_guard([&]() -> Result<Item> {
    switch (v.kind) {
      case json::Kind::Null: return fill;
      case json::Kind::Bool: return Item::boolean(v.flag);
      case json::Kind::Number: return json5_number_item(v.text);
      case json::Kind::String: return text_to_char_vector(v.text);
      case json::Kind::Array: {
        std::vector<Item> items;
        std::vector<bool> nulls;
        items.reserve(v.items.size());
        nulls.reserve(v.items.size());
        for (const json::Value& e : v.items) {
          items.push_back(TRY(json_to_value(e, fill, ctx)));
          nulls.push_back(e.is_null());
        }
        const Dims dims{items.size()};
        return call_result(numeric_vector_from_items(dims, std::move(items), &nulls, Item::integer(0)),
                           ctx, "invalid JSON array");
      }
      case json::Kind::Object: {
        std::vector<Text> keys;
        std::vector<Item> items;
        keys.reserve(v.members.size());
        items.reserve(v.members.size());
        for (const json::Member& m : v.members) {
          keys.push_back(make_text(m.first));
          items.push_back(TRY(json_to_value(m.second, fill, ctx)));
        }
        return call_result(keyed_vector_from_items(std::move(keys), std::move(items)), ctx, "invalid JSON object");
      }
    }
    internal_fault("a JSON value of no kind");
  });
}

Result<void> value_to_json(const Item& value, const std::optional<Item>& fill, std::string& out,
                           const CallContext& ctx) {
  return JsonWriter(fill, out, ctx).value(value);
}

Result<Item> system_json(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•json", left, std::nullopt, FILL_ONLY, ctx));
  const Text text = TRY(expect_text(right, ctx));
  std::expected<json::Value, json::ParseError> document = json::parse_json5(text->text);
  if (!document) return call_error(ctx, ErrorCode::Domain, "JSON " + document.error().text());
  const Item fill = TRY(option_fill(options, ctx));
  return json_to_value(*document, fill, ctx);
}

Result<Item> system_json_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•json⁻¹", left, std::nullopt, FILL_ONLY, ctx));
  const Item fill = TRY(option_fill(options, ctx));
  const std::optional<Item> given = str_key_present(options, "fill") ? std::optional<Item>(fill) : std::nullopt;
  std::string text;
  TRY(value_to_json(right, given, text, ctx));
  if (utf8_count(text) > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "invalid JSON array");
  return text_to_char_vector(text);
}

}  // namespace kavrel
