#include "csv/table.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "array/packed_texts.hpp"
#include "base/utf8.hpp"
#include "csv/cell_work.hpp"
#include "csv/reader.hpp"
#include "files/bytes.hpp"
#include "keyed/field_columns.hpp"
#include "keyed/keyed.hpp"
#include "number/float_bounds.hpp"

namespace kavrel {

namespace {

// Cells a task reads between two reports of its progress.
constexpr size_t CELL_BLOCK = 4096;
// Chunks up to this size take room for their stores as their first records tell.
constexpr size_t EXPECTED_CHUNK_BYTES = size_t(64) << 20;
// Cells split from their records before they are typed, column by column.
constexpr size_t CELLS_TYPED_TOGETHER = 1024;
// A cell is counted in 32 bits: a text holds at most MAX_ITEMS characters of four bytes.
static_assert(4 * MAX_ITEMS < UINT32_MAX, "a cell's bytes fit 32 bits");

// What every column's cells are read with.
struct CellRules {
  const CsvSettings& settings;
  const std::vector<std::string>& missing;
  const Item& fill;
  // The fill as a float, when a float holds it exactly.
  std::optional<double> fill_float;
  Item empty = text_to_char_vector("");
  bool has_header = false;
  // Numbers are read without thousands marks, with a decimal point.
  bool plain_numbers = !settings.thousands && settings.decimal == '.';
  // The empty cell is the only missing one.
  bool only_empty_missing = missing.size() == 1;

  bool is_missing(std::string_view cell) const {
    if (only_empty_missing) return cell.empty();
    for (const std::string& m : missing)
      if (cell == m) return true;
    return false;
  }
};

// The texts of a chunk's column: its distinct texts' bytes one after
// another, and for each row 1 + the index of its text among them, or 0 for
// a missing cell (a cell that is not missing is never empty).
class ChunkTexts {
 public:
  void push(std::string_view cell) { texts_.rows.push_back(intern(cell)); }
  void push_missing() { texts_.rows.push_back(0); }
  // The first rows, all missing so far.
  void start_missing(size_t rows) { texts_.rows.fill_n(rows, 0); }
  // A row that was missing, read again.
  void set(size_t row, std::string_view cell) { texts_.rows[row] = intern(cell); }
  // Read whole: the table goes.
  void finish() { slots_ = {}; }
  // Room for about `rows` rows in all, and for their texts at the size of
  // those so far where most are distinct.
  void expect(size_t rows) {
    const size_t now = this->rows();
    if (rows <= now) return;
    texts_.rows.reserve(rows);
    if (now > 0 && 2 * distinct() > now) {
      texts_.bytes.reserve(texts_.bytes.size() / now * rows + rows);
      texts_.ends.low.reserve(rows);
    }
  }

  size_t rows() const noexcept { return texts_.rows.size(); }
  PackedTexts::Part take() noexcept { return std::move(texts_); }

 private:
  uint32_t intern(std::string_view cell);
  void grow();
  size_t distinct() const noexcept { return texts_.ends.size(); }
  uint32_t add(std::string_view cell) {
    copy_text_bytes(texts_.bytes.grow(cell.size()), cell);
    texts_.ends.push(texts_.bytes.size());
    return uint32_t(distinct());
  }

  PackedTexts::Part texts_;
  // (hash << 32) | (1 + index); 0 for an empty slot. Made again from the
  // texts when a finished column is read again.
  Buf<uint64_t> slots_;
  bool mostly_distinct_ = false;
  // The texts a chunk's column meets before it may be found mostly distinct.
  static constexpr size_t DISTINCT_LOOK = 1024;
};

uint32_t ChunkTexts::intern(std::string_view cell) {
  if (mostly_distinct_) return add(cell);
  const uint32_t h = text_hash(cell);
  const size_t count = distinct();
  if (2 * (count + 1) > slots_.size()) {
    // A column whose rows hold distinct texts is not looked through: its
    // few repeats are found when its vectors are made.
    if (count >= DISTINCT_LOOK && 4 * rows() < 5 * count) {
      mostly_distinct_ = true;
      slots_ = {};
      return add(cell);
    }
    grow();
  }
  const size_t mask = slots_.size() - 1;
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    const uint64_t s = slots_[at];
    if (s == 0) {
      const uint32_t id = add(cell);
      slots_[at] = uint64_t(h) << 32 | id;
      return id;
    }
    if (uint32_t(s >> 32) == h && same_text(texts_.text(uint32_t(s) - 1), cell)) return uint32_t(s);
  }
}

void ChunkTexts::grow() {
  size_t size = 64;
  while (size < 4 * (distinct() + 1)) size *= 2;
  slots_ = Buf<uint64_t>(size);
  slots_.fill_n(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < distinct(); ++i) {
    const uint32_t h = text_hash(texts_.text(i));
    size_t at = h & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = uint64_t(h) << 32 | (i + 1);
  }
}

// The integer a float holds exactly, as exact_float finds it.
inline bool integer_is_exact_float(int64_t v) noexcept {
  constexpr int64_t EXACT = int64_t(1) << 53;
  if (v >= -EXACT && v <= EXACT) return true;
  const double x = double(v);
  return x < TWO_63 && int64_t(x) == v;
}

// A chunk's column, typed as its cells are read. Integers and floats go
// straight into their stores and texts into the chunk's list of them; a
// cell that does not fit the column so far changes its kind. Where the
// cells before it are needed again (texts of numbers, or a column for the
// general rule: an integer beyond 64 bits, a float among integers that a
// float cannot hold, a cell of a column read as numbers that is no number)
// they are read again once the table is read.
class ChunkColumn {
 public:
  enum class State : uint8_t { Undecided, Integers, Floats, Texts, Reread, Invalid };

