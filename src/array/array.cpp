#include "array/array.hpp"

#include <atomic>
#include <memory>

#include "array/function_value.hpp"
#include "array/key_lists.hpp"

namespace kavrel {

void ref_destroy(AxisKeys* p) noexcept { delete p; }
void ref_destroy(AxisInfo* p) noexcept { delete p; }

AxisInfo& SharedAxisInfo::edit() {
  if (!info_) info_ = make_ref<AxisInfo>();
  else if (!info_.unique()) info_ = make_ref<AxisInfo>(*info_);
  return *info_;
}

namespace {

// The block of an array and its store: the array, then the store where the
// array's last word would be, then (when few) the store's elements. The
// array's store is always the block's: a change to one whose store is
// shared makes a new array. A store shared on (a reshape, a view) keeps the
// block after its first array goes; elements in the block go with their
// store. The array holds the block's state: its record is never destroyed
// whole before the block goes, only its members.
// The start of an arena run: a count of its blocks still alive, biased while
// the arena fills the run so that blocks freed meanwhile never bring it to 0.
struct RunHead {
  std::atomic<uint64_t> live{RUN_BIAS};
  static constexpr uint64_t RUN_BIAS = uint64_t(1) << 62;
};
constexpr size_t BLOCK_STORE_AT = Array::STORE_IN_BLOCK_AT;
static_assert(BLOCK_STORE_AT % alignof(Storage) == 0);
static_assert(alignof(Array) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && alignof(Storage) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

void run_drop(char* run, uint64_t n) noexcept {
  auto* head = reinterpret_cast<RunHead*>(run);
  // As ref_drop: the last holders of a run need no locked step.
  if (head->live.load(std::memory_order_acquire) != n && head->live.fetch_sub(n, std::memory_order_acq_rel) != n)
    return;
  head->~RunHead();
  ::operator delete(run);
}

// n of the block's records gone.
void block_drop(Array* a, uint8_t n = 1) noexcept {
  std::atomic_ref<uint8_t> live(a->block_live);
  if (live.load(std::memory_order_acquire) != n && live.fetch_sub(n, std::memory_order_acq_rel) != n) return;
  const size_t at = size_t(a->block_run_at) * 8;
  char* block = reinterpret_cast<char*>(a);
  if (at == 0) ::operator delete(block);
  else run_drop(block - at, 1);
}


}  // namespace

// A block whose store and elements take `store_bytes`; make(at) makes the store at `at`.
template <class Make>
[[gnu::hot]] static Item block_item(Shape&& shape, size_t store_bytes, Make make, BlockArena* arena = nullptr) {
  uint32_t run_at = 0;
  const size_t bytes = BLOCK_STORE_AT + store_bytes;
  char* block = arena ? static_cast<char*>(arena->take(bytes, run_at)) : static_cast<char*>(::operator new(bytes));
  // The array first: the store starts inside the array's record, whose
  // making would count as the end of anything written there before it.
  auto* a = new (block) Array(Array::InBlock{}, std::move(shape));
  a->in_block = true;
  a->block_live = 2;
  a->block_run_at = uint16_t(run_at / 8);
  Storage* st = make(block + BLOCK_STORE_AT);
  st->in_block = true;
  return Item::array(Ref<Array>::adopt(a));
}

Item array_item_with_shape(Shape shape, Storage storage) {
  return block_item(std::move(shape), sizeof(Storage), [&](char* at) { return new (at) Storage(std::move(storage)); });
}

static_assert(alignof(Array) <= 8 && alignof(Storage) <= 8 && alignof(Item) <= 8 && alignof(Complex) <= 8,
              "blocks in a run are placed at multiples of 8");

BlockArena::~BlockArena() {
  if (run_) run_drop(run_, RunHead::RUN_BIAS - made_);
}

void* BlockArena::take(size_t bytes, uint32_t& run_at) {
  bytes = (bytes + 7) & ~size_t(7);
  static_assert(sizeof(RunHead) % 8 == 0 && RUN_BYTES / 8 <= UINT16_MAX);
  KV_CHECK(bytes <= RUN_BYTES - sizeof(RunHead), "a block too large for an arena run");
  if (!run_ || used_ + bytes > RUN_BYTES) {
    // The next run first: should it fail, the arena still holds the last.
    char* next = static_cast<char*>(::operator new(RUN_BYTES));
    if (run_) run_drop(run_, RunHead::RUN_BIAS - made_);
    run_ = next;
    new (run_) RunHead();
    used_ = sizeof(RunHead);
    made_ = 0;
  }
  char* at = run_ + used_;
  run_at = uint32_t(used_);
  used_ += bytes;
  ++made_;
  return at;
}

[[gnu::hot]] Item array_item_to_fill(Shape shape, StorageKind kind, size_t n, void*& elements, BlockArena* arena) {
  if (!elements_fit_block(n, kind_info(kind).size)) {
    Storage s = storage_with_capacity(kind_info(kind).cls, n);
    with_kind(kind, [&](auto kc) {
      using T = KindT<decltype(kc)::value>;
      if constexpr (std::is_same_v<T, Item>) internal_fault("typed elements of the mixed kind");
      else elements = s.elems<T>().grow(n);
    });
    return array_item_with_shape(std::move(shape), std::move(s));
  }
  return block_item(
      std::move(shape), Storage::in_block_bytes(kind, n),
      [&](char* at) {
        Storage* st = new (at) Storage(Storage::InBlock{}, kind, n);
        elements = const_cast<void*>(st->data());
        return st;
      },
      arena);
}

Item array_item_of_items(Shape shape, std::span<Item> items) { return array_item_of_items(std::move(shape), items, nullptr); }

Item array_item_of_items(Shape shape, std::span<Item> items, BlockArena* arena) {
  const size_t n = items.size();
  if (!elements_fit_block(n, sizeof(Item)))
    return array_item_with_shape(
        std::move(shape), Storage::mixed(std::vector<Item>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()))));
  return block_item(
      std::move(shape), Storage::in_block_bytes(StorageKind::Mixed, n),
      [&](char* at) {
        Storage* st = new (at) Storage(Storage::InBlock{}, n);
        Item* to = const_cast<Item*>(std::as_const(*st).items().data());
        std::uninitialized_move(items.begin(), items.end(), to);
        return st;
      },
      arena);
}

