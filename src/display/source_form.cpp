/*
 * Writes a value as source text in one pass from left to right. put_source picks the form by the
 * value's tag and put_array by names, keys, rank, storage and emptiness; they call each other
 * through the element writers, all adding to one SourceWriter. The writer follows brackets and
 * quotes as the pieces arrive, so put_parenthesized can mark a place, write a part and then learn
 * whether it needs parentheses. Long runs are cut by an Elision that walk_run applies, polling at
 * each entry, so a stopped display leaves through these frames as an exception.
 */
#include "display/source_form.hpp"

#include <limits>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/display_text.hpp"
#include "display/labels.hpp"
#include "display/measure.hpp"
#include "display/poll.hpp"
#include "number/text.hpp"

namespace kavrel {

namespace {

constexpr std::string_view kEllipsis = "…";

// Calls f(position) for each written entry of a run of n, and f(none) once for
// the left-out middle.
template <class F>
void walk_run(uint64_t n, Elision el, F&& f) {
  auto at = [&](std::optional<uint64_t> p) {
    display_poll();
    f(p);
  };
  if (!el.elides(n)) {
    for (uint64_t i = 0; i < n; i++) at(i);
    return;
  }
  // elides holds only when n is above twice keep, so the two loops can't overlap and n - keep
  // can't wrap. With n = 1001 and keep = 3, f gets 0, 1, 2, none, 998, 999, 1000; with keep = 0 it
  // gets none alone.
  for (uint64_t i = 0; i < el.keep; i++) at(i);
  at(std::nullopt);
  for (uint64_t i = n - el.keep; i < n; i++) at(i);
}

// Null for a value that is no array, for an axis past the stored keys and for an axis that carries
// none, so callers test one pointer.
const AxisKeys* axis_keys_of(const Item& value, size_t axis) {
  if (!value.is(Tag::Array)) return nullptr;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info || axis >= info->keys.size()) return nullptr;
  return info->keys[axis].get();
}

bool has_names(const Item& value) {
  if (!value.is(Tag::Array)) return false;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info) return false;
  for (const Text& n : info->names)
    if (n) return true;
  return false;
}

std::string layout_fallback(const Item& value, const SourceContext& ctx) { return layout_array_text(value, ctx.layout); }

// The text of one source form, written once from left to right. It reads
// the text as it grows, through brackets, strings and character literals,
// and keeps, for each depth, where a blank or a colon last stood: whether a
// part needs parentheses is known when the part ends, without reading it
// again, and a value nested n deep costs n steps, not n². The opening
// parentheses go in when the text is taken.
// Thrown by a writer whose text passes its limit, caught where it was made.
struct SourceTooLong {};

// Pieces must come in writing order, since scan carries its mode and depth from one to the next: a
// string or a bracket may open in one put and close in another.
class SourceWriter {
 public:
  struct Mark {
    size_t start;
    long depth;
    // What hit(depth) held at the mark, so parenthesize can bring back a blank that stood before
    // the part.
    size_t hit_before;
  };

  explicit SourceWriter(uint64_t limit = std::numeric_limits<uint64_t>::max()) : limit_(limit) {}

