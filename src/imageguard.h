// The guards around SDL_image's decoders: a bound on SDL's allocator, and
// walks of picture headers that read a picture's size, and the blocks its
// decoder takes without checking them, before a pixel is decoded.
#pragma once

#include <string>

#include "image.h"

struct SDL_RWops;

// Whether SDL_image takes the file at Path for a TGA, a format it knows only
// by its path's extension.
bool imageguard_tga_hint(const std::string& Path);

// The surface of the picture File, opened from Path, decoded by SDL_image,
// or null, with Result telling why, as image_decode does for what it opens.
// MemoryRanOut tells whether the system had no memory for a block the bound
// allowed.
SDL_Surface* imageguard_decode(SDL_RWops* File, const std::string& Path, image_decode_result& Result,
                               bool& MemoryRanOut);