Item array_item_of_one_text(std::string_view utf8, BlockArena* arena) {
  KV_CHECK(utf8.size() <= ONE_TEXT_BYTES, "a text too long for its list's block");
  return block_item(
      Shape(Dims{1}), Storage::in_block_bytes(Storage::OneText{}, utf8.size()),
      [&](char* at) { return new (at) Storage(Storage::InBlock{}, Storage::OneText{}, utf8); }, arena);
}

Item array_item_of_items(Shape shape, std::vector<Item>&& items) {
  if (!elements_fit_block(items.size(), sizeof(Item)))
    return array_item_with_shape(std::move(shape), Storage::mixed(std::move(items)));
  Item made = array_item_of_items(std::move(shape), std::span<Item>(items));
  items.clear();
  return made;
}

Array& array_private(Item& value) {
  KV_CHECK(value.is(Tag::Array), "changing a value that is not an array");
  Array& a = value.as_array();
  const bool shared = a.refs.load(std::memory_order_acquire) != 1;
  if (shared || !a.store_held_once()) {
    Storage own = a.store().clone();
    value = array_item_with_shape(shared ? array_shape_clone(a.shape) : Shape(std::move(a.shape)), std::move(own));
  }
  return value.as_array();
}

Item array_item_new(Dims dims, Storage storage) { return array_item_with_shape(Shape(std::move(dims)), std::move(storage)); }

[[gnu::hot]] void array_record_free(Array* p) noexcept {
  if (!p->in_block) {
    delete p;
    return;
  }
  // The block's typed store, held by this array alone, goes with it: one
  // count down for the two records, none on the store's count. Otherwise
  // what the array holds goes; the record itself stays until its block goes.
  auto* own = reinterpret_cast<Storage*>(reinterpret_cast<char*>(p) + BLOCK_STORE_AT);
  std::destroy_at(&p->shape);
  if (!own->is_mixed() && own->refs.load(std::memory_order_acquire) == 1) {
    own->~Storage();
    block_drop(p, 2);
    return;
  }
  ref_drop(own);
  block_drop(p);
}

void storage_record_free(Storage* p) noexcept {
  if (!p->in_block) {
    delete p;
    return;
  }
  p->~Storage();
  block_drop(reinterpret_cast<Array*>(reinterpret_cast<char*>(p) - BLOCK_STORE_AT));
}

Item array_item_with_shape(Shape shape, Ref<Storage> storage) {
  return Item::array(make_ref<Array>(std::move(shape), std::move(storage)));
}

// The product of the dimensions with an overflow test after each step; a zero
// dimension gives 0 without forming the product.
static KindResult<uint64_t> product_checked(std::span<const uint64_t> dims) {
  if (dims.size() > MAX_RANK) return kind_error(ErrorCode::Limit);
  for (uint64_t d : dims)
    if (d == 0) return 0;
  uint64_t n = 1;
  for (uint64_t d : dims)
    if (__builtin_mul_overflow(n, d, &n)) return kind_error(ErrorCode::Limit);
  return n;
}

