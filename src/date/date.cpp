/*
 * Turns calendar texts or records into seconds since the Unix epoch, and such seconds back into
 * texts or records. system_date parses its options, then sends the argument to one of three
 * readers, for records, character vectors or general texts; they build UtcDateParts and end in
 * moments_item, which gives the result its shape. system_date_inverse splits the numbers into
 * instants, finds an offset for each of them, and then writes either pattern texts or ten integer
 * columns. Both resolve the zone before touching the data, and the loops over dates poll for
 * interrupts, so a call can stop partway with an error.
 */
#include "date/date.hpp"

#include <date/date.h>

#include <cmath>
#include <ctime>

#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "date/patterns.hpp"
#include "handler/options.hpp"
#include "keyed/field_columns.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

constexpr std::string_view DATE_OPTIONS[] = {"pattern", "zone"};
constexpr std::string_view DATE_INVERSE_OPTIONS[] = {"pattern", "zone", "locale"};
constexpr const char* BAD_ZONE = "•date zone must be \"local\" or whole seconds east of UTC, less than a day";
constexpr const char* INVALID_DATE = "invalid date";
constexpr const char* INVALID_PATTERN = "invalid •date⁻¹ pattern";
constexpr int64_t DAY = 86'400;
constexpr int64_t EPOCH_DAY = 719'163;  // 1970-01-01 when 0001-01-01 is day 1
// The loops test a one-based count against this, so an argument of fewer than 1024 dates runs
// through a loop without a poll.
constexpr uint64_t POLL_EVERY = 1024;

Result<std::optional<std::string>> pattern_option(const OptionRecord& options, const CallContext& ctx) {
  const Item* p = options.find("pattern");
  if (!p) return std::nullopt;
  return TRY(expect_text(*p, ctx))->text;
}

// A leap second is carried as nanoseconds past 999,999,999, so the sum runs on into the next
// minute: second 59 with 1,500,000,000 nanoseconds lands 60.5 seconds after the minute began.
double moment_of(const UtcDateParts& p) {
  return double(utc_parts_to_unix_seconds(p)) + double(p.nanosecond) / 1e9;
}

// Empty dims mean a result without axes, and then moments must hold its one value, because the
// first is taken without a test. With axes the buffer is moved into an array of that shape, and a
// failure to build it is reported as a Limit error.
Result<Item> moments_item(const Dims& dims, Buf<double> moments, const CallContext& ctx) {
  if (dims.empty()) return Item::real(moments[0]);
  std::optional<Item> out = array_from_f64s(dims, std::move(moments));
  if (!out) return call_error(ctx, ErrorCode::Limit, INVALID_DATE);
  return std::move(*out);
}

Dims argument_dims(const Item& v) { return v.is(Tag::Array) ? v.as_array().dims() : Dims{}; }

// What counts is a key list on the first axis; keys on a later axis alone do not make a record.
bool is_record(const Item& v) {
  if (!v.is(Tag::Array)) return false;
  const AxisInfo* info = v.as_array().axis_info();
  return v.as_array().rank() >= 1 && info && !info->keys.empty() && info->keys[0];
}

// The patterns' reading of one text; each pattern is compiled once, whichever
// text first needs it.
class TextDates {
 public:
  // The object keeps references to both arguments, so the pattern and the zone must outlive it; a
  // temporary passed here would dangle after the constructor returns.
  TextDates(const std::optional<std::string>& pattern, const DateZone& zone) : pattern_(pattern), zone_(zone) {}

  std::optional<UtcDateParts> read(std::string_view text) {
    const DateTextParser parse = [&](std::string_view t, std::string_view p, const DateZone& z) {
      // The list stays short enough for a linear search: one entry for a given pattern, at most
      // three for the defaults. Its keys are views into pattern_ or the constant default list. A
      // pattern that does not compile is stored as an empty optional, so it is not compiled again
      // and reads no text.
      auto it = std::find_if(compiled_.begin(), compiled_.end(), [&](const auto& e) { return e.first == p; });
      if (it == compiled_.end()) {
        compiled_.emplace_back(p, DatePattern::compile(p, c_date_locale()));
        // emplace_back may move the elements, so the iterator is taken afresh.
        it = compiled_.end() - 1;
      }
      return it->second ? it->second->read(t, z) : std::nullopt;
    };
    return date_from_text(text, pattern_, zone_, parse);
  }

 private:
  const std::optional<std::string>& pattern_;
  const DateZone& zone_;
  std::vector<std::pair<std::string_view, std::optional<DatePattern>>> compiled_;
};

