/*
 * Reads and writes dates by strftime-like patterns. DatePattern::compile flattens a pattern, with
 * locale formats expanded in place, into a list of steps, which write and read both walk from
 * front to back. Reading moves a Cursor over the text and fills a Reading, whose fields are range
 * checked, settled into one day by resolve_date and placed in a zone by date_from_fields. Beside
 * this, read_iso takes the fixed ISO spellings straight from the characters, narrow or char32_t,
 * without compiling anything, and has to give the same dates as the default patterns.
 */
#include "date/patterns.hpp"

#include <date/date.h>
#include <date/iso_week.h>

#include <algorithm>

#include "handler/options.hpp"

namespace kavrel {

namespace {

struct DateLocaleName {
  std::string_view name;
  uint16_t index;
};

#include "date/locale_table.inc"

constexpr int MAX_NESTING = 4;  // %c inside a locale's format inside the pattern, and no deeper

constexpr std::string_view FORMAT_D = "%m/%d/%y";
constexpr std::string_view FORMAT_F = "%Y-%m-%d";
constexpr std::string_view FORMAT_T = "%H:%M:%S";
constexpr std::string_view FORMAT_R = "%H:%M";
constexpr std::string_view FORMAT_AMPM = "%I:%M:%S %p";
constexpr std::string_view FORMAT_RFC3339 = "%Y-%m-%dT%H:%M:%S%.f%:z";

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// The conversions that write or read one number, and the digits each reads.
uint8_t number_digits(char c) {
  // A nonzero count also marks a step as a number, which compile uses to find a year that runs
  // into one. These are upper limits: a reader accepts fewer digits.
  switch (c) {
    case 'Y': case 'G': return 9;
    case 'j': return 3;
    case 'u': case 'w': return 1;
    case 'C': case 'd': case 'e': case 'g': case 'H': case 'I': case 'k': case 'l': case 'm': case 'M': case 'S':
    case 'U': case 'V': case 'W': case 'y':
      return 2;
    default: return 0;
  }
}

constexpr std::string_view SIMPLE = "aAbBCdeGgHIjklmMnpPSUuVwWyYzZtf%:.";

std::string_view expansion(char c, const DateLocale& locale) {
  switch (c) {
    case 'c': return locale.d_t_fmt;
    case 'x': return locale.d_fmt;
    case 'X': return locale.t_fmt;
    // A locale may leave its 12-hour format empty; the fallback keeps %r from being taken for an
    // unknown conversion.
    case 'r': return locale.t_fmt_ampm.empty() ? FORMAT_AMPM : locale.t_fmt_ampm;
    case 'D': return FORMAT_D;
    case 'F': return FORMAT_F;
    case 'T': return FORMAT_T;
    case 'R': return FORMAT_R;
    case '+': return FORMAT_RFC3339;
    default: return {};
  }
}

bool compile_into(std::string_view p, const DateLocale& locale, int depth, std::vector<DatePattern::Step>& steps) {
  // A locale format can itself contain %c or %x, so a format that names itself would recurse
  // without end; the depth limit turns that into a failed compile.
  if (depth > MAX_NESTING) return false;
  auto literal = [&](std::string_view s) {
    // Conversion 0 marks literal text. Neighbouring literals are joined into one step, even across
    // an expansion, so "%%" inside plain text adds no step of its own.
    if (steps.empty() || steps.back().conversion != 0) steps.emplace_back();
    steps.back().text.append(s);
  };
  for (size_t i = 0; i < p.size();) {
    if (p[i] != '%') {
      size_t j = p.find('%', i);
      if (j == std::string_view::npos) j = p.size();
      literal(p.substr(i, j - i));
      i = j;
      continue;
    }
    DatePattern::Step step;
    ++i;
    while (i < p.size() && (p[i] == '-' || p[i] == '_' || p[i] == '0')) step.flag = p[i++];
    // The modifier E is accepted and dropped, while O is remembered and picks the alternative
    // month names when writing.
    if (i < p.size() && (p[i] == 'E' || p[i] == 'O')) step.alternative = p[i++] == 'O';
    if (i >= p.size()) return false;
    char c = p[i++];
    if (c == ':' || c == '.') {
      if (i >= p.size() || p[i] != (c == ':' ? 'z' : 'f')) return false;
      ++i;
    }
    if (c == 'h') c = 'b';
    // The three locale formats count as expansions even when empty and then add nothing; for other
    // letters an empty result means an ordinary conversion. Flags before an expanded conversion
    // are dropped, since the recursive call parses its own.
    if (std::string_view sub = expansion(c, locale); !sub.empty() || c == 'c' || c == 'x' || c == 'X') {
      if (!compile_into(sub, locale, depth + 1, steps)) return false;
      continue;
    }
    if (SIMPLE.find(c) == std::string_view::npos) return false;
    if (c == 'n' || c == 't' || c == '%') {
      literal(c == 'n' ? "\n" : c == 't' ? "\t" : "%");
      continue;
    }
    step.conversion = c;
    step.digits = number_digits(c);
    if (c == 'p' || c == 'P') {
      // Both words travel in one string with a NUL between them, which word() splits again. %P
      // lower-cases them here, once for each compile.
      std::string am(locale.am_pm[0]), pm(locale.am_pm[1]);
      if (c == 'P') am = lower_case_text(am), pm = lower_case_text(pm);
      step.text = am + '\0' + pm;
    }
    steps.push_back(std::move(step));
  }
  return true;
}

// ---- Writing ----

void put_number(std::string& out, int64_t v, int width, char pad, char flag) {
  // The flag overrides the conversion's own padding, and pad 0 means none: 7 in width 2 gives "07"
  // by default for %d, "7" with '-' and " 7" with '_'.
  if (flag == '-') pad = 0;
  else if (flag == '_') pad = ' ';
  else if (flag == '0') pad = '0';
  char digits[24];
  int n = 0;
  // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest int64_t,
  // whose negation would overflow.
  uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) out += '-';
  if (pad)
    for (int k = n; k < width; k++) out += pad;
  while (n) out += digits[--n];
}

// The result lies in 0 to b - 1 for positive b: -1 by 100 gives 99, and floor_div gives -1, so %y
// and %C split years before zero consistently.
int64_t floor_mod(int64_t a, int64_t b) { return ((a % b) + b) % b; }
int64_t floor_div(int64_t a, int64_t b) { return (a - floor_mod(a, b)) / b; }

void put_offset(std::string& out, int32_t offset, bool colon) {
  out += offset < 0 ? '-' : '+';
  // The sign is written first and the magnitude divided afterwards, so -19800 gives 330 minutes
  // and "-0530". Seconds within the minute are not written.
  const int64_t minutes = (offset < 0 ? -int64_t(offset) : int64_t(offset)) / 60;
  put_number(out, minutes / 60, 2, '0', 0);
  if (colon) out += ':';
  put_number(out, minutes % 60, 2, '0', 0);
}

std::string_view word(const std::string& joined, bool second) {
  const size_t nul = joined.find('\0');
  return second ? std::string_view(joined).substr(nul + 1) : std::string_view(joined).substr(0, nul);
}

// ---- Reading ----

// What a text gave, field by field.
struct Reading {
  std::optional<int64_t> year, century, year2, month, day, ordinal, iso_year, iso_year2, iso_week, weekday;
  std::optional<int64_t> hour, hour12, minute, second, nanosecond, offset;
  bool pm = false;
};

class Cursor {
 public:
  explicit Cursor(std::string_view t) : t_(t) {}
  bool done() const { return i_ == t_.size(); }
  void skip_spaces() {
    while (i_ < t_.size() && is_space(t_[i_])) ++i_;
  }
  bool take(char c) {
    if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
    return false;
  }
  // Leading spaces are skipped, so space-padded numbers such as those of %e read back. With no
  // digit the cursor returns to just after the spaces, giving back a sign it had taken.
  std::optional<int64_t> number(int max_digits, bool sign) {
    skip_spaces();
    bool negative = false;
    size_t start = i_;
    if (sign && i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) negative = t_[i_++] == '-';
    int64_t v = 0;
    int n = 0;
    while (n < max_digits && i_ < t_.size() && is_digit(t_[i_])) v = v * 10 + (t_[i_++] - '0'), ++n;
    if (n == 0) {
      i_ = start;
      return std::nullopt;
    }
    return negative ? -v : v;
  }
  // The fraction's digits as nanoseconds; digits past the ninth are read and dropped.
  std::optional<int64_t> fraction() {
    int64_t v = 0;
    int n = 0;
    while (i_ < t_.size() && is_digit(t_[i_])) {
      // Nine digits bound the value below 10^9, so a longer fraction cannot overflow; ".5" is
      // scaled up to 500,000,000.
      if (n < 9) v = v * 10 + (t_[i_] - '0'), ++n;
      ++i_;
    }
    if (n == 0) return std::nullopt;
    for (; n < 9; n++) v *= 10;
    return v;
  }
  bool at_fraction() const { return i_ + 1 < t_.size() && t_[i_] == '.' && is_digit(t_[i_ + 1]); }
  // The index of the longest of the words that the text goes on with, in any case.
  template <size_t N>
  std::optional<size_t> one_of(const std::array<std::string_view, N>& a, const std::array<std::string_view, N>& b) {
    std::optional<size_t> best;
    size_t best_len = 0;
    for (const auto* words : {&a, &b})
      for (size_t k = 0; k < N; k++) {
        std::string_view w = (*words)[k];
        // The longest match wins, so "Monday" is not read as "Mon" with "day" left over. Empty
        // words are passed over, as they would match anywhere, and between equal lengths the first
        // found stays.
        if (w.empty() || w.size() <= best_len || !starts_with_folded(w)) continue;
        best = k, best_len = w.size();
      }
    if (best) i_ += best_len;
    return best;
  }
  bool starts_with_folded(std::string_view w) const {
    if (t_.size() - i_ < w.size()) return false;
    for (size_t k = 0; k < w.size(); k++)
      if (ascii_lower(t_[i_ + k]) != ascii_lower(w[k])) return false;
    return true;
  }
  bool letters() {
    size_t start = i_;
    while (i_ < t_.size() && ((t_[i_] | 0x20) >= 'a' && (t_[i_] | 0x20) <= 'z')) ++i_;
    return i_ > start;
  }
  std::optional<int64_t> offset() {
    if (take('Z') || take('z')) return 0;
    if (i_ >= t_.size() || (t_[i_] != '+' && t_[i_] != '-')) return std::nullopt;
    const bool negative = t_[i_++] == '-';
    std::optional<int64_t> h = digits_exactly(2);
    if (!h || *h > 23) return std::nullopt;
    int64_t m = 0;
    // The minutes are optional: "+05", "+0530" and "+05:30" all read. A colon without two digits
    // after it is put back, so that a following literal can still take it.
    const size_t before = i_;
    const bool colon = take(':');
    if (std::optional<int64_t> mm = digits_exactly(2)) m = *mm;
    else if (colon) i_ = before;
    if (m > 59) return std::nullopt;
    const int64_t s = *h * 3600 + m * 60;
    return negative ? -s : s;
  }