KindResult<uint64_t> dims_product_checked(const Dims& dims) { return product_checked(dims); }

KindResult<uint64_t> element_count_checked(const Dims& dims) {
  uint64_t n = TRY(product_checked(dims));
  if (n > MAX_ITEMS) return kind_error(ErrorCode::Limit);
  return n;
}

KindResult<Item> array_try_new(Dims dims, Storage storage) {
  uint64_t n = TRY(element_count_checked(dims));
  if (n != storage.size()) return kind_error(ErrorCode::Length);
  return array_item_new(std::move(dims), std::move(storage));
}

std::span<const uint64_t> value_dims(const Item& value) {
  if (!value.is(Tag::Array)) return {};
  const Dims& d = value.as_array().dims();
  return {d.data(), d.size()};
}

size_t value_rank(const Item& value) { return value.is(Tag::Array) ? value.as_array().rank() : 0; }

size_t value_count(const Item& value) { return value.is(Tag::Array) ? value.as_array().count() : 1; }

std::vector<Item> value_ravel_items(const Item& value) {
  const size_t n = value_count(value);
  std::vector<Item> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(value_ravel_item(value, i));
  return out;
}

KindResult<CellView> value_frame_count(const Item& value, size_t cell_rank) {
  std::span<const uint64_t> dims = value_dims(value);
  if (cell_rank > dims.size()) return kind_error(ErrorCode::Rank);
  size_t frame_rank = dims.size() - cell_rank;
  uint64_t frame = TRY(product_checked(dims.first(frame_rank)));
  if (frame > MAX_ITEMS) return kind_error(ErrorCode::Limit);
  uint64_t cell = TRY(product_checked(dims.subspan(frame_rank)));
  return CellView{&value, frame_rank, frame, cell};
}

KindResult<AxisSplit> dims_split_at_axis(const Dims& dims, size_t axis) {
  if (axis >= dims.size()) return kind_error(ErrorCode::Rank);
  std::span<const uint64_t> d(dims);
  uint64_t before = TRY(product_checked(d.first(axis)));
  uint64_t after = TRY(product_checked(d.subspan(axis + 1)));
  return AxisSplit{before, dims[axis], after};
}

// ---------------------------------------------------------------------------
// Shapes

Shape array_shape_clone(const Shape& s) {
  Shape c(s.dims);
  c.axis_info = s.axis_info;
  return c;
}

static bool all_null(const auto& list) {
  for (const auto& e : list)
    if (e) return false;
  return true;
}

// Records of one kind (the attributes of a document's elements, the objects
// of a JSON array) come one after another with one key table: the
// information made for the last table is handed out again.
static SharedAxisInfo keyed_vector_info(Ref<AxisKeys> keys) {
  thread_local SharedAxisInfo last;
  if (!last || last->keys[0] != keys) {
    AxisInfo info;
    info.keys.push_back(std::move(keys));
    last = SharedAxisInfo(std::move(info));
  }
  return last;
}

Shape shape_normalize(Shape s) {
  if (s.axis_info && s.axis_info->is_empty()) s.axis_info.reset();
  return s;
}

Shape shape_set_axis_names(Shape s, std::vector<Text> names) {
  KV_CHECK(names.empty() || names.size() == s.rank(), "axis names of the wrong count");
  if (all_null(names)) {
    if (!s.axis_info) return s;
    if (!s.axis_info->names.empty()) s.axis_info.edit().names.clear();
  } else {
    s.axis_info.edit().names = std::move(names);
  }
  return shape_normalize(std::move(s));
}

KindResult<Shape> shape_set_axis_keys(Shape s, std::vector<Ref<AxisKeys>> keys) {
  if (!keys.empty() && keys.size() != s.rank()) return kind_error(ErrorCode::Rank);
  for (size_t i = 0; i < keys.size(); i++)
    if (keys[i] && keys[i]->size() != s.dims[i]) return kind_error(ErrorCode::Length);
  drop_empty_key_tables(keys);
  if (all_null(keys)) {
    if (!s.axis_info) return s;
    if (!s.axis_info->keys.empty()) s.axis_info.edit().keys.clear();
  } else if (!s.axis_info && keys.size() == 1) {
    s.axis_info = keyed_vector_info(std::move(keys[0]));
  } else {
    s.axis_info.edit().keys = std::move(keys);
  }
  return shape_normalize(std::move(s));
}

