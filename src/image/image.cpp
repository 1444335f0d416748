/*
 * Moves pictures between encoded bytes and real arrays, with the codec's sample buffers in
 * between. Reading takes a path, a byte vector or a ready array, checks it as a picture and
 * attaches a renderer to the result. Writing checks the array's shape and numbers, turns the
 * samples into bytes and hands them to the encoder. The renderer follows that same writing path
 * and wraps its PNG in a bundle. Codec failures become call errors here.
 */
#include "image/image.hpp"

#include <cmath>

#include "array/elements.hpp"
#include "call/context.hpp"
#include "files/paths.hpp"
#include "handler/renderers.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

constexpr const char* TOO_LARGE = "image exceeds array limits";

// Rounded half away from zero, as std::round, without its call: below 255
// the fraction x − ⌊x⌋ is exact.
uint8_t sample_byte(double v) {
  // The comparison is negated because a comparison with NaN is false: v <= 0 would let NaN through
  // to the integer conversion below, which is undefined for it.
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  // For v = 0.5, x is 127.5 and whole is 127; the fraction reaches 0.5, so the result is 128.
  const double x = v * 255;
  const auto whole = uint32_t(x);
  return uint8_t(whole + uint32_t(x - double(whole) >= 0.5));
}

Result<Item> bytes_item(Bytes bytes, const CallContext& ctx) {
  return call_result(bytes_to_value(std::move(bytes)), ctx, TOO_LARGE);
}

Result<Item> image_renderer(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  Item png = TRY(bytes_item(TRY(encode_picture(right, ImageFormat::Png, ctx)), ctx));
  return renderer_bundle("image/png", std::move(png), "invalid image MIME bundle", ctx);
}

}  // namespace

Result<EightBitPicture> picture_to_bytes(const Item& value, const CallContext& ctx) {
  const Array* a = value.is(Tag::Array) ? &value.as_array() : nullptr;
  const bool shaped = a && (a->rank() == 2 || (a->rank() == 3 && a->dims()[2] >= 1 && a->dims()[2] <= 4));
  // This return also covers a null a, so everything below may dereference it.
  if (!shaped)
    return call_error(ctx, ErrorCode::Rank, "a picture has axes for rows, columns and up to four channels");
  std::optional<Converted<double>> values = values_as_f64(value);
  if (!values) return call_error(ctx, ErrorCode::Domain, "a picture holds real numbers");
  EightBitPicture out;
  out.rows = a->dims()[0];
  out.columns = a->dims()[1];
  // Shapes 4 5 and 4 5 1 both give one channel and the same samples.
  out.channels = a->rank() == 3 ? unsigned(a->dims()[2]) : 1;
  uint8_t* to = out.samples.grow(values->size());
  const double* from = values->data();
  for (size_t i = 0; i < values->size(); i++) to[i] = sample_byte(from[i]);
  return out;
}

Result<Item> decode_picture(std::span<const uint8_t> bytes, const CallContext& ctx) {
  // The callback can only answer true or false, so the interrupt's own error is kept here and
  // returned in place of the codec's message.
  std::optional<EvalError> stopped;
  auto decoded = decode_image_bytes(bytes, [&] {
    auto r = ctx.session.control.check_interrupt(ctx.span);
    if (!r) stopped = std::move(r.error());
    return !r;
  });
  if (!decoded) {
    if (decoded.error().stopped && stopped) return std::unexpected(std::move(*stopped));
    if (decoded.error().too_large) return call_error(ctx, ErrorCode::Limit, TOO_LARGE);
    return call_error(ctx, ErrorCode::Domain, "invalid image: " + decoded.error().message);
  }
  Dims dims{decoded->rows, decoded->columns};
  // One channel adds no axis, so a 4 5 1 array written as PNG reads back as 4 5.
  if (decoded->channels > 1) dims.push_back(decoded->channels);
  std::optional<Item> out = array_from_f64s(std::move(dims), std::move(decoded->samples));
  if (!out) return call_error(ctx, ErrorCode::Limit, TOO_LARGE);
  return std::move(*out);
}

Result<Bytes> encode_picture(const Item& picture, ImageFormat format, const CallContext& ctx) {
  EightBitPicture samples = TRY(picture_to_bytes(picture, ctx));
  auto encoded = encode_image_bytes(samples, format);
  if (!encoded) return call_error(ctx, ErrorCode::Domain, "image encoding failed: " + encoded.error());
  return std::move(*encoded);
}

Result<Item> system_image(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  // Both decoding branches replace this; a ready array keeps its own values, unclipped and
  // unrounded.
  Item picture = right;
  if (std::optional<Text> path = value_as_text(right)) {
    // The file is held to what a byte vector of it could be, and its read ends
    // as soon as its first bytes are no picture's.
    const ReadBound bound{MAX_ITEMS, false, [](std::span<const uint8_t> head) { return !may_be_picture(head); }};
    Bytes bytes = TRY(read_resolved_file(ctx, (*path)->text, bound, TOO_LARGE));
    picture = TRY(decode_picture(bytes.span(), ctx));
  } else if (right.is(Tag::Array) && right.as_array().rank() == 1) {
    std::optional<Bytes> bytes = bytes_from_value(right);
    if (!bytes) return call_error(ctx, ErrorCode::Domain, "bytes must be integral numbers in 0..255");
    picture = TRY(decode_picture(bytes->span(), ctx));
  } else {
    // The converted samples are dropped. The call is made for its checks, so that a bad array
    // fails here and not later, when the renderer runs.
    TRY(picture_to_bytes(right, ctx));
  }
  return attach_renderer(std::move(picture), "image-renderer", image_renderer, "invalid image", ctx);
}

Result<Item> system_image_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const std::string format = TRY(left_text_or_default(left, "png", ctx));
  // The names must match exactly: "PNG" is refused.
  if (format != "png" && format != "jpeg")
    return call_error(ctx, ErrorCode::Domain, "•image⁻¹ encodes \"png\" or \"jpeg\"");
  return bytes_item(TRY(encode_picture(right, format == "png" ? ImageFormat::Png : ImageFormat::Jpeg, ctx)), ctx);
}

}  // namespace kavrel