  void put(std::string_view s) {
    const size_t at = text_.size();
    text_ += s;
    for (size_t i = 0; i < s.size(); i++) {
      const unsigned char c = (unsigned char)s[i];
      // Counts the bytes that begin a code point: "…" takes three bytes and adds 1.
      chars_ += (c & 0xC0) != 0x80;
      scan(c, at + i);
    }
    if (chars_ + opens_.size() > limit_) throw SourceTooLong{};
  }
  Mark mark() { return Mark{text_.size(), depth_, hit(depth_)}; }
  // A blank or a colon stands at depth 0 of the text written since the mark.
  bool spaced_since(const Mark& m) { return hit(m.depth) > m.start; }
  // The text since the mark, in parentheses: its blanks and colons are no
  // longer at the depth where it began.
  void parenthesize(const Mark& m) {
    // The opening parenthesis is just noted. Inserting it now would shift the text behind it, and
    // the positions in hits_ and in marks still open would no longer fit.
    opens_.push_back(m.start);
    // Added without scan: the matching '(' did not raise depth_, so this must not lower it.
    text_ += ')';
    // With a blank recorded as 4 before the part and another as 7 inside it, the 4 comes back: an
    // enclosing mark with start 0 still finds a blank, one with start 4 finds none.
    hit(m.depth) = m.hit_before;
  }
  std::string take() && {
    if (opens_.empty()) return std::move(text_);
    // An inner part ends, and is noted, before the outer one that starts earlier, so starts may
    // arrive as 4, 0. Equal starts put their '(' side by side.
    std::sort(opens_.begin(), opens_.end());
    std::string out;
    out.reserve(text_.size() + opens_.size());
    size_t from = 0;
    for (size_t at : opens_) {
      out.append(text_, from, at - from);
      out += '(';
      from = at;
    }
    out.append(text_, from);
    return out;
  }

 private:
  // StringQuote is the state after a quote inside a string: the next byte tells a doubled quote
  // from the closing one.
  enum class Mode : uint8_t { Plain, String, StringQuote, Literal };

  // One more than the position of the last blank or colon at the depth; 0: none.
  size_t& hit(long depth) {
    // A closing bracket without its opener takes the depth below the lowest slot. Going from low_
    // 0 to depth -1 inserts one slot in front, and index 0 then stands for depth -1.
    if (depth < low_) {
      hits_.insert(hits_.begin(), size_t(low_ - depth), 0);
      low_ = depth;
    }
    const size_t i = size_t(depth - low_);
    if (i >= hits_.size()) hits_.resize(i + 1, 0);
    return hits_[i];
  }

  void scan(unsigned char c, size_t pos) {
    switch (mode_) {
      case Mode::String:
        if (c == '"') mode_ = Mode::StringQuote;
        return;
      case Mode::StringQuote:
        if (c == '"') {
          mode_ = Mode::String;  // a doubled quote inside the string
          return;
        }
        // The quote had closed the string, so this byte is plain text and goes on to the switch
        // below. The colon after a quoted key is noticed this way.
        mode_ = Mode::Plain;
        break;
      case Mode::Literal:
        if (continuation_ > 0) {
          --continuation_;
        } else {
          --literal_points_;
          continuation_ = uint8_t(utf8_sequence_length(c) - 1);
        }
        if (continuation_ == 0 && literal_points_ == 0) mode_ = Mode::Plain;
        return;
      case Mode::Plain: break;
    }
    switch (c) {
      case '"': mode_ = Mode::String; break;
      case '\'':
        // The character and its closing quote, as code points.
        mode_ = Mode::Literal;
        // In 'é' the lead byte lowers this to 1 and sets continuation_ to 1, the second byte uses
        // that up, and the closing quote brings it to 0. Counting, rather than looking for a
        // quote, gets ''' right.
        literal_points_ = 2;
        continuation_ = 0;
        break;
      case '(':
      case '[':
      case '{': ++depth_; break;
      case ')':
      case ']':
      case '}': --depth_; break;
      case ' ':
      // Hits at a depth need no clearing when its bracket closes: their value is at most the start
      // of a later mark, so spaced_since passes over them. The + 1 leaves 0 free for none.
      case ':': hit(depth_) = pos + 1; break;
      default: break;
    }
  }

  std::string text_;
  uint64_t limit_;
  uint64_t chars_ = 0;  // code points written, the parentheses to come aside
  std::vector<size_t> opens_;
  std::vector<size_t> hits_;  // by depth, from low_
  long low_ = 0;
  long depth_ = 0;
  Mode mode_ = Mode::Plain;
  uint8_t literal_points_ = 0;
  uint8_t continuation_ = 0;
};

using W = SourceWriter;

void put_source(W& w, const Item& value, const SourceContext& ctx);