  ChunkColumn(bool forced_text, bool forced_numeric)
      : state_(forced_text ? State::Texts : State::Undecided), forced_numeric_(forced_numeric) {}

  State state() const noexcept { return state_; }
  size_t rows() const noexcept { return rows_; }
  // Rows below this held numbers whose texts are to be read again.
  size_t texts_to_reread() const noexcept { return reread_texts_; }
  // Integers: the missing rows, the range of the others, whether one of
  // them is a sentinel value, whether a float holds each.
  const Buf<uint32_t>& absent_rows() const noexcept { return absent_rows_; }
  int64_t lowest() const noexcept { return lo_; }
  int64_t highest() const noexcept { return hi_; }
  bool sentinel_valued() const noexcept { return sentinel_valued_; }
  bool floats_hold_all() const noexcept { return floats_hold_all_; }
  const Buf<int64_t>& integers() const noexcept { return ints_; }
  const Buf<double>& floats() const noexcept { return floats_; }
  ChunkTexts& texts() noexcept { return texts_; }

  void add(std::string_view cell, const CellRules& rules) {
    const size_t row = rows_++;
    switch (state_) {
      case State::Texts: return text(cell, rules);
      case State::Reread:
      case State::Invalid: return;
      default: break;
    }
    if (rules.is_missing(cell)) {
      absent_rows_.push_back(uint32_t(row));
      if (state_ == State::Integers) ints_.push_back(0);
      if (state_ == State::Floats) floats_.push_back(*rules.fill_float);
      return;
    }
    QuickNumber n = rules.plain_numbers ? quick_csv_number(cell) : QuickNumber{};
    if (n.kind == QuickNumber::Kind::Other) {
      const std::optional<Item> read = parse_csv_number(rules.settings, cell);
      if (!read) {
        if (forced_numeric_) return invalid();
        to_texts(row);
        return text(cell, rules);
      }
      if (read->is(Tag::Integer)) n = {QuickNumber::Kind::Integer, read->as_int(), 0.0};
      else if (read->is(Tag::Float)) n = {QuickNumber::Kind::Float, 0, read->as_f64()};
      else return reread();  // an integer beyond 64 bits
    }
    if (n.kind == QuickNumber::Kind::Integer) {
      const int64_t v = n.integer;
      if (state_ == State::Floats) {
        if (integer_is_exact_float(v)) return floats_.push_back(double(v));
        return reread();
      }
      if (state_ == State::Undecided) {
        state_ = State::Integers;
        ints_.fill_n(row, 0);
      }
      return push_integer(v);
    }
    const double x = n.real;
    if (state_ != State::Floats && !to_floats(x, rules)) return reread();
    floats_.push_back(x);
  }