Shape shape_set_renderer(Shape s, Ref<FunctionValue> renderer) {
  if (!renderer && !s.axis_info) return s;
  if (!s.axis_info || s.axis_info->renderer != renderer) s.axis_info.edit().renderer = std::move(renderer);
  return shape_normalize(std::move(s));
}

// The chosen axes of a shape, with their keys and names; never the renderer.
template <class Axes>
static Shape choose_axes(const Shape& s, const Axes& axes) {
  Shape out;
  out.dims.reserve(axes.size());
  for (size_t a : axes) {
    KV_CHECK(a < s.rank(), "axis outside the rank");
    out.dims.push_back(s.dims[a]);
  }
  const AxisInfo* info = s.axis_info.get();
  if (!info) return out;
  if (!info->keys.empty()) {
    const std::vector<std::optional<size_t>> from(axes.begin(), axes.end());
    out = std::move(shape_set_axis_keys(std::move(out), key_tables_by_axis(from, info->keys)).value());
  }
  if (!info->names.empty()) {
    std::vector<Text> names;
    names.reserve(axes.size());
    for (size_t a : axes) names.push_back(info->names[a]);
    out = shape_set_axis_names(std::move(out), std::move(names));
  }
  return out;
}

Shape shape_axes_range(const Shape& s, size_t a, size_t b) {
  std::vector<size_t> axes;
  for (size_t i = a; i < b; i++) axes.push_back(i);
  return choose_axes(s, axes);
}

Shape shape_axes_range_reversed(const Shape& s, size_t a, size_t b) {
  std::vector<size_t> axes;
  for (size_t i = b; i > a; i--) axes.push_back(i - 1);
  return choose_axes(s, axes);
}

Shape shape_axes_list(const Shape& s, std::span<const size_t> axes) { return choose_axes(s, axes); }

Shape shape_axes_except(const Shape& s, size_t first, size_t end, size_t k) {
  std::vector<size_t> axes;
  for (size_t i = first; i < end; i++)
    if (i != k) axes.push_back(i);
  return choose_axes(s, axes);
}

Shape shape_concat(const Shape& left, const Shape& right) {
  Shape out;
  out.dims = left.dims;
  out.dims.insert(out.dims.end(), right.dims.begin(), right.dims.end());
  const AxisInfo* l = left.axis_info.get();
  const AxisInfo* r = right.axis_info.get();
  if (!l && !r) return out;
  auto joined = [&](auto member) {
    using E = typename std::remove_reference_t<decltype(l->*member)>::value_type;
    std::vector<E> v;
    v.reserve(out.dims.size());
    for (size_t i = 0; i < left.rank(); i++) v.push_back(l && !(l->*member).empty() ? (l->*member)[i] : E());
    for (size_t i = 0; i < right.rank(); i++) v.push_back(r && !(r->*member).empty() ? (r->*member)[i] : E());
    return v;
  };
  out = std::move(shape_set_axis_keys(std::move(out), joined(&AxisInfo::keys)).value());
  return shape_set_axis_names(std::move(out), joined(&AxisInfo::names));
}

Shape shape_splice(const Shape& s, size_t a, size_t b, const Shape& middle) {
  Shape head = shape_axes_range(s, 0, a);
  Shape tail = shape_axes_range(s, b, s.rank());
  return shape_concat(shape_concat(head, middle), tail);
}

bool axis_keys_equal(const std::vector<Ref<AxisKeys>>& a, const std::vector<Ref<AxisKeys>>& b, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const AxisKeys* x = i < a.size() ? a[i].get() : nullptr;
    const AxisKeys* y = i < b.size() ? b[i].get() : nullptr;
    if (x == y) continue;
    if (!x || !y || x->size() != y->size()) return false;
    for (size_t k = 0; k < x->size(); k++)
      if (!texts_equal(x->keys[k], y->keys[k])) return false;
  }
  return true;
}

bool axis_names_equal(const std::vector<Text>& a, const std::vector<Text>& b, size_t count) {
  for (size_t i = 0; i < count; i++) {
    Text x = i < a.size() ? a[i] : Text();
    Text y = i < b.size() ? b[i] : Text();
    if (!texts_equal(x, y)) return false;
  }
  return true;
}

std::optional<Ref<AxisKeys>> axis_keys_from_texts(std::vector<Text> keys) {
  Ref<AxisKeys> k = make_ref<AxisKeys>();
  k->keys = std::move(keys);
  k->index.reserve(k->keys.size());
  for (size_t i = 0; i < k->keys.size(); i++) {
    if (!k->keys[i]) continue;
    if (!k->index.insert(std::string_view(k->keys[i]->text), i)) return std::nullopt;
  }
  return k;
}

}  // namespace kavrel
