// PNG and JPEG through libpng and libjpeg: bytes to samples and back. Only
// these files see the codecs' headers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "base/core.hpp"

namespace kavrel {

// The most samples (rows × columns × channels) a decoded picture may have.
inline constexpr uint64_t MAX_PICTURE_SAMPLES = 1'000'000'000;

// Samples in row-major order with the channels interleaved: grey, grey and
// alpha, RGB or RGBA by the channel count.
struct DecodedPicture {
  uint64_t rows = 0, columns = 0;
  unsigned channels = 1;
  Buf<double> samples;  // each k/255 or k/65535, computed in single precision
};

struct CodecFailure {
  bool too_large = false;  // the header names more than MAX_PICTURE_SAMPLES samples
  bool stopped = false;    // `stop` said so
  std::string message;     // the codec's own text
};

// PNG or JPEG, told apart by their signatures; "unknown image format" for
// anything else. `stop` is asked once per row (and per block of samples
// converted); true ends the decoding.
std::expected<DecodedPicture, CodecFailure> decode_image_bytes(std::span<const uint8_t> bytes,
                                                               const std::function<bool()>& stop);
// False once the first bytes of a file (any number) rule out both formats.
bool may_be_picture(std::span<const uint8_t> head);

struct EightBitPicture {
  uint64_t rows = 0, columns = 0;
  unsigned channels = 1;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  Buf<uint8_t> samples;
};

enum class ImageFormat { Png, Jpeg };

// PNG at the codec's default compression and filters; JPEG at quality 75,
// dropping alpha. The failure is the codec's text.
std::expected<Buf<uint8_t>, std::string> encode_image_bytes(const EightBitPicture& picture, ImageFormat format);

}  // namespace kavrel