// [1 2] has its blank one level deeper and stays bare, while •ucs 10 gets parentheses.
void put_parenthesized(W& w, const Item& value, const SourceContext& ctx) {
  const W::Mark m = w.mark();
  put_source(w, value, ctx);
  if (w.spaced_since(m)) w.parenthesize(m);
}

void put_enclosed_item(W& w, const Item& item, const SourceContext& ctx) {
  if (item.is(Tag::Function)) return w.put(function_text_with_suffix(item.as_function(), "ᵘ", 1000));
  w.put("⊂");
  put_parenthesized(w, item, ctx);
}

// How the elements of a list are written: by their own texts, marked exact
// once for the whole list, or each in parentheses where it needs them.
enum class Render : uint8_t { Exact, Parenthesized };

// Callers choose Exact for integer-stored values alone, and must add the one ₓ after the closing
// bracket themselves.
void put_rendered(W& w, const Item& e, Render r, const SourceContext& ctx) {
  if (r == Render::Exact) w.put(exact_element_text(e, ctx));
  else put_parenthesized(w, e, ctx);
}

// The same array without its keys (names and renderer stay).
Item value_without_keys(const Item& value) {
  if (!value_has_axis_keys(value)) return value;
  const Array& a = value.as_array();
  Shape s = array_shape_clone(a.shape);
  s.axis_info.edit().keys.clear();
  return array_item_with_shape(shape_normalize(std::move(s)), a.storage());
}

// The elements, each by put_one(w, element) with its key label, joined by blanks.
template <class PutOne>
void put_elements(W& w, const Item& value, PutOne&& put_one, Elision el) {
  const AxisKeys* k = axis_keys_of(value, 0);
  bool first = true;
  walk_run(value_count(value), el, [&](std::optional<uint64_t> pos) {
    if (!first) w.put(" ");
    first = false;
    if (!pos) return w.put(kEllipsis);
    // An element past the stored keys, or whose key is null, is written without a label.
    if (k && *pos < k->size() && k->keys[*pos]) {
      w.put(quoted_literal_text(k->keys[*pos]->text));
      w.put(":");
    }
    put_one(w, value_ravel_item(value, size_t(*pos)));
  });
}

void put_rendered_elements(W& w, const Item& value, Render r, const SourceContext& ctx, Elision el) {
  put_elements(w, value, [&](W& out, const Item& e) { put_rendered(out, e, r, ctx); }, el);
}

void put_literal_vector(W& w, const Item& array, Render r, const SourceContext& ctx, Elision el);

void put_cell(W& w, const Item& cell, Render r, const SourceContext& ctx, Elision el) {
  size_t rank = value_rank(cell);
  // Texts and keyed cells have forms of their own and fall to the last line. Other vectors are
  // written bare, since put_literal_vector sets the brackets and separators around them.
  if (rank == 1 && !value_has_axis_keys(cell) && !text_as_quoted_literal(cell)) {
    uint64_t n = value_count(cell);
    // Bare, a single element would read as the element itself; the brackets show the vector.
    if (n == 1) {
      w.put("[");
      put_rendered(w, value_ravel_item(cell, 0), r, ctx);
      w.put("]");
      return;
    }
    bool first = true;
    walk_run(n, el, [&](std::optional<uint64_t> p) {
      if (!first) w.put(" ");
      first = false;
      if (p) put_rendered(w, value_ravel_item(cell, size_t(*p)), r, ctx);
      else w.put(kEllipsis);
    });
    return;
  }
  if (rank >= 2 && !value_has_axis_keys(cell)) return put_literal_vector(w, cell, r, ctx, el);
  put_rendered(w, cell, r, ctx);
}

