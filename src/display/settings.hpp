// How the display shows values: the settings a session carries and •prefs changes.
#pragma once

#include <cstdint>
#include <limits>

namespace kavrel {

struct SourceContext;

// ∞ in every count field; compared against, never flagged separately.
inline constexpr uint64_t UNBOUNDED = std::numeric_limits<uint64_t>::max();

struct DisplaySettings {
  uint64_t limit = 1000;  // most items shown in full
  uint64_t edges = 3;     // positions kept at each end of a cut axis
  uint64_t prec = UNBOUNDED;
  uint64_t width = UNBOUNDED;
  // Positions kept at each end of the last axis while a display is narrowed;
  // only the narrowing sets it, on its own copy.
  uint64_t column_budget = UNBOUNDED;
  bool box = false;
  bool trees = false;
  bool fns = false;

  static DisplaySettings plain() { return {}; }
  // A window width of 0 leaves the width unbounded.
  static DisplaySettings terminal(uint64_t columns) {
    DisplaySettings s;
    s.width = columns ? columns : UNBOUNDED;
    s.box = s.trees = s.fns = true;
    return s;
  }
  // Every item and digit: what source forms written for reading back use.
  static DisplaySettings unlimited() {
    DisplaySettings s;
    s.limit = UNBOUNDED;
    s.edges = 0;
    return s;
  }

  // The source form takes its elision from these settings.
  SourceContext source_context() const;

  bool operator==(const DisplaySettings&) const = default;
};

}  // namespace kavrel
