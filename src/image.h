// Pictures decoded into float RGBA pixels, cached by path, and the six-digit
// colour strings.
#pragma once

#include <string>
#include <vector>

#include "imagedecoder.h"
#include "ref.h"
#include "rngen.h"
#include "vecco.h"

// Pictures of more pixels are refused: one cached image of them would take
// more than 1 GiB of float colours. An 8192 x 8192 picture still loads.
const long long IMAGE_MAX_PIXELS = 1LL << 26;

class image {
 public:
  iloc size;                    // width, height in pixels
  std::vector<fcolor> pixels;   // row-major, top row first

  // Opaque white outside the picture.
  fcolor get_pixel(const iloc& L) const;
  // A pixel picked with one draw of RN; opaque white for an image without pixels.
  fcolor get_any_pixel(rngen& RN) const;
};

// Decodes the picture file at Path into Picture, in a process apart (see
// imagedecoder.h). Anything that is not a regular file is refused without
// being decoded, and so is, as too large, a picture of more than
// IMAGE_MAX_PIXELS pixels.
image_decode_result image_decode(const std::string& Path, image_pixels& Picture);

// The decoded picture at path Name (24 or 32 bits), or a null handle after
// logging. Successful loads are cached for the life of the process. A file
// whose content failed (its decoder crashed or ran out of time or memory
// among them) is not decoded again while it is unchanged (same size and
// times) for a hold of half a second, which doubles with each new failure of
// the unchanged file up to a minute, and is at least ten times what the
// failed decode took: a request within it, by any path of the same type (a
// ".tga" path or another), logs the lines its failure logged and fails
// alike. A file that changes is decoded anew at its next request, and so is
// one that failed for want of a descriptor, memory or a good read, or whose
// decoding process was killed from outside or could not be started.
ref<image> image_load(const std::string& Name);

// A steady clock in nanoseconds, on which a failed file's hold runs; tests
// set it.
extern long long (*image_clock_ns)();

// While one exists, a path that image_load failed to load is not even looked
// up again: a later request for it logs the lines its failure logged and
// fails alike. The render walk keeps one for each frame, within which a
// path's answer cannot change.
class image_failure_memo {
 public:
  image_failure_memo();
  ~image_failure_memo();
  image_failure_memo(const image_failure_memo&) = delete;
  image_failure_memo& operator=(const image_failure_memo&) = delete;
};

// "rrggbb" to (r, g, b, 1); "" gives (0, 0, 0, 0); other lengths warn and
// give (0, 0, 0, 0).
fcolor str2color(const std::string& CHex);
// (r, g, b) as "%02x%02x%02x" of each component times 255, truncated.
std::string color2str(const fcolor& Color);
