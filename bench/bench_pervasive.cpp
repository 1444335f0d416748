// Scalar functions on long vectors through the one entry, pervasive_dispatch:
// + × < = | over u8, i32 and f64 vectors, the mixed pairs, and a scalar on
// either side of a vector; + - × ÷ ⌈ < over 64-bit vectors holding one
// special code; the outer and cyclic roads; complex + × ÷ = and mixed pairs; the integer family's own
// cases; ⍟ * √ of two float vectors beside a plain loop over the same C library calls.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>

#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "number/real_rules.hpp"
#include "pervasive/pervasive.hpp"

using namespace kavrel;

namespace {

// The agreement a call makes of its operands (left null: monadic).
KindResult<FrameAgreement> agreement_of(const Item* left, const Item& right) {
  static const Shape scalar;
  return agree_frames(left ? value_shape(*left) : scalar, value_shape(right));
}

constexpr size_t N = 10'000'000;

enum class Type { U8, I32, F64 };

const char* type_name(Type t) { return t == Type::U8 ? "u8" : t == Type::I32 ? "i32" : "f64"; }

// Values that keep every case on its road: no zero divisors, i32 values
// beyond 16 bits so the store stays 32-bit, floats with a fraction.
template <class T>
Item random_vector(uint64_t seed) {
  std::mt19937_64 rng(seed);
  Buf<T> b(N);
  T* p = b.grow(N);
  for (size_t i = 0; i < N; ++i) {
    if constexpr (std::is_same_v<T, uint8_t>) p[i] = uint8_t(1 + rng() % 200);
    else if constexpr (std::is_same_v<T, int32_t>) p[i] = int32_t(1 + rng() % 1'000'000);
    else p[i] = 1.0 + double(rng() % 1'000'000) / 1024.0;
  }
  if constexpr (std::is_same_v<T, double>) return array_item_new(Dims{N}, Storage::floats(std::move(b)));
  else return array_item_new(Dims{N}, Storage::integers(std::move(b)));
}

Item vector_of(Type t, uint64_t seed) {
  switch (t) {
    case Type::U8: return random_vector<uint8_t>(seed);
    case Type::I32: return random_vector<int32_t>(seed);
    default: return random_vector<double>(seed);
  }
}

Item scalar_of(Type t) {
  switch (t) {
    case Type::U8: return Item::integer(7);
    case Type::I32: return Item::integer(100'000);
    default: return Item::real(2.5);
  }
}

struct Op {
  const char* glyph;
  PrimitiveCode code;
};
constexpr Op OPS[] = {{"+", {0, 0}}, {"×", {0, 2}}, {"<", {4, 2}}, {"=", {4, 0}}, {"|", {1, 0}}};

struct Pair {
  Type left, right;
};
constexpr Pair PAIRS[] = {{Type::U8, Type::U8},   {Type::I32, Type::I32}, {Type::F64, Type::F64},
                          {Type::U8, Type::I32},  {Type::I32, Type::F64}, {Type::U8, Type::F64}};

// vv: two vectors; sv: a scalar left; vs: a scalar right.
enum class Form { VV, SV, VS };
const char* form_name(Form f) { return f == Form::VV ? "vv" : f == Form::SV ? "sv" : "vs"; }

void run_case(benchmark::State& state, PrimitiveCode code, Pair pair, Form form) {
  const Item left = form == Form::SV ? scalar_of(pair.left) : vector_of(pair.left, 1);
  const Item right = form == Form::VS ? scalar_of(pair.right) : vector_of(pair.right, 2);
  for (auto _ : state) {
    KindResult<FrameAgreement> ag = agreement_of(&left, right);
    if (!ag) {
      state.SkipWithError("operands do not agree");
      break;
    }
    KernelResult r = pervasive_dispatch(code, &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_dispatch declined");
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(N));
}

// ---- The sentinel-integer kernel: 10^7 64-bit elements of which one is a
// special code (∞, or NaN where a divisor could meet ∞), in a marked store.
// Every quotient is exact and no sum, difference or product leaves 64 bits,
// so each case stays on its road.

Item sentinel_vector(uint64_t seed, int64_t lo, int64_t hi, int64_t code, int64_t factor = 1) {
  std::mt19937_64 rng(seed);
  Buf<int64_t> b(N);
  int64_t* p = b.grow(N);
  const uint64_t span = uint64_t(hi - lo) + 1;
  for (size_t i = 0; i < N; ++i) p[i] = (lo + int64_t(rng() % span)) * factor;
  p[N / 2] = code;
  return array_item_new(Dims{N}, Storage::integers(std::move(b), true));
}

constexpr int64_t INF_CODE = I64_MAX, NAN_CODE = SENTINEL_NAN_HIGH;

struct SentinelCase {
  const char* glyph;
  PrimitiveCode code;
};
constexpr SentinelCase SENTINEL_OPS[] = {{"+", {0, 0}}, {"-", {0, 1}}, {"×", {0, 2}},
                                         {"÷", {0, 3}}, {"⌈", {1, 2}}, {"<", {4, 2}}};

void run_sentinel(benchmark::State& state, SentinelCase op, Form form) {
  const bool divide = op.code == PrimitiveCode{0, 3};
  // ÷: divisors from 1 to 6, dividends multiples of 60, a scalar dividend
  // of 720720 and a scalar divisor of 3.
  const Item vx = sentinel_vector(1, -1'000'000, 1'000'000, INF_CODE, divide ? 60 : 1);
  const Item vy = divide ? sentinel_vector(2, 1, 6, NAN_CODE) : sentinel_vector(2, -1'000'000, 1'000'000, INF_CODE);
  const Item sx = Item::integer(divide ? 720'720 : 12'345), sy = Item::integer(divide ? 3 : 12'345);
  const Item& left = form == Form::SV ? sx : vx;
  const Item& right = form == Form::VS ? sy : vy;
  for (auto _ : state) {
    KindResult<FrameAgreement> ag = agreement_of(&left, right);
    KernelResult r = pervasive_dispatch(op.code, &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_dispatch declined");
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(N));
}

// The outer road (each of 1000 left items against 10^4 right items) and the
// cyclic roads (a 10^4 by 10^3 left against 10^3 right items along its
// trailing axis, and the mirror), through explicit agreements.
enum class Road { Outer, FramesCyclic, Cyclic };
const char* road_name(Road r) { return r == Road::Outer ? "outer" : r == Road::FramesCyclic ? "cyclic" : "cyclic-left"; }

Item booleans(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Buf<uint8_t> b(n);
  uint8_t* p = b.grow(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(rng() & 1);
  return array_item_new(Dims{n}, Storage::booleans(std::move(b)));
}

void run_road(benchmark::State& state, PrimitiveCode code, bool sentinel, Road road) {
  const size_t small = 1000, large = road == Road::Outer ? 10'000 : 10'000'000;
  auto make = [&](size_t n, uint64_t seed) {
    if (!sentinel) return booleans(n, seed);
    std::mt19937_64 rng(seed);
    Buf<int64_t> b(n);
    int64_t* p = b.grow(n);
    for (size_t i = 0; i < n; ++i) p[i] = int64_t(rng() % 2'000'001) - 1'000'000;
    p[n / 2] = INF_CODE;
    return array_item_new(Dims{n}, Storage::integers(std::move(b), true));
  };
  Item left, right;
  std::optional<FrameAgreement> ag;
  switch (road) {
    case Road::Outer:
      left = make(small, 1), right = make(large, 2);
      ag.emplace(PositionalMap{PositionalMap::Repeated, large}, PositionalMap{PositionalMap::Cyclic, large},
                 Dims{small, large}, small * large);
      break;
    case Road::FramesCyclic:
      left = make(large, 1), right = make(small, 2);
      ag.emplace(MAP_IDENTITY, PositionalMap{PositionalMap::Cyclic, small}, Dims{large / small, small}, large);
      break;
    case Road::Cyclic:
      left = make(small, 1), right = make(large, 2);
      ag.emplace(PositionalMap{PositionalMap::Cyclic, small}, MAP_IDENTITY, Dims{large / small, small}, large);
      break;
  }
  for (auto _ : state) {
    KernelResult r = pervasive_dispatch(code, &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_dispatch declined");
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ag->n));
}

// ---- Complex + × ÷ = of two complex vectors, × of a complex vector with a
// float scalar, - of a float vector with a complex one: parts with a
// fraction, none zero.

Item complex_vector(uint64_t seed) {
  std::mt19937_64 rng(seed);
  Buf<Complex> b(N);
  Complex* p = b.grow(N);
  for (size_t i = 0; i < N; ++i) p[i] = {1.0 + double(rng() % 1'000'000) / 1024.0, 1.0 + double(rng() % 1'000'000) / 1024.0};
  return array_item_new(Dims{N}, Storage::complexes(std::move(b)));
}

struct ComplexCase {
  const char* name;
  PrimitiveCode code;
  bool left_complex, right_complex, right_scalar;
  bool one_vector = false;  // the left operand on both sides, as compare.py passes it
};
constexpr ComplexCase COMPLEX_CASES[] = {{"+/c128.c128/vv", {0, 0}, true, true, false},
                                         {"×/c128.c128/vv", {0, 2}, true, true, false},
                                         {"÷/c128.c128/vv", {0, 3}, true, true, false},
                                         {"×/c128.f64/vs", {0, 2}, true, false, true},
                                         {"-/f64.c128/vv", {0, 1}, false, true, false},
                                         {"=/c128.c128/vv", {4, 0}, true, true, false},
                                         {"=/c128.c128/vv one vector", {4, 0}, true, true, false, true}};

void run_complex(benchmark::State& state, ComplexCase c) {
  const Item left = c.left_complex ? complex_vector(1) : random_vector<double>(1);
  const Item right = c.one_vector     ? left
                     : c.right_scalar ? Item::real(2.5)
                     : c.right_complex ? complex_vector(2)
                                       : random_vector<double>(2);
  for (auto _ : state) {
    KindResult<FrameAgreement> ag = agreement_of(&left, right);
    KernelResult r = pervasive_dispatch(c.code, &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_dispatch declined");
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(N));
}

// ---- The integer family beyond the grid: one width or a mixed pair, a
// scalar on either side, the or/and road on 0/1 bytes, gcd, two monadic
// functions and the outer road. Every result fits the operands' width.

struct IntegerVector {
  IntegerWidth width;
  int64_t lo, hi;
  bool boolean = false;
};

Item integer_vector(const IntegerVector& v, size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const uint64_t span = uint64_t(v.hi - v.lo) + 1;
  auto fill = [&]<class T>(Buf<T> b) {
    T* p = b.grow(n);
    for (size_t i = 0; i < n; ++i) p[i] = T(v.lo + int64_t(rng() % span));
    return b;
  };
  if (v.boolean) return array_item_new(Dims{n}, Storage::booleans(fill(Buf<uint8_t>(n))));
  switch (v.width) {
    case IntegerWidth::U8: return array_item_new(Dims{n}, Storage::integers(fill(Buf<uint8_t>(n))));
    case IntegerWidth::I16: return array_item_new(Dims{n}, Storage::integers(fill(Buf<int16_t>(n))));
    case IntegerWidth::I32: return array_item_new(Dims{n}, Storage::integers(fill(Buf<int32_t>(n))));
    case IntegerWidth::I64: break;
  }
  return array_item_new(Dims{n}, Storage::integers(fill(Buf<int64_t>(n))));
}

struct IntegerCase {
  const char* name;
  PrimitiveCode code;
  IntegerVector left, right;  // left unused for a monadic case
  std::optional<int64_t> scalar;
  Form form;
  bool monadic = false;
};

const IntegerVector U8V{IntegerWidth::U8, 1, 200}, BITS{IntegerWidth::U8, 0, 1}, I16V{IntegerWidth::I16, 1, 30'000},
    I32V{IntegerWidth::I32, 1, 1'000'000}, I64V{IntegerWidth::I64, 1, int64_t(1) << 40},
    BOOLS{IntegerWidth::U8, 0, 1, true};

const IntegerCase INTEGER_CASES[] = {
    {"-/i16.i16/vv", {0, 1}, I16V, I16V, {}, Form::VV},
    {"+/i64.i64/vv", {0, 0}, I64V, I64V, {}, Form::VV},
    {"×/i64.i64/vs", {0, 2}, I64V, I64V, 1000, Form::VS},
    {"⌈/i32.i32/vv", {1, 2}, I32V, I32V, {}, Form::VV},
    {"⌊/u8.u8/sv", {1, 1}, U8V, U8V, 7, Form::SV},
    {"≠/i16.i16/vv", {4, 1}, I16V, I16V, {}, Form::VV},
    {"∨/u8.u8/vv", {1, 10}, BITS, BITS, {}, Form::VV},
    {"∨/i32.i32/vv", {1, 10}, I32V, I32V, {}, Form::VV},
    {"-/i32", {0, 1}, I32V, I32V, {}, Form::VV, true},
    {"~/bool", {1, 14}, BOOLS, BOOLS, {}, Form::VV, true},
};

void run_integer(benchmark::State& state, const IntegerCase& c) {
  const Item vx = integer_vector(c.left, N, 1), vy = integer_vector(c.right, N, 2);
  const Item s = Item::integer(c.scalar.value_or(0));
  const Item& left = c.form == Form::SV ? s : vx;
  const Item& right = c.form == Form::VS ? s : vy;
  for (auto _ : state) {
    KindResult<FrameAgreement> ag = agreement_of(c.monadic ? nullptr : &left, right);
    KernelResult r = pervasive_dispatch(c.code, c.monadic ? nullptr : &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_dispatch declined");
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(N));
}

// + of 32-bit integers on the outer road: 1000 by 10^4.
void run_integer_outer(benchmark::State& state) {
  const size_t small = 1000, large = 10'000;
  const Item left = integer_vector(I32V, small, 1), right = integer_vector(I32V, large, 2);
  const FrameAgreement ag(PositionalMap{PositionalMap::Repeated, large}, PositionalMap{PositionalMap::Cyclic, large},
                          Dims{small, large}, small * large);
  for (auto _ : state) {
    KernelResult r = pervasive_dispatch({0, 0}, &left, right, ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_dispatch declined");
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ag.n));
}

// ⍟ * √ of two 10^6-element float vectors: the kernel through the entry,
// and a plain loop calling the same functions of the C library on the same
// values, which the kernel should stay close to.
constexpr size_t LIBM_N = 1'000'000;

struct LibmCase {
  const char* glyph;
  PrimitiveCode code;
  double (*element)(double, double);
};
const LibmCase LIBM_OPS[] = {
    {"⍟", {1, 4}, [](double x, double y) { return float_log_f64(x, y); }},
    {"*", {1, 3}, [](double x, double y) { return std::pow(x, y); }},
    {"√", {1, 8}, [](double x, double y) { return real_root_value(x, y); }},
};

Item libm_vector(uint64_t seed) {
  std::mt19937_64 rng(seed);
  Buf<double> b(LIBM_N);
  double* p = b.grow(LIBM_N);
  for (size_t i = 0; i < LIBM_N; ++i) p[i] = 1.0 + double(rng() % 1'000'000) / 1024.0;
  return array_item_new(Dims{LIBM_N}, Storage::floats(std::move(b)));
}

void run_libm(benchmark::State& state, LibmCase op, bool kernel) {
  const Item left = libm_vector(1), right = libm_vector(2);
  const double* x = left.as_array().store().elems<double>().data();
  const double* y = right.as_array().store().elems<double>().data();
  for (auto _ : state) {
    if (kernel) {
      KindResult<FrameAgreement> ag = agreement_of(&left, right);
      KernelResult r = pervasive_dispatch(op.code, &left, right, *ag);
      if (!r.has_value()) {
        state.SkipWithError("pervasive_dispatch declined");
        break;
      }
      benchmark::DoNotOptimize(r.value);
    } else {
      Buf<double> out(LIBM_N);
      double* dst = out.grow(LIBM_N);
      for (size_t i = 0; i < LIBM_N; ++i) dst[i] = op.element(x[i], y[i]);
      benchmark::DoNotOptimize(dst);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(LIBM_N));
}

const bool registered = [] {
  for (const IntegerCase& c : INTEGER_CASES) {
    std::string name = std::string(c.monadic ? "BM_PervasiveMonadic/" : "BM_Pervasive/") + c.name;
    benchmark::RegisterBenchmark(name.c_str(), run_integer, c)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_PervasiveRoad/+/i32/outer", run_integer_outer)->Unit(benchmark::kMillisecond);
  for (const Op& op : OPS)
    for (const Pair& pair : PAIRS)
      for (Form form : {Form::VV, Form::SV, Form::VS}) {
        std::string name = std::string("BM_Pervasive/") + op.glyph + "/" + type_name(pair.left) + "." +
                           type_name(pair.right) + "/" + form_name(form);
        benchmark::RegisterBenchmark(name.c_str(), run_case, op.code, pair, form)->Unit(benchmark::kMillisecond);
      }
  for (const SentinelCase& op : SENTINEL_OPS)
    for (Form form : {Form::VV, Form::SV, Form::VS}) {
      std::string name = std::string("BM_Pervasive/") + op.glyph + "/i64x.i64x/" + form_name(form);
      benchmark::RegisterBenchmark(name.c_str(), run_sentinel, op, form)->Unit(benchmark::kMillisecond);
    }
  struct RoadCase {
    const char* glyph;
    PrimitiveCode code;
    bool sentinel;
  };
  for (RoadCase c : {RoadCase{"∧", {1, 11}, false}, RoadCase{"=", {4, 0}, false}, RoadCase{"+", {0, 0}, true}})
    for (Road road : {Road::Outer, Road::FramesCyclic, Road::Cyclic}) {
      std::string name = std::string("BM_PervasiveRoad/") + c.glyph + "/" + (c.sentinel ? "i64x" : "bool") + "/" +
                         road_name(road);
      benchmark::RegisterBenchmark(name.c_str(), run_road, c.code, c.sentinel, road)->Unit(benchmark::kMillisecond);
    }
  for (const ComplexCase& c : COMPLEX_CASES) {
    std::string name = std::string("BM_PervasiveComplex/") + c.name;
    benchmark::RegisterBenchmark(name.c_str(), run_complex, c)->Unit(benchmark::kMillisecond);
  }
  for (const LibmCase& op : LIBM_OPS)
    for (bool kernel : {true, false}) {
      std::string name = std::string("BM_PervasiveLibm/") + op.glyph + "/f64.f64/" + (kernel ? "kernel" : "loop");
      benchmark::RegisterBenchmark(name.c_str(), run_libm, op, kernel)->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