 private:
  std::optional<int64_t> digits_exactly(int n) {
    if (t_.size() - i_ < size_t(n)) return std::nullopt;
    int64_t v = 0;
    for (int k = 0; k < n; k++) {
      if (!is_digit(t_[i_ + k])) return std::nullopt;
      v = v * 10 + (t_[i_ + k] - '0');
    }
    i_ += size_t(n);
    return v;
  }

  std::string_view t_;
  size_t i_ = 0;
};

bool in_range(const std::optional<int64_t>& v, int64_t lo, int64_t hi) { return !v || (*v >= lo && *v <= hi); }

// A two-digit year: 69 to 99 in the 1900s, the rest in the 2000s (POSIX).
int64_t full_year(int64_t two_digits) { return two_digits + (two_digits >= 69 ? 1900 : 2000); }

bool year_in_calendar(int64_t y) { return y >= int(date::year::min()) && y <= int(date::year::max()); }

// The date the fields name, each other field given agreeing with it.
std::optional<date::sys_days> resolve_date(const Reading& r) {
  using namespace date;
  std::optional<int64_t> y = r.year;
  // A full year takes precedence. A century without a two-digit year names its first year, 20
  // giving 2000; a two-digit year alone goes through full_year.
  if (!y && r.century) y = *r.century * 100 + r.year2.value_or(0);
  if (!y && r.year2) y = full_year(*r.year2);
  std::optional<int64_t> iso_y = r.iso_year;
  if (!iso_y && r.iso_year2) iso_y = full_year(*r.iso_year2);
  if ((y && !year_in_calendar(*y)) || (iso_y && !year_in_calendar(*iso_y))) return std::nullopt;
  std::optional<sys_days> day;
  if (y && r.month && r.day) {
    year_month_day ymd{year(int(*y)), month(unsigned(*r.month)), date::day(unsigned(*r.day))};
    if (!ymd.ok()) return std::nullopt;
    day = sys_days(ymd);
  } else if (y && r.ordinal) {
    // Day 366 of a common year rolls over into the next January, so the year is compared
    // afterwards to reject it.
    day = sys_days(year(int(*y)) / January / 1) + days(*r.ordinal - 1);
    if (year_month_day(*day).year() != year(int(*y))) return std::nullopt;
  } else if (iso_y && r.iso_week && r.weekday) {
    iso_week::year_weeknum_weekday w{iso_week::year(int(*iso_y)), iso_week::weeknum(unsigned(*r.iso_week)),
                                     iso_week::weekday(unsigned(*r.weekday))};
    if (!w.ok()) return std::nullopt;
    day = sys_days(w);
  } else {
    return std::nullopt;
  }
  // The day found above is taken apart again and compared with the other fields given, so a text
  // that contradicts itself fails: 2024-03-05 is a Tuesday, and "Mon 2024-03-05" gives no date.
  const year_month_day ymd{*day};
  if (y && ymd.year() != year(int(*y))) return std::nullopt;
  if (r.month && unsigned(ymd.month()) != *r.month) return std::nullopt;
  if (r.day && unsigned(ymd.day()) != *r.day) return std::nullopt;
  if (r.ordinal && (*day - sys_days(ymd.year() / January / 1)).count() + 1 != *r.ordinal) return std::nullopt;
  if (r.weekday && weekday(*day).iso_encoding() != *r.weekday) return std::nullopt;
  if (r.iso_week || iso_y) {
    const iso_week::year_weeknum_weekday w{*day};
    if (r.iso_week && unsigned(w.weeknum()) != *r.iso_week) return std::nullopt;
    if (iso_y && int(w.year()) != *iso_y) return std::nullopt;
  }
  return day;
}

template <class C>
bool digit_at(std::basic_string_view<C> t, size_t i) {
  return t[i] >= C('0') && t[i] <= C('9');
}

template <class C>
int64_t two_digits(std::basic_string_view<C> t, size_t i) {
  return int64_t(t[i] - C('0')) * 10 + int64_t(t[i + 1] - C('0'));
}

template <class C>
bool shaped(std::basic_string_view<C> t, std::string_view shape) {
  // A 9 in the shape stands for a digit and other characters for themselves. No length is tested
  // here, so t must be at least as long as the shape.
  for (size_t i = 0; i < shape.size(); i++)
    if (shape[i] == '9' ? !digit_at(t, i) : t[i] != C(shape[i])) return false;
  return true;
}

// What the patterns' reading does with these texts: %Y then "-%m-%d", each
// number its digits; %H:%M:%S with 60 the leap second; %.f keeping nine
// digits of the fraction; %:z as Z, z or a sign, two digits of hours, and
// two of minutes after an optional colon.
template <class C>
std::optional<UtcDateParts> read_iso(std::basic_string_view<C> t, const DateZone& zone) {
  if (t.size() < 10 || !shaped(t, "9999-99-99")) return std::nullopt;
  const int64_t year = int64_t(t[0] - C('0')) * 1000 + int64_t(t[1] - C('0')) * 100 + two_digits(t, 2);
  DateFields fields{year, two_digits(t, 5), two_digits(t, 8), 0, 0, 0, 0};
  // The pattern path makes the same checks; a day such as February 30 passes here and is refused
  // by date_from_fields.
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31) return std::nullopt;
  // The date alone: the third pattern, midnight in the zone.
  if (t.size() == 10) return date_from_fields(fields, zone);
  if (t.size() < 19 || !shaped(t.substr(10), "T99:99:99")) return std::nullopt;
  fields[3] = two_digits(t, 11), fields[4] = two_digits(t, 14), fields[5] = two_digits(t, 17);
  if (fields[3] > 23 || fields[4] > 59 || fields[5] > 60) return std::nullopt;
  size_t i = 19;
  if (i + 1 < t.size() && t[i] == C('.') && digit_at(t, i + 1)) {
    int64_t ns = 0;
    int n = 0;
    for (++i; i < t.size() && digit_at(t, i); ++i)
      if (n < 9) ns = ns * 10 + int64_t(t[i] - C('0')), ++n;
    for (; n < 9; n++) ns *= 10;
    fields[6] = ns;
  }
  // 23:59:60.5 becomes second 59 with 1,500,000,000 nanoseconds, the form date_from_fields
  // accepts.
  if (fields[5] == 60) fields[5] = 59, fields[6] += 1'000'000'000;
  // No offset: the second pattern, the time in the zone.
  if (i == t.size()) return date_from_fields(fields, zone);
  int64_t offset = 0;
  if (t[i] == C('Z') || t[i] == C('z')) {
    ++i;
  } else if (t[i] == C('+') || t[i] == C('-')) {
    const bool negative = t[i] == C('-');
    // The count of characters left decides the spelling, so trailing characters fail at once. h is
    // set in each branch that goes on.
    const size_t rest = t.size() - i - 1;
    int64_t h, m = 0;
    if (rest == 2 && shaped(t.substr(i + 1), "99")) h = two_digits(t, i + 1);
    else if (rest == 4 && shaped(t.substr(i + 1), "9999")) h = two_digits(t, i + 1), m = two_digits(t, i + 3);
    else if (rest == 5 && shaped(t.substr(i + 1), "99:99")) h = two_digits(t, i + 1), m = two_digits(t, i + 4);
    else return std::nullopt;
    if (h > 23 || m > 59) return std::nullopt;
    offset = (h * 3600 + m * 60) * (negative ? -1 : 1);
    i = t.size();
  }
  if (i != t.size()) return std::nullopt;
  // The first pattern: the offset places the time.
  return date_from_fields(fields, DateZone::offset(int32_t(offset)));
}

}  // namespace

