// The style services every plot shares: colours read from text, the series
// colours, the colour maps of numbers, marker sizes, and the spreading of
// label boxes so that they do not overlap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plot/placement.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ColourName {
  std::string_view name;
  Rgb rgb;
};

// The first ten are the series colours, in order.
inline constexpr std::array<ColourName, 12> COLOUR_NAMES = {{
    {"blue", {0x1f, 0x77, 0xb4}},
    {"orange", {0xff, 0x7f, 0x0e}},
    {"green", {0x2c, 0xa0, 0x2c}},
    {"red", {0xd6, 0x27, 0x28}},
    {"purple", {0x94, 0x67, 0xbd}},
    {"brown", {0x8c, 0x56, 0x4b}},
    {"pink", {0xe3, 0x77, 0xc2}},
    {"gray", {0x7f, 0x7f, 0x7f}},
    {"olive", {0xbc, 0xbd, 0x22}},
    {"cyan", {0x17, 0xbe, 0xcf}},
    {"black", {0x00, 0x00, 0x00}},
    {"white", {0xff, 0xff, 0xff}},
}};
inline constexpr size_t SERIES_COLOUR_COUNT = 10;

// The colour of the series at position i of a plot that names none.
inline Rgb series_colour(size_t i) noexcept { return COLOUR_NAMES[i % SERIES_COLOUR_COUNT].rgb; }

// Evenly spaced colour stops; gray and viridis are fixed lists of their own.
struct Palette {
  enum class Kind : uint8_t { Gray, Viridis, List } kind = Kind::Viridis;
  std::vector<Rgb> colours;  // the list kind's
  std::span<const Rgb> stops() const noexcept;
};

// A text: "#" and six hex digits, or one of COLOUR_NAMES.
Result<Rgb> parse_colour(const Item& item, const CallContext& ctx);
// None is viridis; a text names gray or viridis; any other value lists colours.
Result<Palette> parse_palette(const std::optional<Item>& value, const CallContext& ctx);
// v clamped into lo..hi and mixed between the two stops around it; a NaN
// position, or one over an infinite range, takes the first stop.
Rgb palette_colour(const Palette& p, double v, double lo, double hi) noexcept;
// Every element as a real number, in ravel order; a scalar is one element.
Result<std::vector<double>> value_as_reals(const Item& value, const CallContext& ctx);
// The marker size of each of n points: 4 without a value, a number for all,
// or one value per point scaled so that the largest gets 12 and areas follow
// the values.
Result<std::vector<double>> point_sizes(const std::optional<Item>& size, size_t n, const CallContext& ctx);
// Boxes moved apart vertically, lowest first (upward) or highest first
// (downward); each keeps its index and height. The poll runs every few
// thousand comparisons, so that many labels at one place can be interrupted.
using Poll = std::function<Result<void>()>;
Result<std::vector<LabelBox>> spread_labels(std::vector<LabelBox> boxes, bool upward, const Poll& poll = nullptr);

}  // namespace kavrel
