#pragma once
// Scaling of captured screen images: the describe models see a window at the capture
// scale, text recognition at full resolution. Pure functions, callable from any thread.
#include "platform/image/png_encoder.h"

namespace kestrova::image {

// The image at `scale` (0 < scale <= 1), each output pixel the mean of the source pixels
// it covers; width and height are rounded and at least 1. A scale of 1 or more, or one
// that is not a number, gives the image unchanged; an empty image stays empty.
RGBImage scaledDown(const RGBImage& image, double scale);

}  // namespace kestrova::image
