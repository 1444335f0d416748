// Stores converted to vectors of one fixed machine type.
#pragma once

#include <string_view>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"
#include "base/core.hpp"

namespace kavrel {

KindResult<uint8_t> item_to_byte(const Item& it);
KindResult<uint32_t> item_to_u32(const Item& it);

KindResult<Buf<uint8_t>> view_to_byte_vector(const TypedView& v);
KindResult<Buf<uint32_t>> view_to_u32_vector(const TypedView& v);
KindResult<Buf<uint64_t>> view_to_count_vector(const TypedView& v);
KindResult<Buf<uint64_t>> view_to_count_vector_b(const TypedView& v);
KindResult<Buf<int64_t>> view_to_nonnegative_vector(const TypedView& v);
KindResult<Buf<int64_t>> view_to_i64_vector(const TypedView& v);

Buf<double> f64_vector_from_u8s(std::span<const uint8_t> v);
Buf<double> f64_vector_from_i16s(std::span<const int16_t> v);
Buf<double> f64_vector_from_i32s(std::span<const int32_t> v);
Buf<double> f64_vector_from_i64s(std::span<const int64_t> v);

// The dimensions of an array received as JSON: each element the text of a JSON
// number, or none for any other JSON value. Fails with "invalid array dimension".
MsgResult<Dims> dims_from_json(const std::vector<std::optional<std::string_view>>& elements);

}  // namespace kavrel
