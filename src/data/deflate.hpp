// •deflate and •deflate⁻¹: gzip, zlib and raw DEFLATE, one codec routine run
// in either direction.
#pragma once

#include "files/bytes.hpp"

namespace kavrel {

enum class CodecDirection : uint8_t { Decompress, Compress };

// The codec over whole bytes with zlib's window bits (31 gzip, 15 zlib, -15
// raw). Decompressing stops with LIMIT "invalid byte vector" once the output
// passes `output_limit`; damaged data is DOMAIN "invalid compressed data: …".
Result<Bytes> run_codec(std::span<const uint8_t> input, int window_bits, CodecDirection direction, uint64_t output_limit,
                        const CallContext& ctx);

Result<Item> deflate_codec(const std::optional<Item>& left, const Item& right, const CallContext& ctx,
                           CodecDirection direction);

Result<Item> system_deflate(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_deflate_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
