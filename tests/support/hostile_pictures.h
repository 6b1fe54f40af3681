// Picture files on which SDL_image's decoders misbehave, for the tests of
// decoding them apart.
#pragma once

#include <string>

// An XPM whose pixel names a colour its table never defines: the decoder
// crashes.
std::string xpm_of_an_undefined_colour();
// An XCF whose 8192 x 8192 layer stands Count times in its layer list:
// SDL_image blends it over the whole canvas each time, for minutes.
std::string xcf_of_one_layer_named_again(unsigned Count);
// A TIFF of 8192 x 8192 pixels of 40 bytes each in one deflated strip:
// reading it takes a block of 2.5 GiB.
std::string tiff_of_wide_pixels();