std::optional<UtcDateParts> read_iso_date(std::string_view text, const DateZone& zone) { return read_iso(text, zone); }
std::optional<UtcDateParts> read_iso_date(std::u32string_view text, const DateZone& zone) {
  return read_iso(text, zone);
}

const DateLocale* find_date_locale(std::string_view name) {
  const auto* end = std::end(DATE_LOCALE_NAMES);
  // The binary search needs DATE_LOCALE_NAMES sorted by name in string_view order; an entry out of
  // place may not be found.
  const auto* it = std::lower_bound(std::begin(DATE_LOCALE_NAMES), end, name,
                                    [](const DateLocaleName& e, std::string_view n) { return e.name < n; });
  if (it == end || it->name != name) return nullptr;
  return &DATE_LOCALES[it->index];
}

const DateLocale& c_date_locale() {
  // The lookup runs once, on first use. The table must contain "C", since the result is
  // dereferenced without a test.
  static const DateLocale* c = find_date_locale("C");
  return *c;
}

std::optional<DatePattern> DatePattern::compile(std::string_view pattern, const DateLocale& locale) {
  DatePattern out;
  // The pattern keeps a pointer, so the locale must outlive it.
  out.locale_ = &locale;
  if (!compile_into(pattern, locale, 0, out.steps_)) return std::nullopt;
  for (size_t k = 0; k < out.steps_.size(); k++) {
    Step& s = out.steps_[k];
    out.zone_name_ |= s.conversion == 'Z';
    // A year run straight into another number (%Y%m%d) takes four digits.
    if ((s.conversion == 'Y' || s.conversion == 'G') && k + 1 < out.steps_.size() && out.steps_[k + 1].digits)
      s.digits = 4;
  }
  return out;
}