Result<Item> moments_from_texts(const ShapedTexts& texts, const std::optional<std::string>& pattern,
                                const DateZone& zone, const CallContext& ctx) {
  TextDates dates(pattern, zone);
  Buf<double> moments(texts.texts.size());
  uint64_t n = 0;
  for (const Text& t : texts.texts) {
    if (++n % POLL_EVERY == 0) TRY(ctx.session.control.check_interrupt(ctx.span));
    std::optional<UtcDateParts> d = dates.read(t->text);
    // One unreadable text fails the whole call; no partial array comes back.
    if (!d) return call_error(ctx, ErrorCode::Domain, INVALID_DATE);
    moments.push_back(moment_of(*d));
  }
  return moments_item(texts.dims, std::move(moments), ctx);
}

// The characters of a character vector.
std::optional<std::u32string_view> char_vector_view(const Item& v) {
  if (!v.is(Tag::Array) || v.as_array().rank() != 1 || v.as_array().store().variant() != StoreVariant::Character)
    return std::nullopt;
  const auto cs = v.as_array().store().elems<char32_t>();
  return std::u32string_view(cs.data(), cs.size());
}

// Without a pattern, texts that are character vectors (one, or the items of
// an array) are read from their characters: the ISO spelling directly, any
// other through the default patterns. None for any other argument.
std::optional<Result<Item>> moments_from_char_vectors(const Item& right, const DateZone& zone,
                                                      const CallContext& ctx) {
  // The views point into the storage of right, so it must stay alive and unchanged until the loop
  // below ends. The outer optional tells whether this path applies and the inner result whether
  // the reading worked: none sends system_date on to the general texts, while an error ends the
  // call.
  std::vector<std::u32string_view> texts;
  if (std::optional<std::u32string_view> one = char_vector_view(right)) {
    texts.push_back(*one);
  } else {
    if (!right.is(Tag::Array) || !right.as_array().store().is_mixed() || right.as_array().count() == 0)
      return std::nullopt;
    texts.reserve(right.as_array().count());
    for (const Item& it : right.as_array().store().items()) {
      std::optional<std::u32string_view> t = char_vector_view(it);
      if (!t) return std::nullopt;
      texts.push_back(*t);
    }
  }
  const std::optional<std::string> no_pattern;
  TextDates dates(no_pattern, zone);
  Buf<double> moments(texts.size());
  uint64_t n = 0;
  for (std::u32string_view t : texts) {
    if (++n % POLL_EVERY == 0)
      if (Result<void> r = ctx.session.control.check_interrupt(ctx.span); !r) return std::unexpected(r.error());
    std::optional<UtcDateParts> d = read_iso_date(t, zone);
    // None from read_iso_date is not yet a bad date: "2024-3-5" misses its fixed shape, but the
    // default pattern %Y-%m-%d takes one-digit numbers and reads it. The UTF-8 copy is made for
    // such texts alone.
    if (!d) d = dates.read(u32_to_utf8(t));
    if (!d) return call_error(ctx, ErrorCode::Domain, INVALID_DATE);
    moments.push_back(moment_of(*d));
  }
  // A lone character vector has an axis of its own, its length, which must not become the shape of
  // the result: one text gives one number. An array of texts keeps its outer shape.
  return moments_item(char_vector_view(right) ? Dims{} : argument_dims(right), std::move(moments), ctx);
}

Result<Item> moments_from_record(const Item& record, const DateZone& zone, const CallContext& ctx) {
  KindResult<FieldColumns> fields = record_field_columns(record);
  if (!fields) return call_error(ctx, fields.error(), "a date record's fields must agree");
  auto columns = record_field_positions(fields->fields, DATE_FIELD_NAMES, 7);
  if (!columns) return unknown_date_field_error(columns.error()->text, ctx);
  // The other six fields have defaults, but date_row_fields takes the year column as given, so its
  // absence is caught here.
  if (!(*columns)[0]) return call_error(ctx, ErrorCode::Domain, "a date record needs a year");
  // The reader takes each field as one vector over the frame.
  std::array<Item, 7> vectors;
  DateColumns reader;
  for (size_t f = 0; f < 7; f++) {
    std::optional<std::vector<Item>>& c = (*columns)[f];
    if (!c) continue;
    // An empty frame has no rows to read: its columns are empty vectors.
    KindResult<Item> v = array_from_items_or_empty(Dims{fields->count}, std::move(*c), Item::integer(0));
    if (!v) return call_error(ctx, v.error(), "a date record's fields must agree");
    // vectors owns the columns and reader points into it, so it is declared outside the loop and
    // must live until the last row is read. Its size is fixed, so the stored pointers stay valid
    // while later columns are filled in.
    vectors[f] = std::move(*v);
    reader.columns[f] = &vectors[f];
  }
  Buf<double> moments(size_t(fields->count));
  for (uint64_t row = 0; row < fields->count; row++) {
    if ((row + 1) % POLL_EVERY == 0) TRY(ctx.session.control.check_interrupt(ctx.span));
    DateFields f = TRY(date_row_fields(reader, row, ctx.span));
    std::optional<UtcDateParts> d = date_from_fields(f, zone);
    if (!d) return call_error(ctx, ErrorCode::Domain, INVALID_DATE);
    moments.push_back(moment_of(*d));
  }
  return moments_item(fields->frame, std::move(moments), ctx);
}

