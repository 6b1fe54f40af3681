// Pictures decoded by SDL_image in processes apart from the program's own, so
// that no file's content can crash, hang or swamp the program: its decoders
// crash, spin or take gigabytes on some small files.
//
// On first use the program starts a helper by executing its own executable
// again; the helper, single-threaded, forks the decoding processes, each under
// the limits below. A decoding process decodes one picture after another
// while each ends cleanly; after a crash, a limit or a kill the next picture
// gets a fresh one. The helper and the decoding processes die with the
// program, however it ends.
#pragma once

#include <cstddef>

// Each decoding process's address space: about twice what decoding a
// picture at the pixel limit takes in the hungriest format (1.03 GiB, a
// lossless WebP of 8192 x 8192, with the shared memory mapped). Builds with
// AddressSanitizer leave it out (IMAGE_DECODER_LIMITS_ADDRESS_SPACE is
// false): its shadow memory alone takes terabytes of address space.
const unsigned long long IMAGE_DECODER_ADDRESS_SPACE_BYTES = 2ULL << 30;
extern const bool IMAGE_DECODER_LIMITS_ADDRESS_SPACE;
// Processor time a picture may take, and the time on the clock after which
// its decoding process is killed whatever it does.
const int IMAGE_DECODER_CPU_SECONDS = 10;
const int IMAGE_DECODER_DEADLINE_SECONDS = 30;
// SDL's allocator refuses a decoder any block larger than a 32-bit surface
// of 8192 x 8192 pixels with room for alignment; a picture refused one is
// too large.
const size_t IMAGE_DECODER_BLOCK_MAX_BYTES = (size_t(1) << 28) + 4096;

enum image_decode_result { image_decoded, image_unloadable, image_too_large };

// A decoded picture: what the program reads of an SDL surface. The rows lie
// in shared memory, mapped read-only for as long as the picture lives.
class image_pixels {
 public:
  int w = 0, h = 0;
  int pitch = 0;  // bytes from one row to the next
  int bpp = 0;    // bits a pixel
  const unsigned char* bytes = nullptr;  // h rows of pitch bytes, as SDL_image made them

  image_pixels() = default;
  ~image_pixels();
  image_pixels(const image_pixels&) = delete;
  image_pixels& operator=(const image_pixels&) = delete;

  // Unmaps the rows; the picture is empty again.
  void release();

 private:
  friend image_decode_result imagedecoder_decode(int File, bool Tga, image_pixels& Picture, bool& Lasting);
  void* mapping = nullptr;  // rows mapped for this picture alone
  size_t mapped_bytes = 0;
  bool in_shared_memory = false;  // rows in the memory the next picture comes in
};

// Decodes the picture in the regular file open at descriptor File (which
// stays open and the caller's), as SDL_image reads it by a path that names a
// TGA (Tga) or not. Too large for a picture of more than IMAGE_MAX_PIXELS
// pixels or one whose decoder was refused a block; unloadable for what
// SDL_image cannot decode, and for a decoder that crashed, ran out of
// memory or time, or could not be started, which also logs why. Lasting
// tells whether the result is the file's own, which the same file gives
// again: a failure is not after a failed read, a decoding process killed
// from outside, one that could not be started, or memory the program
// lacked.
image_decode_result imagedecoder_decode(int File, bool Tga, image_pixels& Picture, bool& Lasting);