  // Cells of the column's rows in order, as add() takes them one by one:
  // a run of cells that keep the column's kind goes through a loop of its own.
  void add_all(const std::string_view* cells, size_t n, const CellRules& rules) {
    const bool quick = rules.plain_numbers && rules.only_empty_missing;
    size_t i = 0;
    while (i < n) {
      const size_t from = i;
      switch (state_) {
        case State::Texts:
          for (; i < n; ++i) text(cells[i], rules);
          break;
        case State::Reread:
        case State::Invalid: i = n; break;
        case State::Integers:
        case State::Floats: {
          // Up to a missing cell, or one of another kind.
          const QuickNumber::Kind kind =
              state_ == State::Integers ? QuickNumber::Kind::Integer : QuickNumber::Kind::Float;
          for (; quick && i < n && !cells[i].empty(); ++i) {
            const QuickNumber q = quick_csv_number(cells[i]);
            if (q.kind != kind) break;
            if (kind == QuickNumber::Kind::Integer) push_integer(q.integer);
            else floats_.push_back(q.real);
          }
          break;
        }
        case State::Undecided: break;
      }
      rows_ += i - from;
      if (i < n) add(cells[i++], rules);
    }
  }

  // The cell of a row below texts_to_reread(), read again.
  void reread_text(size_t row, std::string_view cell, const CellRules& rules) {
    if (!rules.is_missing(cell)) texts_.set(row, cell);
  }

  // A column of texts in the end, whatever this chunk's cells were: those
  // that were numbers are read again.
  void to_texts_whole() {
    if (state_ == State::Texts) return;
    to_texts(rows_);
    if (reread_texts_ == 0) texts_.finish();
  }

  // Room for about `rows` rows in all: growing, the stores were copied
  // again and again.
  void expect(size_t rows) {
    switch (state_) {
      case State::Texts: return texts_.expect(rows);
      case State::Integers: return ints_.reserve(rows);
      case State::Floats: return floats_.reserve(rows);
      default: return;
    }
  }

  // Read whole: the texts' table goes.
  void finish() {
    if (state_ == State::Texts) texts_.finish();
  }

 private:
  void push_integer(int64_t v) {
    lo_ = std::min(lo_, v);
    hi_ = std::max(hi_, v);
    sentinel_valued_ |= is_sentinel_value(v);
    floats_hold_all_ &= integer_is_exact_float(v);
    ints_.push_back(v);
  }

  void text(std::string_view cell, const CellRules& rules) {
    if (rules.is_missing(cell)) texts_.push_missing();
    else texts_.push(cell);
  }

  void invalid() {
    state_ = State::Invalid;
    release();
  }
  void reread() {
    state_ = State::Reread;
    release();
  }
  void release() {
    ints_ = {};
    floats_ = {};
    absent_rows_ = {};
  }

  // Rows before this one that held numbers keep a place for their texts.
  void to_texts(size_t row) {
    reread_texts_ = state_ == State::Undecided ? 0 : row;
    release();
    state_ = State::Texts;
    texts_.start_missing(row);
  }

  // The first float of the column: a finite one makes a float store of a
  // column whose integers and fill a float holds exactly.
  bool to_floats(double first, const CellRules& rules) {
    if (!std::isfinite(first) || !rules.fill_float || !floats_hold_all_) return false;
    const size_t before = rows_ - 1;
    Buf<double> floats(before + 1);
    double* to = floats.grow(before);
    if (state_ == State::Integers)
      for (size_t i = 0; i < before; ++i) to[i] = double(ints_[i]);
    for (uint32_t r : absent_rows_) to[r] = *rules.fill_float;
    ints_ = {};
    floats_ = std::move(floats);
    state_ = State::Floats;
    return true;
  }