// The zone's name as %Z writes it at one instant.
std::string zone_name_at(const DateZoneChoice& z, int64_t utc_seconds, int32_t offset) {
  switch (z.kind) {
    case DateZoneChoice::Kind::Utc: return "UTC";
    case DateZoneChoice::Kind::Fixed: {
      std::string out;
      // A fixed zone is named by its offset: 19800 gives +05:30. The one step of %:z uses nothing
      // but the offset, so the empty calendar fields are not read.
      DatePattern::compile("%:z", c_date_locale())->write(LocalDate{{}, offset, {}}, out);
      return out;
    }
    case DateZoneChoice::Kind::Local: {
      std::time_t t = std::time_t(utc_seconds);
      std::tm tm{};
      if (!localtime_r(&t, &tm) || !tm.tm_zone) return {};
      return tm.tm_zone;
    }
  }
  return {};
}

// The local day of every instant must lie in the calendar too.
bool local_day_in_calendar(const UtcDateParts& instant, int32_t offset) {
  using namespace date;
  static const int64_t first = sys_days(year::min() / January / 1).time_since_epoch().count();
  static const int64_t last = sys_days(year::max() / December / 31).time_since_epoch().count();
  // elements_dates has checked the UTC day alone, and an offset can still carry 32767-12-31T23:30
  // at +3600 past the last day. Division rounds toward zero, so a negative remainder takes one day
  // off: -1 gives 0 - 1 = -1, the day before the epoch.
  const int64_t local = utc_parts_to_unix_seconds(instant) + offset;
  const int64_t day = local / DAY - (local % DAY < 0 ? 1 : 0);
  return day >= first && day <= last;
}

}  // namespace