// An array by its major cells: "[" cells joined by " ⋄ " "]".
void put_literal_vector(W& w, const Item& array, Render r, const SourceContext& ctx, Elision el) {
  size_t rank = value_rank(array);
  if (rank == 0) return w.put(layout_fallback(array, ctx));
  KindResult<CellView> view = value_frame_count(array, rank - 1);
  if (!view) return w.put(layout_fallback(array, ctx));
  // The cells first: if one cannot be had, the array is written another way.
  std::vector<std::optional<Item>> cells;
  // walk_run has no early end, so after a failure the remaining entries are passed over. Nothing
  // of this array is in w yet, which lets the fallback replace it whole.
  bool failed = false;
  walk_run(view->frame_count, el, [&](std::optional<uint64_t> p) {
    if (failed) return;
    if (!p) {
      // An empty slot stands for the left-out middle.
      cells.emplace_back();
      return;
    }
    KindResult<Item> cell = item_in_array_at(*view, *p);
    if (!cell) failed = true;
    else cells.emplace_back(std::move(*cell));
  });
  if (failed) return w.put(layout_fallback(array, ctx));
  w.put("[");
  for (size_t i = 0; i < cells.size(); i++) {
    display_poll();
    if (i) w.put(" ⋄ ");
    if (cells[i]) put_cell(w, *cells[i], r, ctx, el);
    else w.put(kEllipsis);
  }
  // An integer-stored 1 by 3 array gives [1 2 3 ⋄], then ₓ from put_array; without the ⋄ it would
  // look like a vector of three.
  w.put(cells.size() == 1 ? " ⋄]" : "]");
}

// With limit 1000, keep 3 and no column budget, 1001 items keep 3 at each end and 1000 items are
// written whole. With a budget of 10, a vector of 50 keeps 10 at each end, while one of 20 is
// still whole, because elides wants more than twice the budget.
Elision vector_elision(uint64_t n, const SourceContext& ctx) {
  bool over = n > ctx.limit;
  if (!over && ctx.column_budget == std::numeric_limits<uint64_t>::max()) return Elision{};
  return Elision{true, over ? std::min(ctx.keep, ctx.column_budget) : ctx.column_budget};
}

// Every element a vector with elements, no axis name, and not a text.
bool is_vector_of_rows(const Item& v) {
  uint64_t n = value_count(v);
  // A single row would leave no ⋄ between the parentheses to show them as a list.
  if (n < 2 || axis_keys_of(v, 0)) return false;
  for (uint64_t i = 0; i < n; i++) {
    display_poll();
    Item e = value_ravel_item(v, size_t(i));
    if (value_rank(e) != 1 || value_count(e) == 0 || has_names(e) || value_as_text(e)) return false;
  }
  return true;
}

void put_vector(W& w, const Item& vector, const SourceContext& ctx, Elision el) {
  uint64_t n = value_count(vector);
  // put_array sends arrays to put_empty_array only when they have no keys, so an empty keyed
  // vector can arrive here.
  if (n == 0 && axis_keys_of(vector, 0)) return w.put("⍬:⍬");
  if (is_vector_of_rows(vector)) {
    // One ₓ after the parenthesis speaks for every row, so a single row that isn't integer-stored
    // turns it off for all. The rows (1 2) and (3 4), both integer-stored, give (1 2 ⋄ 3 4)ₓ. Rows
    // that el leaves out are checked too.
    bool exact = true;
    for (uint64_t i = 0; i < n && exact; i++) {
      display_poll();
      Item e = value_ravel_item(vector, size_t(i));
      exact = value_is_integer_stored(e);
    }
    const Render r = exact ? Render::Exact : Render::Parenthesized;
    w.put("(");
    bool first = true;
    walk_run(n, el, [&](std::optional<uint64_t> p) {
      if (!first) w.put(" ⋄ ");
      first = false;
      if (!p) return w.put(kEllipsis);
      Item row = value_ravel_item(vector, size_t(*p));
      // Each row is cut by its own length; el cuts the run of rows.
      put_rendered_elements(w, row, r, ctx, vector_elision(value_count(row), ctx));
    });
    w.put(exact ? ")ₓ" : ")");
    return;
  }
  w.put("[");
  put_rendered_elements(w, vector, Render::Parenthesized, ctx, el);
  w.put("]");
}

