// Scalar functions on long vectors through the one entry, pervasive_apply:
// + × < = | over u8, i32 and f64 vectors, the mixed pairs, and a scalar on
// either side of a vector; + - × ÷ ⌈ < over 64-bit vectors holding one
// special code; the outer and cyclic roads; ⍟ * √ of two float vectors
// beside a plain loop over the same C library calls.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "array/array.hpp"
#include "number/real_rules.hpp"
#include "pervasive/pervasive.hpp"

using namespace kavrel;

namespace {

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
    std::optional<FrameAgreement> ag = frame_agreement_simple(&left, right);
    if (!ag) {
      state.SkipWithError("operands do not agree");
      break;
    }
    KernelResult r = pervasive_apply(code, &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_apply declined");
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
    std::optional<FrameAgreement> ag = frame_agreement_simple(&left, right);
    KernelResult r = pervasive_apply(op.code, &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_apply declined");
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
    KernelResult r = pervasive_apply(code, &left, right, *ag);
    if (!r.has_value()) {
      state.SkipWithError("pervasive_apply declined");
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ag->n));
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
      std::optional<FrameAgreement> ag = frame_agreement_simple(&left, right);
      KernelResult r = pervasive_apply(op.code, &left, right, *ag);
      if (!r.has_value()) {
        state.SkipWithError("pervasive_apply declined");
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
  for (const LibmCase& op : LIBM_OPS)
    for (bool kernel : {true, false}) {
      std::string name = std::string("BM_PervasiveLibm/") + op.glyph + "/f64.f64/" + (kernel ? "kernel" : "loop");
      benchmark::RegisterBenchmark(name.c_str(), run_libm, op, kernel)->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace
