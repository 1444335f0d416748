#include "system/json_values.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "csv/csv.hpp"
#include "handler/options.hpp"
#include "json/json5.hpp"
#include "keyed/keyed.hpp"
#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr std::string_view FILL_ONLY[] = {"fill"};
constexpr std::string_view NOT_FINITE = "JSON numbers must be finite floats or integers";

// The reader's number texts: integers as decimal digits, everything else a float.
Item json5_number_item(std::string_view text) {
  bool integer = true;
  for (const char c : text)
    if (c == '.' || c == 'e' || c == 'E' || c == 'I' || c == 'N') {
      integer = false;
      break;
    }
  if (!integer) {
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

namespace {

// json_to_value as the reader goes, without a document tree: null is a copy of
// fill, arrays become vectors through numeric_vector_from_items (nulls
// flagged), objects keyed vectors; one frame per open array or object, and a
// later member replacing an earlier one of its key in place.
//
// A document is mostly many small containers of one shape: the frames keep
// their room from one container to the next, each key text is made once,
// objects whose keys repeat those of a recent one share its key table, and
// short strings seen recently share their vector, as do short lists of
// shared strings.
class ItemSink final : public json::Json5Sink {
 public:
  ItemSink(Item fill, const CallContext& ctx) : fill_(std::move(fill)), ctx_(ctx) {}

  std::optional<Item> root;
  std::optional<EvalError> error;

  bool null() override { return place(fill_, true); }
  bool boolean(bool b) override { return place(Item::boolean(b)); }
  bool number(std::string_view text) override { return place(json5_number_item(text)); }
  bool string(std::string&& s) override {
    if (s.size() > SHARED_STRING_BYTES) return place(text_to_char_vector(s));
    SharedString& slot = strings_[std::hash<std::string_view>()(s) % SHARED_STRINGS];
    if (!slot.item || slot.text != s) {
      slot.text = s;
      slot.item = text_to_char_vector(s);
    }
    return place(*slot.item);
  }
  bool begin_array() override { return open(false); }
  bool begin_object() override { return open(true); }
  bool key(std::string&& k) override {
    Frame& f = frames_[depth_ - 1];
    if (f.keys.size() < 16) {
      for (size_t i = 0; i < f.keys.size(); ++i)
        if (f.keys[i]->text == k) return f.slot = i, true;
    } else {
      if (f.positions.empty())
        for (size_t i = 0; i < f.keys.size(); ++i) f.positions.emplace(f.keys[i]->text, i);
      if (auto it = f.positions.find(k); it != f.positions.end()) return f.slot = it->second, true;
    }
    f.slot = f.keys.size();
    // Objects side by side mostly have the keys of the one before them at
    // this depth, in its order.
    if (f.slot < f.last_keys.size() && f.last_keys[f.slot]->text == k) f.keys.push_back(f.last_keys[f.slot]);
    else f.keys.push_back(interned(std::move(k)));
    if (!f.positions.empty()) f.positions.emplace(f.keys.back()->text, f.slot);
    f.items.emplace_back();
    return true;
  }
  bool end_array() override {
    Frame& f = frames_[--depth_];
    const Dims dims{f.items.size()};
    if (std::optional<Buf<double>> values = all_floats(f)) {
      std::optional<Item> v = array_from_f64s(dims, std::move(*values));
      return built(v ? KindResult<Item>(std::move(*v)) : kind_error(ErrorCode::Limit), "invalid JSON array");
    }
    SharedArray* slot = shared_array_slot(f);
    if (slot && slot->item) return place(*slot->item);
    KindResult<Item> v = numeric_vector_from_items(dims, taken(f.items), &f.nulls, Item::integer(0));
    if (slot && v) slot->item = *v;
    return built(std::move(v), "invalid JSON array");
  }
  // The keyed shape is made whole before the array, so the array's
  // dimensions are not made twice.
  bool end_object() override {
    Frame& f = frames_[--depth_];
    if (f.items.empty()) return built(keyed_vector_from_items({}, {}), "invalid JSON object");
    Dims dims{f.items.size()};
    if (KindResult<uint64_t> n = element_count_checked(dims); !n)
      return built(std::unexpected(n.error()), "invalid JSON object");
    KindResult<Shape> shape = shape_set_axis_keys(Shape(std::move(dims)), {key_table(f.keys)});
    if (!shape) return built(std::unexpected(shape.error()), "invalid JSON object");
    return place(array_item_with_shape(std::move(*shape), make_ref<Storage>(Storage::mixed(taken(f.items)))));
  }

 private:
  struct Frame {
    bool object = false;
    std::vector<Item> items;
    std::vector<bool> nulls;
    std::vector<Text> keys;
    // The keys of the last object that had some at this depth.
    std::vector<Text> last_keys;
    // Past 16 members: each key's place; the views are of the key texts.
    std::unordered_map<std::string_view, size_t> positions;
    size_t slot = 0;
  };

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };

  // Key texts and key tables kept for reuse; past these counts new ones are
  // made and not kept.
  static constexpr size_t KEPT_KEYS = size_t(1) << 16;
  static constexpr size_t KEPT_TABLES = 8;
  // Short strings that repeat (a tag, a category) share one vector: the last
  // string seen in each of these slots by its hash.
  static constexpr size_t SHARED_STRING_BYTES = 24;
  static constexpr size_t SHARED_STRINGS = 512;
  struct SharedString {
    std::string text;
    std::optional<Item> item;
  };
  // Likewise a short array of arrays (a list of tags, its strings shared):
  // the last one of each slot by the arrays it holds. The slot holds them
  // too, so an address it compares is never one reused by another array.
  static constexpr size_t SHARED_ARRAY_ITEMS = 4;
  static constexpr size_t SHARED_ARRAYS = 256;
  struct SharedArray {
    std::vector<Item> parts;
    std::optional<Item> item;
  };

  // An array of floats only, one of them a finite float that is no null, as
  // numeric_vector_from_items stores it, without the items' own vector.
  static std::optional<Buf<double>> all_floats(const Frame& f) {
    bool finite = false;
    for (size_t i = 0; i < f.items.size(); ++i) {
      if (!f.items[i].is(Tag::Float)) return std::nullopt;
      finite = finite || (std::isfinite(f.items[i].as_f64()) && !f.nulls[i]);
    }
    if (!finite) return std::nullopt;
    Buf<double> values(f.items.size());
    for (const Item& e : f.items) values.push_back(e.as_f64());
    return values;
  }

  // The slot of an array of up to SHARED_ARRAY_ITEMS arrays; its item is
  // set when it holds these same arrays, and cleared for them otherwise.
  // Nothing for any other array.
  SharedArray* shared_array_slot(const Frame& f) {
    const size_t n = f.items.size();
    if (n == 0 || n > SHARED_ARRAY_ITEMS) return nullptr;
    size_t h = n;
    for (const Item& e : f.items) {
      if (!e.is(Tag::Array)) return nullptr;
      h = h * 31 + std::hash<const void*>()(&e.as_array());
    }
    SharedArray& slot = arrays_[h % SHARED_ARRAYS];
    bool same = slot.parts.size() == n;
    for (size_t i = 0; i < n && same; ++i) same = &slot.parts[i].as_array() == &f.items[i].as_array();
    if (!same) {
      slot.parts.assign(f.items.begin(), f.items.end());
      slot.item.reset();
    }
    return &slot;
  }

  // The frame's items moved into a vector of their own length; the frame
  // keeps its room.
  static std::vector<Item> taken(std::vector<Item>& items) {
    std::vector<Item> out(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
    return out;
  }

  Text interned(std::string&& k) {
    if (auto it = keys_.find(std::string_view(k)); it != keys_.end()) return it->second;
    Text t = make_ref<SharedText>(std::move(k));
    if (keys_.size() < KEPT_KEYS) keys_.emplace(t->text, t);
    return t;
  }

  // The table of these keys (distinct, in order): a recent one holding the
  // same texts, or a new one.
  Ref<AxisKeys> key_table(const std::vector<Text>& keys) {
    for (size_t i = 0; i < tables_.size(); ++i) {
      const std::vector<Text>& known = tables_[i]->keys;
      if (known.size() != keys.size()) continue;
      bool same = true;
      for (size_t j = 0; j < keys.size() && same; ++j) same = known[j].get() == keys[j].get();
      if (!same) continue;
      if (i > 0) std::swap(tables_[i], tables_[0]);
      return tables_[0];
    }
    std::optional<Ref<AxisKeys>> made = axis_keys_from_texts(keys);
    KV_CHECK(made.has_value(), "the keys of a JSON object repeat");
    if (tables_.size() == KEPT_TABLES) tables_.pop_back();
    tables_.insert(tables_.begin(), *made);
    return *made;
  }

  bool place(Item v, bool null = false) {
    if (Result<void> polled = call_poll(ctx_); !polled) {
      error = std::move(polled.error());
      return false;
    }
    if (depth_ == 0) {
      root = std::move(v);
      return true;
    }
    Frame& f = frames_[depth_ - 1];
    if (f.object) {
      f.items[f.slot] = std::move(v);
    } else {
      f.items.push_back(std::move(v));
      f.nulls.push_back(null);
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.object = object;
    f.items.clear();
    f.nulls.clear();
    if (object && !f.keys.empty()) f.last_keys.swap(f.keys);
    f.keys.clear();
    f.positions.clear();
    f.slot = 0;
    return true;
  }
  bool built(KindResult<Item> v, std::string_view message) {
    if (!v) {
      error = make_error(ctx_.span, v.error(), message);
      return false;
    }
    return place(std::move(*v));
  }

  // Held by value: the caller's fill is often a temporary, and a rational's
  // box dies with it.
  const Item fill_;
  const CallContext& ctx_;
  // Frames below depth_ are open; those above keep their room for the next.
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::unordered_map<std::string_view, Text, TextHash, std::equal_to<>> keys_;
  std::vector<Ref<AxisKeys>> tables_;
  std::vector<SharedString> strings_ = std::vector<SharedString>(SHARED_STRINGS);
  std::vector<SharedArray> arrays_ = std::vector<SharedArray>(SHARED_ARRAYS);
};

}  // namespace

Result<void> append_json_text(const Item& value, const std::optional<Item>& fill, std::string& out,
                           const CallContext& ctx) {
  return JsonWriter(fill, out, ctx).value(value);
}

Result<Item> system_json(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•json", left, std::nullopt, FILL_ONLY, ctx));
  const Text text = TRY(expect_text(right, ctx));
  // A bad fill is reported after the document's own errors.
  Result<Item> fill = option_fill(options, ctx);
  ItemSink sink(fill ? *fill : Item::real(std::nan("")), ctx);
  std::expected<bool, json::ParseError> read = json::read_json5(text->text, sink);
  if (!read) return call_error(ctx, ErrorCode::Domain, "JSON " + read.error().text());
  if (!*read) return std::unexpected(std::move(*sink.error));
  if (!fill) return std::unexpected(std::move(fill.error()));
  return std::move(*sink.root);
}

Result<Item> system_json_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•json⁻¹", left, std::nullopt, FILL_ONLY, ctx));
  const Item fill = TRY(option_fill(options, ctx));
  const std::optional<Item> given = str_key_present(options, "fill") ? std::optional<Item>(fill) : std::nullopt;
  std::string text;
  TRY(append_json_text(right, given, text, ctx));
  if (utf8_count(text) > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "invalid JSON array");
  return text_to_char_vector(text);
}

}  // namespace kavrel