  State state_;
  bool forced_numeric_;
  bool sentinel_valued_ = false;
  bool floats_hold_all_ = true;
  size_t rows_ = 0;
  int64_t lo_ = INT64_MAX, hi_ = INT64_MIN;
  Buf<int64_t> ints_;  // a missing row holds 0
  Buf<double> floats_;
  Buf<uint32_t> absent_rows_;  // while the column may be numeric
  ChunkTexts texts_;
  size_t reread_texts_ = 0;
};

struct Selection {
  std::vector<bool> text, numeric;
};

Result<Selection> select_columns(const CsvSettings& settings, size_t count, const std::vector<Text>* headers,
                                 const CallContext& ctx) {
  Selection s;
  s.text = TRY(csv_column_selection(settings, "text_columns", count, headers, ctx));
  s.numeric = TRY(csv_column_selection(settings, "numeric_columns", count, headers, ctx));
  return s;
}

// A stretch of the bytes: the records that start in [start, limit), and the
// bytes it finds UTF-8.
struct Chunk {
  size_t check_begin = 0, check_end = 0;
  size_t start = 0, limit = 0;
  // Where its reading stopped: the first record start at or past the limit.
  size_t end = 0;
  size_t rows = 0, first_row = 0;
  uint64_t lines = 0;  // line ends passed
  std::optional<Utf8Fault> fault;
  std::optional<CsvWidthMismatch> mismatch;
  bool too_large = false;
  std::vector<ChunkColumn> columns;
  std::vector<CsvSavedValues> saved;
};

// What the tasks over the chunks share.
struct TableRead {
  TableRead(std::string_view b, const CellRules& r) : bytes(b), rules(r) {}
  std::string_view bytes;
  const CellRules& rules;
  size_t width = 0;
  // Null when the columns' selection failed: the records are then only
  // read for their errors.
  const Selection* selection = nullptr;
  size_t max_rows = SIZE_MAX;
  std::vector<Chunk> chunks;
};

void read_chunk(Chunk& c, TableRead& t, CellWork& work) {
  c.columns.clear();
  c.saved.clear();
  c.rows = 0;
  c.mismatch.reset();
  c.too_large = false;
  if (t.selection) {
    c.columns.reserve(t.width);
    for (size_t j = 0; j < t.width; ++j)
      c.columns.emplace_back(t.selection->text[j], t.selection->numeric[j]);
  }
  CsvReader reader(t.bytes, t.rules.settings.dialect, c.start, t.width);
  // The cells of a few records are kept column by column and then typed a
  // column at a time: typed record by record, the columns' kinds took turns
  // and their branches were mispredicted cell after cell.
  const size_t width = t.width, held_rows = std::max<size_t>(1, CELLS_TYPED_TOGETHER / std::max<size_t>(width, 1));
  std::unique_ptr<std::string_view[]> held(t.selection ? new std::string_view[held_rows * width] : nullptr);
  size_t held_count = 0;
  auto type_held = [&] {
    for (size_t j = 0; j < width; ++j) {
      ChunkColumn& column = c.columns[j];
      column.add_all(held.get() + j * held_rows, held_count, t.rules);
    }
    held_count = 0;
  };
  size_t cells = 0;
  for (;;) {
    const CsvReader::Step step = reader.next(c.limit);
    if (step == CsvReader::Step::End) break;
    if (step == CsvReader::Step::WidthMismatch) {
      c.mismatch = reader.width_mismatch();
      break;
    }
    if (c.rows + 1 > t.max_rows) {
      c.too_large = true;
      break;
    }
    if (held) {
      // The fields stay valid while the reader lives.
      const std::string_view* fields = reader.fields().data();
      for (size_t j = 0; j < width; ++j) held[j * held_rows + held_count] = fields[j];
      if (++held_count == held_rows) {
        type_held();
        // The first records tell about how many the chunk holds. A large
        // table read as one chunk grows as it goes: room guessed from its
        // first records could be many times what it needs.
        if (c.rows + 1 == held_rows && c.limit - c.start <= EXPECTED_CHUNK_BYTES)
          if (const size_t read = reader.position() - c.start; read > 0) {
            const size_t rows = size_t(double(c.limit - c.start) / double(read) * double(held_rows) * 1.05) + 16;
            for (ChunkColumn& column : c.columns) column.expect(rows);
          }
      }
    }
    ++c.rows;
    if ((cells += width) >= CELL_BLOCK) {
      cells = 0;
      if (work.block_done()) break;
    }
  }
  if (held) type_held();
  c.end = reader.position();
  c.lines = reader.lines_passed();
  for (ChunkColumn& column : c.columns) column.finish();
  c.saved.push_back(reader.take_saved());
}

// Chunks of about `size` bytes from `data_start`, cut after line ends; the
// first also finds the bytes before it UTF-8.
std::vector<Chunk> plan_chunks(std::string_view bytes, size_t data_start, size_t size) {
  std::vector<size_t> cuts{data_start};
  const size_t n = bytes.size();
  for (size_t at = data_start; n - at > size;) {
    const void* line_end = std::memchr(bytes.data() + at + size, '\n', n - at - size);
    if (!line_end) break;
    const size_t cut = size_t(static_cast<const char*>(line_end) - bytes.data()) + 1;
    if (cut >= n) break;
    cuts.push_back(cut);
    at = cut;
  }
  std::vector<Chunk> chunks(cuts.size());
  for (size_t k = 0; k < cuts.size(); ++k) {
    Chunk& c = chunks[k];
    c.start = cuts[k];
    c.limit = k + 1 < cuts.size() ? cuts[k + 1] : n;
    c.check_begin = k == 0 ? 0 : c.start;
    c.check_end = c.limit;
  }
  return chunks;
}

// ---------------------------------------------------------------------------
// Text columns

// The column of the chunks' texts, in order: each chunk's texts and rows
// become a part of the column's as they are.
Result<Item> text_column(std::span<ChunkTexts* const> columns, const CallContext& ctx) {
  auto packed = std::make_unique<PackedTexts>();
  packed->parts.reserve(columns.size());
  size_t rows = 0;
  for (ChunkTexts* column : columns) {
    rows += column->rows();
    if (column->rows() > 0) packed->parts.push_back(column->take());
    *column = ChunkTexts();
  }
  if (rows == 0) return call_result(array_with_text_fill(Dims{0}, {}), ctx, "invalid CSV column");
  return array_item_new(Dims{rows}, Storage::packed(std::move(packed)));
}

// ---------------------------------------------------------------------------
// Columns by the general rule

// The cell text in double quotes, with " \ and control characters escaped.
std::string quoted_cell(std::string_view cell) {
  std::string out = "\"";
  utf8_for_each(cell, [&](char32_t c) {
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case 0: out += "\\0"; return;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) out += fmt::format("\\u{{{:x}}}", uint32_t(c));
        else append_utf8(out, c);
    }
  });
  out += '"';
  return out;
}