void DatePattern::write(const LocalDate& d, std::string& out) const {
  const auto& [year, month, day, hour, minute, second, nanosecond, weekday, ordinal, iso_week] = d.fields;
  // The fields count weekdays from Monday 1 to Sunday 7, while the name tables start at Sunday;
  // the remainder turns 7 into 0 and leaves the others.
  const int64_t sunday_based = weekday % 7;
  const DateLocale& loc = *locale_;
  for (const Step& s : steps_) {
    const char f = s.flag;
    switch (s.conversion) {
      case 0: out += s.text; break;
      case 'a': out += loc.abday[size_t(sunday_based)]; break;
      case 'A': out += loc.day[size_t(sunday_based)]; break;
      case 'b': out += (s.alternative ? loc.ab_alt_mon : loc.abmon)[size_t(month - 1)]; break;
      case 'B': out += (s.alternative ? loc.alt_mon : loc.mon)[size_t(month - 1)]; break;
      case 'C': put_number(out, floor_div(year, 100), 1, '0', f); break;
      case 'd': put_number(out, day, 2, '0', f); break;
      case 'e': put_number(out, day, 2, ' ', f); break;
      case 'G':
      case 'g': {
        int64_t iso_year = year;
        // The ISO year differs from the calendar year only around New Year: 2021-01-01 lies in
        // week 53 and gives 2020, 2024-12-30 lies in week 1 and gives 2025.
        if (iso_week >= 52 && month == 1) iso_year--;
        if (iso_week == 1 && month == 12) iso_year++;
        if (s.conversion == 'G') put_number(out, iso_year, 1, '0', f);
        else put_number(out, floor_mod(iso_year, 100), 2, '0', f);
        break;
      }
      case 'H': put_number(out, hour, 2, '0', f); break;
      case 'k': put_number(out, hour, 2, ' ', f); break;
      // Hour 0 gives 11 % 12 + 1 = 12 and hour 13 gives 24 % 12 + 1 = 1.
      case 'I': put_number(out, (hour + 11) % 12 + 1, 2, '0', f); break;
      case 'l': put_number(out, (hour + 11) % 12 + 1, 2, ' ', f); break;
      case 'j': put_number(out, ordinal, 3, '0', f); break;
      case 'm': put_number(out, month, 2, '0', f); break;
      case 'M': put_number(out, minute, 2, '0', f); break;
      case 'S': put_number(out, second, 2, '0', f); break;
      case 'p':
      case 'P': out += word(s.text, hour >= 12); break;
      case 'u': put_number(out, weekday, 1, '0', f); break;
      case 'w': put_number(out, sunday_based, 1, '0', f); break;
      // Days before the first Sunday are week 0: January 1 on a Sunday gives (0 + 7 - 0) / 7 = 1,
      // on a Monday (0 + 7 - 1) / 7 = 0. %W does the same from Monday.
      case 'U': put_number(out, (ordinal - 1 + 7 - sunday_based) / 7, 2, '0', f); break;
      case 'W': put_number(out, (ordinal - 1 + 7 - (weekday - 1)) / 7, 2, '0', f); break;
      case 'V': put_number(out, iso_week, 2, '0', f); break;
      case 'y': put_number(out, floor_mod(year, 100), 2, '0', f); break;
      case 'Y': put_number(out, year, 1, '0', f); break;
      case 'z': put_offset(out, d.offset, false); break;
      case ':': put_offset(out, d.offset, true); break;
      case 'Z': out += d.zone_name; break;
      case 'f': put_number(out, nanosecond, 9, '0', 0); break;
      case '.':
        // A whole second writes nothing, not even the dot. Otherwise the shortest of 3, 6 or 9
        // digits that loses nothing is used: 500,000,000 gives ".500".
        if (nanosecond == 0) break;
        out += '.';
        if (nanosecond % 1'000'000 == 0) put_number(out, nanosecond / 1'000'000, 3, '0', 0);
        else if (nanosecond % 1000 == 0) put_number(out, nanosecond / 1000, 6, '0', 0);
        else put_number(out, nanosecond, 9, '0', 0);
        break;
    }
  }
}