// With no elements to write, the fill item carries the type. Vectors of the common types have
// short forms; the rest become the lengths, ⍴ and the fill, so a 0 by 3 array whose fill is a
// blank character gives 0 3⍴' '.
void put_empty_array(W& w, const Item& array, const SourceContext& ctx) {
  Item f = fill_item(array);
  if (value_rank(array) == 1) {
    switch (f.tag()) {
      case Tag::Integer:
      case Tag::Rational: return w.put("⍬ₓ");
      case Tag::Boolean: return w.put("0⍴$f");
      case Tag::Float:
      case Tag::Complex: return w.put("⍬");
      case Tag::Char: return w.put("\"\"");
      default: break;
    }
  }
  std::string dims;
  for (uint64_t d : value_dims(array)) {
    if (!dims.empty()) dims += ' ';
    dims += std::to_string(d);
  }
  w.put(dims);
  w.put("⍴");
  if (f.is(Tag::Array)) put_enclosed_item(w, f, ctx);
  else put_source(w, f, ctx);
}

void put_keyed_array(W& w, const Item& array, const SourceContext& ctx) {
  // The same rule as list_elision for arrays that aren't vectors, so the labels leave out the same
  // positions as the cells written after them. Keys "a" and "b" on the rows of a 2 by 3 array give
  // ["a" "b";0 1 2]: before the array itself.
  Elision el{value_count(array) > ctx.limit, ctx.keep};
  w.put("[" + join_lines(axis_keys_text(array, el), ";") + "]:");
  put_source(w, value_without_keys(array), ctx);
}

// "[" "row":2 3 "]⍴" and the array without its names.
void put_named_axes(W& w, const Item& value, const SourceContext& ctx) {
  const Array& a = value.as_array();
  const AxisInfo& info = *a.axis_info();
  std::string out = "[";
  for (size_t axis = 0; axis < a.rank(); ++axis) {
    if (axis) out += ' ';
    // The list of names may be shorter than the rank; an axis without a name shows its length
    // alone.
    if (axis < info.names.size() && info.names[axis]) out += quoted_literal_text(info.names[axis]->text) + ":";
    out += std::to_string(a.dims()[axis]);
  }
  out += "]⍴";
  w.put(out);
  Shape s = array_shape_clone(a.shape);
  // The names must be gone before the value goes back to put_source, or put_array would find them
  // again and recurse without end. Keys stay and are written on that second pass.
  s.axis_info.edit().names.clear();
  put_source(w, array_item_with_shape(shape_normalize(std::move(s)), a.storage()), ctx);
}

// ",•ucs" and every code point: a text holding controls other than line feeds.
std::optional<std::string> control_text_source(const Item& value) {
  std::optional<Text> t = value_as_text(value);
  if (!t) return std::nullopt;
  std::string out = ",•ucs";
  const std::string& s = (*t)->text;
  // The letter a followed by code 7 gives ,•ucs 97 7. No elision applies here: each code point is
  // written.
  utf8_for_each(s, [&](char32_t c) {
    display_poll();
    out += ' ';
    out += std::to_string(uint32_t(c));
  });
  return out;
}

// A vector hides under the column budget as well as the limit; other arrays
// only under the limit.
Elision list_elision(const Array& a, const SourceContext& ctx) {
  uint64_t n = a.count();
  if (a.rank() == 1) return vector_elision(n, ctx);
  return Elision{n > ctx.limit, ctx.keep};
}

std::string function_source(const FunctionValue& f) {
  uint64_t budget = RENDER_BUDGET;
  std::string text = function_to_source(f, budget);
  // Tested before the blank, so a text in ⟨⟩ gets no parentheses as well.
  if (f.kind == FunctionKind::System && !names_system_function(text)) return "⟨" + text + "⟩";
  if (text.find(' ') != std::string::npos) return "(" + text + ")";
  return text;
}

