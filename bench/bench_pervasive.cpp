// Scalar functions on long vectors through the one entry, pervasive_apply:
// + × < = | over u8, i32 and f64 vectors, the mixed pairs, and a scalar on
// either side of a vector.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "array/array.hpp"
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

const bool registered = [] {
  for (const Op& op : OPS)
    for (const Pair& pair : PAIRS)
      for (Form form : {Form::VV, Form::SV, Form::VS}) {
        std::string name = std::string("BM_Pervasive/") + op.glyph + "/" + type_name(pair.left) + "." +
                           type_name(pair.right) + "/" + form_name(form);
        benchmark::RegisterBenchmark(name.c_str(), run_case, op.code, pair, form)->Unit(benchmark::kMillisecond);
      }
  return true;
}();

}  // namespace