Result<void> poll_every_block(size_t i, const CallContext& ctx) {
  if (i % POLL_BLOCK_ELEMENTS == 0) TRY(call_poll(ctx));
  return {};
}

// The cells of one column typed by the general rule: numbers and missing
// cells as items, or texts.
Result<Item> type_column(const CellRules& rules, const std::vector<std::string_view>& cells, size_t column,
                         bool forced_numeric, const CallContext& ctx) {
  const size_t rows = cells.size();
  const Dims dims{rows};
  std::vector<bool> absent(rows);
  std::vector<Item> items;
  items.reserve(rows);
  std::optional<size_t> first_bad;  // the first cell that is neither a number nor missing
  bool any_number = false;
  for (size_t i = 0; i < rows; ++i) {
    TRY(poll_every_block(i, ctx));
    absent[i] = rules.is_missing(cells[i]);
    std::optional<Item> number = absent[i] ? std::nullopt : parse_csv_number(rules.settings, cells[i]);
    if (number) {
      any_number = true;
      items.push_back(std::move(*number));
    } else {
      if (!absent[i] && !first_bad) first_bad = i;
      items.push_back(rules.fill);
    }
  }
  if (forced_numeric || (any_number && !first_bad)) {
    if (first_bad)
      return call_error(ctx, ErrorCode::Domain,
                        fmt::format("CSV row {}, column {}: invalid number {}",
                                    *first_bad + 1 + (rules.has_header ? 1 : 0), column + 1,
                                    quoted_cell(cells[*first_bad])));
    return call_result(numeric_vector_from_items(dims, std::move(items), &absent, Item::integer(0)), ctx,
                       "invalid CSV column");
  }
  items = {};
  ChunkTexts texts;
  for (size_t i = 0; i < rows; ++i) {
    if (absent[i]) texts.push_missing();
    else texts.push(cells[i]);
  }
  texts.finish();
  ChunkTexts* one = &texts;
  return text_column(std::span<ChunkTexts* const>(&one, 1), ctx);
}

// ---------------------------------------------------------------------------
// Numeric columns

enum class ColumnKind : uint8_t { Integers, Floats, Texts, Missing, General };

// What the chunks' columns make together: texts when one of them is texts;
// floats when one is, if a float holds every integer of the others; else
// integers; the general rule when a chunk needs it or the others cannot
// join. A column of missing cells only is texts unless read as numbers.
ColumnKind column_kind(const TableRead& t, size_t j) {
  bool texts = false, floats = false, integers = false;
  for (const Chunk& c : t.chunks) {
    switch (c.columns[j].state()) {
      case ChunkColumn::State::Texts: texts = true; break;
      case ChunkColumn::State::Floats: floats = true; break;
      case ChunkColumn::State::Integers: integers = true; break;
      case ChunkColumn::State::Undecided: break;
      case ChunkColumn::State::Reread:
      case ChunkColumn::State::Invalid: return ColumnKind::General;
    }
  }
  if (texts) return ColumnKind::Texts;
  if (floats) {
    for (const Chunk& c : t.chunks)
      if (c.columns[j].state() == ChunkColumn::State::Integers && !c.columns[j].floats_hold_all())
        return ColumnKind::General;
    return ColumnKind::Floats;
  }
  if (integers) return ColumnKind::Integers;
  return t.selection->numeric[j] ? ColumnKind::Missing : ColumnKind::Texts;
}

Result<Item> float_column(TableRead& t, size_t j, size_t rows, CellWork& work, const CallContext& ctx) {
  Buf<double> out(rows);
  double* const to = out.grow(rows);
  const double fill = t.rules.fill_float.value_or(0.0);
  TRY(work.run(t.chunks.size(), [&](size_t k) {
    Chunk& c = t.chunks[k];
    ChunkColumn& column = c.columns[j];
    double* at = to + c.first_row;
    if (column.state() == ChunkColumn::State::Floats) {
      std::memcpy(at, column.floats().data(), c.rows * sizeof(double));
    } else if (column.state() == ChunkColumn::State::Integers) {
      const int64_t* ints = column.integers().data();
      for (size_t i = 0; i < c.rows; ++i) at[i] = double(ints[i]);
      for (uint32_t r : column.absent_rows()) at[r] = fill;
    } else {
      std::fill(at, at + c.rows, fill);
    }
    (void)work.block_done();
  }));
  return call_result(array_try_new(Dims{rows}, Storage::floats(std::move(out))), ctx, "invalid CSV column");
}

// The chunks' integers in one store of the type T, missing rows holding `fill`.
template <class T>
Storage integer_store(TableRead& t, size_t j, size_t rows, int64_t fill, bool sentinels, CellWork& work,
                      Result<void>& ran) {
  Buf<T> out(rows);
  T* const to = out.grow(rows);
  ran = work.run(t.chunks.size(), [&](size_t k) {
    Chunk& c = t.chunks[k];
    ChunkColumn& column = c.columns[j];
    T* at = to + c.first_row;
    if (column.state() == ChunkColumn::State::Integers) {
      const int64_t* ints = column.integers().data();
      for (size_t i = 0; i < c.rows; ++i) at[i] = T(ints[i]);
      for (uint32_t r : column.absent_rows()) at[r] = T(fill);
    } else {
      std::fill(at, at + c.rows, T(fill));
    }
    (void)work.block_done();
  });
  return Storage::integers(std::move(out), sentinels);
}

// Integers, their missing cells holding the fill: the narrowest integer
// store under an integer fill, the sentinel store under an infinite or NaN
// one, else the items road.
Result<Item> integer_column(TableRead& t, size_t j, size_t rows, CellWork& work, const CallContext& ctx) {
  const Item& fill = t.rules.fill;
  size_t absent = 0;
  bool sentinel_valued = false;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const Chunk& c : t.chunks) {
    const ChunkColumn& column = c.columns[j];
    if (column.state() != ChunkColumn::State::Integers) {
      absent += c.rows;
      continue;
    }
    absent += column.absent_rows().size();
    sentinel_valued |= column.sentinel_valued();
    lo = std::min(lo, column.lowest());
    hi = std::max(hi, column.highest());
  }
  const Dims dims{rows};
  Result<void> ran;
  if (absent == 0 || fill.is(Tag::Integer)) {
    const int64_t with = absent > 0 ? fill.as_int() : 0;
    if (absent > 0) {
      lo = std::min(lo, with);
      hi = std::max(hi, with);
    }
    std::optional<Storage> store;
    switch (width_for_range(lo, hi)) {
      case IntegerWidth::U8: store = integer_store<uint8_t>(t, j, rows, with, false, work, ran); break;
      case IntegerWidth::I16: store = integer_store<int16_t>(t, j, rows, with, false, work, ran); break;
      case IntegerWidth::I32: store = integer_store<int32_t>(t, j, rows, with, false, work, ran); break;
      case IntegerWidth::I64: store = integer_store<int64_t>(t, j, rows, with, false, work, ran); break;
    }
    TRY(ran);
    return call_result(array_try_new(dims, std::move(*store)), ctx, "invalid CSV column");
  }
  if (fill.is(Tag::Float) && !std::isfinite(fill.as_f64()) && !sentinel_valued) {
    Storage store = integer_store<int64_t>(t, j, rows, sentinel_of_f64(fill.as_f64()), true, work, ran);
    TRY(ran);
    return call_result(array_try_new(dims, std::move(store)), ctx, "invalid CSV column");
  }
  std::vector<Item> items;
  std::vector<bool> flags(rows);
  items.reserve(rows);
  for (const Chunk& c : t.chunks) {
    const ChunkColumn& column = c.columns[j];
    const bool numbers = column.state() == ChunkColumn::State::Integers;
    std::span<const uint32_t> absent_rows = column.absent_rows().span();
    for (size_t i = 0, a = 0; i < c.rows; ++i) {
      TRY(poll_every_block(items.size(), ctx));
      const bool missing = !numbers || (a < absent_rows.size() && absent_rows[a] == i);
      a += numbers && missing;
      flags[c.first_row + i] = missing;
      items.push_back(missing ? fill : Item::integer(column.integers()[i]));
    }
  }
  return call_result(numeric_vector_from_items(dims, std::move(items), &flags, Item::integer(0)), ctx,
                     "invalid CSV column");
}

