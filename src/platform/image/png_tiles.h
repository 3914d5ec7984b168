#pragma once
// Cuts tiles out of PNG screenshots for the region locator: decode, crop, scale, encode
// again (libpng; never Qt).
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/grounding/region_locating.h"
#include "platform/image/png_encoder.h"

namespace kestrova::image {

// Larger images are refused rather than decoded (a 16K × 16K screen is 256 M pixels).
inline constexpr std::uint64_t kMaxDecodedPixels = 16384ull * 16384ull;

// The pixels of a PNG file as 8-bit RGB (alpha composed over black, grey expanded);
// nothing when the bytes are not a PNG libpng can read, or the image holds more than
// kMaxDecodedPixels. Any thread.
std::optional<RGBImage> decodePNG(const std::vector<std::uint8_t>& png);

// `region` of `image` (fractional pixels, cut to the image) resampled bilinearly to
// `width` × `height`; nothing when the cut region or the target size is empty.
std::optional<RGBImage> resample(const RGBImage& image, const Rect& region, int width, int height);

// The edition's tile imaging: the region, cut to the image, is scaled so that its longer
// side is `upscale` pixels (at most kMaxSide; a non-positive or non-finite `upscale`
// keeps its size), and its step maps pixels of the image passed in to pixels of the crop
// exactly, each axis by its own factor, labelled "crop". A stateless value; any thread.
class PNGTileImaging final : public TileImaging {
 public:
  static constexpr int kMaxSide = 8192;

  std::optional<CroppedImage> crop(const std::vector<std::uint8_t>& imageData, const Rect& region,
                                   double upscale) override;
};

}  // namespace kestrova::image
