#include "display/measure.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "array/array.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/layout.hpp"
#include "display/poll.hpp"
#include "display/source_form.hpp"

namespace kavrel {

namespace {

// No number's text is this long but an exact one of many digits, which its
// own store already holds.
constexpr uint64_t LONGEST_NUMBER = 64;

class Counter {
 public:
  // `numbers`: each number counts its text, not 1.
  Counter(const ShownSettings& s, uint64_t cap, bool numbers) : settings_(s), cap_(cap), numbers_(numbers) {}

  uint64_t count(const Item& value) {
    if (!value.is(Tag::Array)) return value.is(Tag::None) ? 0 : scalar(value);
    const Array& a = value.as_array();
    if (a.count() == 0 || value_has_axis_keys(value)) return 0;
    if (!numbers_ && !a.store().is_mixed()) return typed(a);
    // A part met again, as every item of a reshaped enclosure is, counts as before.
    if (auto it = seen_.find(&a); it != seen_.end()) return it->second;
    const uint64_t n = with_stack_guard([&] { return walk(a); });
    seen_.emplace(&a, n);
    return n;
  }

 private:
  // The shown positions of one axis, as every layout hides them: the first
  // and last `keep`, or all.
  struct Axis {
    uint64_t length;
    uint64_t keep;  // the length when nothing hides
    uint64_t shown() const { return keep < length ? 2 * keep : length; }
    uint64_t at(uint64_t j) const { return keep < length && j >= keep ? length - 2 * keep + j : j; }
  };

  std::vector<Axis> shown_axes(const Array& a) const {
    DisplaySettings s;
    s.limit = settings_.limit;
    s.edges = settings_.edges;
    s.column_budget = settings_.column_budget;
    const AxisHiding h = axis_hiding(a.dims(), s);
    std::vector<Axis> axes;
    for (size_t k = 0; k < a.rank(); ++k) {
      const bool last = k + 1 == a.rank();
      const uint64_t n = a.dims()[k];
      const uint64_t keep = last ? h.last_keep : h.leading_keep;
      const bool hides = (last ? h.last : h.leading) && keep < n && n - keep > keep;
      axes.push_back(Axis{n, hides ? keep : n});
    }
    return axes;
  }

  static uint64_t product(const std::vector<Axis>& axes) {
    uint64_t n = 1;
    for (const Axis& axis : axes)
      if (__builtin_mul_overflow(n, axis.shown(), &n)) return UNBOUNDED;
    return n;
  }

  uint64_t add(uint64_t a, uint64_t b) const { return std::min(a + std::min(b, cap_ + 1), cap_ + 1); }

  // Exact numbers as lists write them, without their mark; others under `prec`.
  uint64_t scalar(const Item& v) const {
    if (!numbers_ || !v.is_number() || v.is(Tag::Boolean)) return 1;
    if (v.is_exact()) return utf8_count(exact_element_text(v));
    SourceContext ctx;
    ctx.prec = settings_.prec;
    return utf8_count(number_to_source(ctx, v));
  }

  uint64_t typed(const Array& a) const {
    if (a.rank() == 0) return 1;
    const uint64_t n = std::min(product(shown_axes(a)), cap_ + 1);
    const bool text = a.rank() == 1 && a.store().variant() == StoreVariant::Character;
    return a.rank() == 1 && !text && n > 0 ? add(n, n - 1) : n;
  }

  uint64_t walk(const Array& a) {
    const std::vector<Axis> axes = shown_axes(a);
    if (product(axes) == 0) return 0;
    std::vector<uint64_t> at(axes.size(), 0);
    uint64_t total = 0, shown = 0;
    bool chars = true;
    for (;;) {
      display_poll();
      uint64_t pos = 0;
      for (size_t k = 0; k < axes.size(); ++k) pos = pos * axes[k].length + axes[k].at(at[k]);
      const Item item = item_at(a.store(), size_t(pos));
      chars = chars && item.is(Tag::Char);
      total = add(total, count(item));
      ++shown;
      if (total > cap_) return total;
      size_t k = axes.size();
      while (k > 0 && ++at[k - 1] == axes[k - 1].shown()) at[--k] = 0;
      if (k == 0) break;
    }
    return a.rank() == 1 && !chars ? add(total, shown - 1) : total;
  }

  ShownSettings settings_;
  uint64_t cap_;
  bool numbers_;
  std::unordered_map<const Array*, uint64_t> seen_;
};

}  // namespace

uint64_t shown_characters_at_least(const Item& value, const ShownSettings& settings, uint64_t cap) {
  // One character a number first; the numbers' texts only where that leaves
  // the answer open.
  const uint64_t quick = Counter(settings, cap, false).count(value);
  if (quick > cap || quick <= cap / LONGEST_NUMBER) return quick;
  return Counter(settings, cap, true).count(value);
}

}  // namespace kavrel