// ---------------------------------------------------------------------------
// Reading again

// Reads chunk c's records again for the columns that need their cells:
// every cell of those typed by the general rule, the texts of the numbers
// of those that became text columns.
void reread_chunk(Chunk& c, TableRead& t, const std::vector<ColumnKind>& kinds,
                  std::vector<std::vector<std::string_view>>& general, CellWork& work) {
  size_t rows = 0;
  for (size_t j = 0; j < t.width; ++j) {
    if (kinds[j] == ColumnKind::General) rows = c.rows;
    if (kinds[j] == ColumnKind::Texts) rows = std::max(rows, c.columns[j].texts_to_reread());
  }
  if (rows == 0) return;
  CsvReader reader(t.bytes, t.rules.settings.dialect, c.start, t.width);
  size_t cells = 0;
  for (size_t row = 0; row < rows; ++row) {
    reader.next(c.limit);
    const std::span<const std::string_view> fields = reader.fields();
    for (size_t j = 0; j < t.width; ++j) {
      if (kinds[j] == ColumnKind::General) general[j].push_back(fields[j]);
      else if (kinds[j] == ColumnKind::Texts && row < c.columns[j].texts_to_reread())
        c.columns[j].reread_text(row, fields[j], t.rules);
    }
    if ((cells += t.width) >= CELL_BLOCK) {
      cells = 0;
      if (work.block_done()) break;
    }
  }
  for (size_t j = 0; j < t.width; ++j)
    if (kinds[j] == ColumnKind::Texts && c.columns[j].texts_to_reread() > 0) c.columns[j].finish();
  c.saved.push_back(reader.take_saved());
}

// The columns once every chunk's records are read: those that need cells
// again read them, then each is typed and made, in order.
Result<std::vector<Item>> make_columns(TableRead& t, CellWork& work, const CallContext& ctx) {
  size_t rows = 0;
  for (Chunk& c : t.chunks) {
    c.first_row = rows;
    rows += c.rows;
  }
  std::vector<ColumnKind> kinds(t.width);
  bool again = false;
  for (size_t j = 0; j < t.width; ++j) {
    kinds[j] = column_kind(t, j);
    if (kinds[j] == ColumnKind::Texts)
      for (Chunk& c : t.chunks) c.columns[j].to_texts_whole();
    for (Chunk& c : t.chunks)
      again |= kinds[j] == ColumnKind::General || (kinds[j] == ColumnKind::Texts && c.columns[j].texts_to_reread() > 0);
  }
  // Each chunk's cells of the columns typed by the general rule, in order.
  std::vector<std::vector<std::vector<std::string_view>>> general(t.chunks.size());
  if (again) {
    for (auto& g : general) g.resize(t.width);
    TRY(work.run(t.chunks.size(), [&](size_t k) { reread_chunk(t.chunks[k], t, kinds, general[k], work); }));
  }

  std::vector<Item> results(t.width);
  for (size_t j = 0; j < t.width; ++j) {
    TRY(call_poll(ctx));
    if (t.selection->text[j] && t.selection->numeric[j])
      return call_error(ctx, ErrorCode::Domain, "CSV column selected as both text and numeric");
    if (kinds[j] != ColumnKind::General) continue;
    std::vector<std::string_view> cells;
    cells.reserve(rows);
    for (auto& g : general) {
      cells.insert(cells.end(), g[j].begin(), g[j].end());
      g[j] = {};
    }
    results[j] = TRY(type_column(t.rules, cells, j, t.selection->numeric[j], ctx));
  }
  std::vector<ChunkTexts*> texts(t.chunks.size());
  for (size_t j = 0; j < t.width; ++j) {
    TRY(call_poll(ctx));
    switch (kinds[j]) {
      case ColumnKind::General: break;
      case ColumnKind::Floats: results[j] = TRY(float_column(t, j, rows, work, ctx)); break;
      case ColumnKind::Integers: results[j] = TRY(integer_column(t, j, rows, work, ctx)); break;
      case ColumnKind::Missing: {
        std::vector<bool> flags(rows, true);
        results[j] = TRY(call_result(
            numeric_vector_from_items(Dims{rows}, std::vector<Item>(rows, t.rules.fill), &flags, Item::integer(0)),
            ctx, "invalid CSV column"));
        break;
      }
      case ColumnKind::Texts:
        for (size_t k = 0; k < t.chunks.size(); ++k) texts[k] = &t.chunks[k].columns[j].texts();
        results[j] = TRY(text_column(texts, ctx));
        break;
    }
    for (Chunk& c : t.chunks) c.columns[j] = ChunkColumn(false, false);
  }
  return results;
}

}  // namespace