Result<DateZoneChoice> date_zone_option(const OptionRecord& options, const CallContext& ctx) {
  const Item* z = options.find("zone");
  if (!z) return DateZoneChoice{};
  if (std::optional<Text> t = value_as_text(*z); t && (*t)->text == "local")
    return DateZoneChoice{DateZoneChoice::Kind::Local, local_date_zone()};
  const double x = TRY(item_as_real(*z, ctx.span));
  // The test is negated so that NaN fails it too; an infinity equals its own trunc but fails the
  // limit. The limit, one second short of a day, also makes the cast to int32_t below exact.
  if (!(std::trunc(x) == x && std::fabs(x) <= 86'399)) return call_error(ctx, ErrorCode::Domain, BAD_ZONE);
  return DateZoneChoice{DateZoneChoice::Kind::Fixed, DateZone::offset(int32_t(x))};
}

std::unexpected<EvalError> unknown_date_field_error(std::string_view key, const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Domain, "unknown date field: " + std::string(key));
}

Result<Item> system_date(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(parse_keyed_options("•date", left, "pattern", DATE_OPTIONS, ctx));
  const DateZoneChoice zone = TRY(date_zone_option(options, ctx));
  const std::optional<std::string> pattern = TRY(pattern_option(options, ctx));
  // A record is read field by field, so the pattern plays no part in this branch.
  if (is_record(right)) return moments_from_record(right, zone.zone, ctx);
  if (!pattern)
    if (std::optional<Result<Item>> moments = moments_from_char_vectors(right, zone.zone, ctx))
      return std::move(*moments);
  std::optional<ShapedTexts> texts = value_as_shaped_texts(right);
  if (!texts) return call_error(ctx, ErrorCode::Domain, "•date reads text or a record of fields");
  return moments_from_texts(*texts, pattern, zone.zone, ctx);
}

Result<Item> system_date_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(parse_keyed_options("•date⁻¹", left, "pattern", DATE_INVERSE_OPTIONS, ctx));
  const DateZoneChoice zone = TRY(date_zone_option(options, ctx));
  const DateLocale* locale = nullptr;
  if (const Item* l = options.find("locale")) {
    locale = find_date_locale(TRY(expect_text(*l, ctx))->text);
    if (!locale) return call_error(ctx, ErrorCode::Domain, "unknown •date⁻¹ locale");
  }
  const std::optional<std::string> pattern = TRY(pattern_option(options, ctx));
  if (!pattern && locale) return call_error(ctx, ErrorCode::Domain, "a •date⁻¹ locale needs a pattern");

  std::vector<UtcDateParts> instants = TRY(elements_dates(right, ctx.span));
  std::vector<int32_t> offsets;
  offsets.reserve(instants.size());
  for (const UtcDateParts& d : instants) {
    if ((offsets.size() + 1) % POLL_EVERY == 0) TRY(ctx.session.control.check_interrupt(ctx.span));
    // A fixed zone, UTC included, has one offset for all instants. The local zone is asked at the
    // instant's own second, because summer time can change the offset within one argument.
    const int32_t off = zone.zone.fixed ? *zone.zone.fixed : zone.zone.local_offset(utc_parts_to_unix_seconds(d));
    if (!local_day_in_calendar(d, off)) return call_error(ctx, ErrorCode::Domain, INVALID_DATE);
    offsets.push_back(off);
  }
  const Dims dims = argument_dims(right);

  if (pattern) {
    std::optional<DatePattern> p = DatePattern::compile(*pattern, locale ? *locale : c_date_locale());
    if (!p) return call_error(ctx, ErrorCode::Domain, INVALID_PATTERN);
    // Outside the local zone the name is the same at all instants, so it is made once; the instant
    // 0 passed here is not used for those kinds. In the local zone the writer below asks again for
    // each date, and only if the pattern writes a name.
    const std::string fixed_name = zone.kind == DateZoneChoice::Kind::Local ? "" : zone_name_at(zone, 0, zone.zone.fixed.value_or(0));
    // The writer is called once a date; an interrupt it meets ends the texts as a failed date would.
    std::optional<EvalError> stopped;
    uint64_t written = 0;
    const DatePatternWriter write = [&](const UtcDateParts& d, int32_t off) -> std::optional<std::string> {
      if (++written % POLL_EVERY == 0)
        if (Result<void> r = ctx.session.control.check_interrupt(ctx.span); !r) {
          stopped = std::move(r.error());
          return std::nullopt;
        }
      std::string name;
      if (p->writes_zone_name())
        name = zone.kind == DateZoneChoice::Kind::Local ? zone_name_at(zone, utc_parts_to_unix_seconds(d), off)
                                                        : fixed_name;
      std::string out;
      p->write(LocalDate{date_fields_at(d, off), off, name}, out);
      return out;
    };
    Result<std::vector<Item>> written_texts = date_texts(instants, offsets, write, ctx.span);
    // This test must come before written_texts is unwrapped. The writer can hand back nothing but
    // a missing text, which date_texts reports as an invalid pattern, so without it an interrupt
    // would surface as that error.
    if (stopped) return std::unexpected(std::move(*stopped));
    std::vector<Item> texts = TRY(std::move(written_texts));
    return call_result(array_with_text_fill(dims, std::move(texts)), ctx, "invalid date text");
  }

  // The columns stand in the order of DATE_FIELD_NAMES, the same order in which date_fields_at
  // returns its ten numbers; index k below ties the two together, so a change to one needs the
  // same change to the other.
  std::vector<std::optional<std::vector<Item>>> columns(DATE_FIELD_NAMES.size(), std::vector<Item>{});
  for (auto& c : columns) c->reserve(instants.size());
  for (size_t i = 0; i < instants.size(); i++) {
    if ((i + 1) % POLL_EVERY == 0) TRY(ctx.session.control.check_interrupt(ctx.span));
    const std::array<int64_t, 10> f = date_fields_at(instants[i], offsets[i]);
    for (size_t k = 0; k < f.size(); k++) (*columns[k]).push_back(Item::integer(f[k]));
  }
  const std::vector<Item> fills(DATE_FIELD_NAMES.size(), Item::integer(0));
  return call_result(keyed_record_from_fields(DATE_FIELD_NAMES, dims, std::move(columns), fills), ctx,
                     "invalid date record");
}

}  // namespace kavrel
