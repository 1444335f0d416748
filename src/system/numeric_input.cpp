/*
 * Turns a text into two parallel vectors, one of validity flags and one of numbers. The text is
 * cut into fields, each field is trimmed and read as a number, and the results are packed as a
 * pair with the flags first. A field that does not read as a number does not fail the call: it
 * gives flag 0 and value 0. Fields are views into the caller's text, so that text must stay alive
 * until the last field is read.
 */
#include "system/numeric_input.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "call/context.hpp"
#include "handler/options.hpp"
#include "number/convert.hpp"
#include "number/text.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

constexpr const char* INVALID_RESULT = "invalid numeric input result";

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  utf8_for_each(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

// Without separators the fields are the runs of non-white-space; with them,
// the text is cut at every separator (an empty text has no fields).
std::vector<std::string_view> split_fields(std::string_view text, const std::optional<std::vector<char32_t>>& cuts) {
  std::vector<std::string_view> fields;
  // Without this check the push after the loop would turn an empty text into one empty field.
  if (cuts && text.empty()) return fields;
  size_t start = 0;
  bool in_field = false;
  for (size_t i = 0; i < text.size();) {
    const DecodedChar d = utf8_decode_valid(text, i);
    const char32_t c = d.c;
    const size_t n = d.length;
    const bool cut = cuts ? std::find(cuts->begin(), cuts->end(), c) != cuts->end() : is_whitespace_char(c);
    if (cuts && cut) {
      // Neighbouring separators give an empty field between them: "1,,2" cut at commas becomes
      // "1", "" and "2".
      fields.push_back(text.substr(start, i - start));
      start = i + n;
    } else if (!cuts && cut && in_field) {
      fields.push_back(text.substr(start, i - start));
      in_field = false;
    } else if (!cuts && !cut && !in_field) {
      start = i;
      in_field = true;
    }
    i += n;
  }
  // With separators the last piece is added even when empty, so "1," gives "1" and "". In
  // white-space mode a field is added here just when the text ends inside a run.
  if (cuts || in_field) fields.push_back(text.substr(start));
  return fields;
}

// Works by whole decoded characters at both ends, since a white-space character may take several
// bytes.
std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const DecodedChar d = utf8_decode_valid(s, 0);
    if (!is_whitespace_char(d.c)) break;
    s.remove_prefix(d.length);
  }
  while (!s.empty()) {
    const size_t at = utf8_previous(s, s.size());
    if (!is_whitespace_char(utf8_decode_valid(s, at).c)) break;
    s.remove_suffix(s.size() - at);
  }
  return s;
}

// A field of digits with at most a sign is a whole number, read as the exact
// integer the value model keeps it as; every other field as the language
// reads a literal.
std::optional<Item> field_number(std::string_view t) {
  // The sign is taken off just for the digit test; the reader still gets the signed text. "-12"
  // leaves "12" and takes the exact path, while "1.5" and a lone "-" go to the literal reader.
  std::string_view digits = t;
  if (digits.starts_with("¯")) digits.remove_prefix(std::string_view("¯").size());
  else if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos)
    return number_from_text(std::string(t) + "ₓ");
  return number_from_text(t);
}

// An infinity or NaN does not count, so such a field alone does not turn its neighbours into
// floats.
bool finite_float(const Item& v) { return v.is(Tag::Float) && std::isfinite(v.as_f64()); }

// Every value as a float, or none when one is not real (a complex number).
std::optional<Buf<double>> values_as_floats(const std::vector<Item>& values) {
  Buf<double> out(values.size());
  for (const Item& v : values) {
    // One complex value rules out a float vector for the whole result; the caller then keeps the
    // items as they were read.
    if (v.is(Tag::Complex)) return std::nullopt;
    out.push_back(real_number_f64(v));
  }
  return out;
}

}  // namespace

Result<Item> system_vfi(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Text text = TRY(expect_text(right, ctx));
  std::optional<std::vector<char32_t>> cuts;
  if (left) cuts = code_points(TRY(expect_text(*left, ctx))->text);
  const std::vector<std::string_view> fields = split_fields(text->text, cuts);

  const uint64_t n = fields.size();
  Buf<int64_t> flags(fields.size());
  std::vector<Item> values;
  values.reserve(fields.size());
  for (std::string_view field : fields) {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    const std::string_view t = trim_white_space(field);
    // An empty field is a valid zero, unlike a failed one. Cut at commas, "1,,x" gives flags 1 1 0
    // and values 1 0 0.
    std::optional<Item> v = t.empty() ? std::optional<Item>(Item::real(0)) : field_number(t);
    flags.push_back(v ? 1 : 0);
    values.push_back(v ? std::move(*v) : Item::real(0));
  }

  // One valid field with a finite float value makes every value a float.
  std::optional<Item> value_vector;
  bool float_field = false;
  // The flag is tested too, so that the zero put in for a failed field cannot decide the type.
  for (size_t i = 0; i < fields.size() && !float_field; ++i) float_field = flags[i] == 1 && finite_float(values[i]);
  if (float_field)
    if (std::optional<Buf<double>> xs = values_as_floats(values)) value_vector = array_from_f64s(Dims{n}, std::move(*xs));
  // The error is a starting value that one of the three branches below replaces.
  KindResult<Item> built = kind_error(ErrorCode::Limit);
  if (value_vector) built = std::move(*value_vector);
  else if (values.empty()) built = array_empty(Dims{0}, Item::real(0), false);
  else built = array_from_items(Dims{n}, std::move(values));
  if (!built) return call_error(ctx, built.error(), INVALID_RESULT);

  KindResult<Item> flag_vector = array_from_i64s(Dims{n}, std::move(flags));
  if (!flag_vector) return call_error(ctx, flag_vector.error(), INVALID_RESULT);
  std::vector<Item> parts;
  parts.push_back(std::move(*flag_vector));
  parts.push_back(std::move(*built));
  KindResult<Item> result = array_from_items(Dims{2}, std::move(parts));
  if (!result) return call_error(ctx, result.error(), INVALID_RESULT);
  return std::move(*result);
}

}  // namespace kavrel