Result<Item> read_csv_table(std::string_view bytes, const CsvTableOptions& options, const CsvChunking& chunking,
                            const CallContext& ctx) {
  const CsvSettings& settings = options.settings;
  CellRules rules{settings, options.missing, options.fill, exact_float(options.fill)};
  TableRead t(bytes, rules);

  // A byte-order mark, as spreadsheet programs write at the start of a
  // file, is no part of the first field.
  const size_t text_start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // The first record: the table's width, and its header.
  CsvReader first(bytes, settings.dialect, text_start);
  TRY(call_poll(ctx));
  if (first.next() == CsvReader::Step::End) {
    if (std::optional<Utf8Fault> fault = options.validate ? utf8_fault(bytes) : std::nullopt)
      return call_error(ctx, ErrorCode::Domain, "CSV " + fault->description());
    // No record at all: the selectors still name columns of none.
    if (Result<Selection> none = select_columns(settings, 0, nullptr, ctx); !none)
      return std::unexpected(std::move(none.error()));
    return call_result(array_from_items_or_empty(Dims{0}, {}, rules.empty), ctx, "invalid CSV column");
  }
  t.width = first.fields().size();
  rules.has_header = options.header;
  std::vector<Text> headers;
  if (options.header)
    for (std::string_view f : first.fields()) headers.push_back(make_text(f));
  // A selection's failure is told once every record has been read.
  Result<Selection> selection = select_columns(settings, t.width, options.header ? &headers : nullptr, ctx);
  if (selection) t.selection = &*selection;
  const size_t data_start = options.header ? first.position() : text_start;
  uint64_t records = options.header ? 1 : 0, lines = options.header ? first.lines_passed() : 0;

  CellWork work(ctx, bytes.size(), chunking.parallel_from);
  // A table of fewer cells than the limit's has fewer bytes: one chunk
  // alone counts its rows against the limit.
  const bool parallel = work.threads() > 1 && bytes.size() < MAX_ITEMS;
  t.chunks = plan_chunks(bytes, data_start, parallel ? std::max<size_t>(chunking.chunk_bytes, 1) : SIZE_MAX);
  if (t.chunks.size() == 1) t.max_rows = MAX_ITEMS / t.width;
  TRY(work.run(t.chunks.size(), [&](size_t k) {
    Chunk& c = t.chunks[k];
    if (options.validate) {
      c.fault = utf8_fault(bytes.substr(c.check_begin, c.check_end - c.check_begin));
      if (c.fault) {
        c.fault->at += c.check_begin;
        return;
      }
    }
    read_chunk(c, t, work);
  }));
  for (const Chunk& c : t.chunks)
    if (c.fault) return call_error(ctx, ErrorCode::Domain, "CSV " + c.fault->description());
  // A chunk that starts where the one before it did not end (inside a
  // record) is read again from there; then its errors count.
  for (size_t k = 0; k < t.chunks.size(); ++k) {
    Chunk& c = t.chunks[k];
    if (k > 0 && c.start != t.chunks[k - 1].end) {
      c.start = t.chunks[k - 1].end;
      TRY(work.run(1, [&](size_t) { read_chunk(c, t, work); }));
    }
    if (c.mismatch) {
      CsvWidthMismatch m = *c.mismatch;
      m.record += records;
      m.line += lines;
      return call_error(ctx, ErrorCode::Length, "CSV " + m.message());
    }
    if (c.too_large) return call_error(ctx, ErrorCode::Limit, "CSV table is too large");
    records += c.rows;
    lines += c.lines;
  }
  if (!selection) return std::unexpected(std::move(selection.error()));

  std::vector<Item> columns = TRY(make_columns(t, work, ctx));
  std::vector<Chunk>().swap(t.chunks);
  if (!options.header)
    return call_result(array_from_items_or_empty(Dims{t.width}, std::move(columns), rules.empty), ctx,
                       "invalid CSV column");
  return call_result(keyed_vector_from_iter(std::move(headers), std::move(columns)), ctx,
                     "CSV headers must be unique");
}

}  // namespace kavrel
