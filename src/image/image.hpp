// Pictures: real arrays of rows × columns (× 1 to 4 channels) with values
// nominally in 0..1, read from PNG and JPEG (•image) and written back to
// them (•image⁻¹); a picture shows itself as PNG.
#pragma once

#include <optional>
#include <span>

#include "files/bytes.hpp"
#include "image/codec.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// The picture's checks, then its samples as bytes: clipped to 0..1, ×255,
// rounded half away from zero; NaN is 0.
Result<EightBitPicture> picture_to_bytes(const Item& value, const CallContext& ctx);
// A float array of rows × columns, or rows × columns × channels beyond one.
Result<Item> decode_picture(std::span<const uint8_t> bytes, const CallContext& ctx);
Result<Bytes> encode_picture(const Item& picture, ImageFormat format, const CallContext& ctx);

Result<Item> system_image(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_image_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