std::optional<UtcDateParts> DatePattern::read(std::string_view text, const DateZone& zone) const {
  Reading r;
  Cursor c(text);
  const DateLocale& loc = *locale_;
  for (const Step& s : steps_) {
    std::optional<int64_t>* number_field = nullptr;
    bool sign = false;
    switch (s.conversion) {
      case 0:
        // A space in the pattern matches any run of spaces in the text, even none; other
        // characters must match exactly, case included.
        for (char ch : s.text)
          if (is_space(ch)) c.skip_spaces();
          else if (!c.take(ch)) return std::nullopt;
        continue;
      case 'a':
      case 'A': {
        std::optional<size_t> k = c.one_of(loc.day, loc.abday);
        if (!k) return std::nullopt;
        // Sunday is index 0 in the names but 7 in the ISO numbering that resolve_date compares
        // with.
        r.weekday = *k == 0 ? 7 : int64_t(*k);
        continue;
      }
      case 'b':
      case 'B': {
        std::optional<size_t> k = c.one_of(loc.mon, loc.abmon);
        if (!k) return std::nullopt;
        r.month = int64_t(*k) + 1;
        continue;
      }
      case 'p':
      case 'P': {
        std::array<std::string_view, 2> words{word(s.text, false), word(s.text, true)};
        std::optional<size_t> k = c.one_of(words, words);
        if (!k) return std::nullopt;
        r.pm = *k == 1;
        continue;
      }
      case 'z':
      case ':':
        c.skip_spaces();
        r.offset = c.offset();
        if (!r.offset) return std::nullopt;
        continue;
      case 'Z':
        c.skip_spaces();
        if (!c.letters()) return std::nullopt;
        continue;
      case 'f':
        r.nanosecond = c.fraction();
        if (!r.nanosecond) return std::nullopt;
        continue;
      case '.':
        // The fraction may be missing. A dot without a digit after it is left in place, for a
        // following literal or the final check.
        if (c.at_fraction()) {
          c.take('.');
          r.nanosecond = c.fraction();
        }
        continue;
      case 'Y': number_field = &r.year, sign = true; break;
      case 'G': number_field = &r.iso_year, sign = true; break;
      case 'C': number_field = &r.century; break;
      case 'y': number_field = &r.year2; break;
      case 'g': number_field = &r.iso_year2; break;
      case 'm': number_field = &r.month; break;
      case 'd':
      case 'e': number_field = &r.day; break;
      case 'j': number_field = &r.ordinal; break;
      case 'H':
      case 'k': number_field = &r.hour; break;
      case 'I':
      case 'l': number_field = &r.hour12; break;
      case 'M': number_field = &r.minute; break;
      case 'S': number_field = &r.second; break;
      case 'V': number_field = &r.iso_week; break;
      case 'u':
      case 'w': number_field = &r.weekday; break;
    }
    std::optional<int64_t> v = c.number(s.digits, sign);
    if (!v) return std::nullopt;
    if (s.conversion == 'w' && *v <= 6) v = *v == 0 ? 7 : *v;
    else if (s.conversion == 'w') return std::nullopt;
    if (number_field) *number_field = v;  // %U and %W are read and not used
    if ((s.conversion == 'U' || s.conversion == 'W') && *v > 53) return std::nullopt;
  }
  if (!c.done()) return std::nullopt;
  // Absent fields pass. The limits come before resolve_date, which casts month, day and week to
  // unsigned.
  if (!in_range(r.month, 1, 12) || !in_range(r.day, 1, 31) || !in_range(r.ordinal, 1, 366) ||
      !in_range(r.iso_week, 1, 53) || !in_range(r.weekday, 1, 7) || !in_range(r.hour, 0, 23) ||
      !in_range(r.hour12, 1, 12) || !in_range(r.minute, 0, 59) || !in_range(r.second, 0, 60))
    return std::nullopt;
  std::optional<date::sys_days> day = resolve_date(r);
  if (!day) return std::nullopt;
  const date::year_month_day ymd{*day};
  std::optional<int64_t> hour = r.hour;
  // 12 counts as 0 before the afternoon is added, so 12 AM is hour 0 and 12 PM is hour 12; without
  // an AM or PM word the morning is taken.
  if (!hour && r.hour12) hour = *r.hour12 % 12 + (r.pm ? 12 : 0);
  DateFields fields{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), 0, 0, 0, 0};
  // Without an hour the text names midnight in the zone passed in, and minutes, seconds and offset
  // are left out.
  if (hour) {
    fields[3] = *hour;
    fields[4] = r.minute.value_or(0);
    fields[5] = r.second.value_or(0);
    fields[6] = r.nanosecond.value_or(0);
    // The second 60 is the leap second: 59 and a second more of nanoseconds.
    if (fields[5] == 60) fields[5] = 59, fields[6] += 1'000'000'000;
    // An offset in the text takes the place of the caller's zone.
    if (r.offset) return date_from_fields(fields, DateZone::offset(int32_t(*r.offset)));
  }
  return date_from_fields(fields, zone);
}

}  // namespace kavrel