std::string operator_source(const OperatorValue& o) {
  std::string text = fmt_operator_value(o);
  if (text.find(' ') != std::string::npos) return "(" + text + ")";
  return text;
}

// The order of the tests matters. Names come off first, texts are tried before the empty and list
// forms, and the rank-1 branch returns before the keyed test, so put_keyed_array sees only rank 2
// and above; keyed vectors label their elements in put_elements.
void put_array(W& w, const Item& value, const SourceContext& ctx) {
  const Array& a = value.as_array();
  const bool keyed = value_has_axis_keys(value);
  if (has_names(value)) return put_named_axes(w, value, ctx);
  // An empty vector counts as a text only when its fill is a character; other empty vectors
  // without keys go on to put_empty_array.
  if (a.rank() == 1 && (a.count() > 0 || fill_item(value).is(Tag::Char))) {
    if (std::optional<std::string> q = text_as_quoted_literal(value)) return w.put(*q);
    if (std::optional<std::string> u = control_text_source(value)) return w.put(*u);
  }
  if (a.count() == 0 && !keyed) return put_empty_array(w, value, ctx);
  if (a.rank() == 0) return put_enclosed_item(w, item_at(a.store(), 0), ctx);
  Elision el = list_elision(a, ctx);
  if (a.rank() == 1) {
    if (!value_is_integer_stored(value)) return put_vector(w, value, ctx, el);
    w.put("[");
    put_rendered_elements(w, value, Render::Exact, ctx, el);
    w.put("]ₓ");
    return;
  }
  if (keyed) return put_keyed_array(w, value, ctx);
  if (!value_is_integer_stored(value)) return put_literal_vector(w, value, Render::Parenthesized, ctx, el);
  put_literal_vector(w, value, Render::Exact, ctx, el);
  w.put("ₓ");
}

void put_source(W& w, const Item& value, const SourceContext& ctx) {
  switch (value.tag()) {
    case Tag::Char: return w.put(character_source(value.as_char()));
    case Tag::Function: return w.put(function_source(value.as_function()));
    case Tag::Operator: return w.put(operator_source(value.as_operator()));
    // put_array comes back here for nested items, so the recursion goes as deep as the value does;
    // the guard stands at each array level.
    case Tag::Array: return with_stack_guard([&] { put_array(w, value, ctx); });
    case Tag::None: return;
    default: return w.put(number_to_source(ctx, value));
  }
}

}  // namespace

std::string value_to_source(const Item& value, const SourceContext& ctx) {
  W w;
  put_source(w, value, ctx);
  return std::move(w).take();
}

std::optional<std::string> value_to_source_within(const Item& value, const SourceContext& ctx, uint64_t max_chars) {
  const ShownSettings shown{ctx.limit, ctx.keep, ctx.column_budget, ctx.prec};
  // The count is a lower bound: above max_chars it settles the answer before any text is made, but
  // below it settles nothing, so the writer gets the limit too.
  if (shown_characters_at_least(value, shown, max_chars) > max_chars) return std::nullopt;
  // SourceTooLong alone becomes none here; a DisplayStopped thrown by a poll travels on to
  // polled_display.
  try {
    W w(max_chars);
    put_source(w, value, ctx);
    return std::move(w).take();
  } catch (const SourceTooLong&) {
    return std::nullopt;
  }
}

std::string number_to_source(const SourceContext& ctx, const Item& number) {
  // The test also keeps the cast in range: prec may be as large as UNBOUNDED, which unsigned need
  // not hold.
  if (ctx.prec <= 16) return number_text(number_round_digits(number, unsigned(ctx.prec)));
  return number_text(number);
}

// The context's prec isn't applied: these elements are written with their digits uncut.
std::string exact_element_text(const Item& number, const SourceContext&) {
  std::string s;
  write_number_text(number, NumberSink{s, true});
  return s;
}

bool is_control_code(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string character_source(char32_t c) {
  // Line feed counts as a control here, so alone it is written •ucs 10, while
  // text_as_quoted_literal lets it stand inside a text.
  if (is_control_code(c)) return "•ucs " + std::to_string(uint32_t(c));
  if (c == U'\'') return "'''";
  std::string s = "'";
  append_utf8(s, c);
  return s + "'";
}

std::optional<std::string> text_as_quoted_literal(const Item& value) {
  if (!value.is(Tag::Char) && !(value.is(Tag::Array) && value.as_array().rank() == 1)) return std::nullopt;
  std::optional<Text> t = value_as_text(value);
  if (!t) return std::nullopt;
  // Every control character is one byte in UTF-8; U+0080..U+009F are C2 80..C2 9F.
  const std::string& s = (*t)->text;
  for (size_t i = 0; i < s.size(); i++) {
    display_poll();
    unsigned char b = (unsigned char)s[i];
    // A UTF-8 byte below 0x80 is a whole character, so testing single bytes can't hit the middle
    // of another one. For the two-byte controls, C2 85 is refused while C2 A9, the sign ©, passes.
    if ((b < 0x20 && b != '\n') || b == 0x7F) return std::nullopt;
    if (b == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] <= 0x9F) return std::nullopt;
  }
  return quoted_literal_text(s);
}

std::string function_text_with_suffix(const FunctionValue& f, std::string_view suffix, unsigned depth_budget) {
  uint64_t budget = depth_budget;
  std::string text = function_to_source(f, budget);
  // ₓ and ∞ take several bytes each, so they are compared as endings and not through back().
  auto ends_with_number = [&] {
    return (!text.empty() && text.back() >= '0' && text.back() <= '9') || text.ends_with("ₓ") || text.ends_with("∞");
  };
  if (text.find(' ') != std::string::npos || ends_with_number()) text = "(" + text + ")";
  return text + std::string(suffix);
}

std::string source_parenthesized(const Item& value, const SourceContext& ctx) {
  W w;
  put_parenthesized(w, value, ctx);
  return std::move(w).take();
}

// One entry for each axis, in axis order. A position without a key shows its number: keys "a",
// none, "c" give "a" 1 "c". An axis of 5 cut with keep 1 gives 0 … 4, and with keep 0 the lone
// label […].
std::vector<std::string> axis_keys_text(const Item& array, Elision el) {
  std::vector<std::string> out;
  std::span<const uint64_t> dims = value_dims(array);
  for (size_t axis = 0; axis < dims.size(); axis++) {
    const AxisKeys* k = axis_keys_of(array, axis);
    std::vector<std::string> labels;
    walk_run(dims[axis], el, [&](std::optional<uint64_t> p) {
      if (!p) labels.emplace_back(kEllipsis);
      else if (k && *p < k->size() && k->keys[*p]) labels.push_back(quoted_literal_text(k->keys[*p]->text));
      else labels.push_back(std::to_string(*p));
    });
    if (labels.empty()) out.emplace_back("⍬");
    else if (labels.size() == 1) out.push_back("[" + labels[0] + "]");
    else out.push_back(join_lines(labels, " "));
  }
  return out;
}

bool value_has_axis_keys(const Item& value) {
  if (!value.is(Tag::Array)) return false;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info) return false;
  for (const Ref<AxisKeys>& k : info->keys)
    if (k) return true;
  return false;
}

bool value_holds_function(const Item& value) {
  switch (value.tag()) {
    case Tag::Function:
    case Tag::Operator: return true;
    case Tag::Array: {
      const Storage& s = value.as_array().store();
      // Storage that isn't mixed answers at once, without a walk over its elements.
      if (!s.is_mixed()) return false;
      return with_stack_guard([&] {
        // An empty array has just its fill to tell what it would hold.
        if (s.size() == 0) return value_holds_function(fill_item(value));
        for (const Item& it : s.items()) {
          display_poll();
          if (value_holds_function(it)) return true;
        }
        return false;
      });
    }
    default: return false;
  }
}

}  // namespace kavrel
