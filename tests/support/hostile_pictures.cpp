/*
 * Builds picture files on which SDL_image's decoders misbehave, as byte strings the tests write to
 * disk. A shared helper, words, lays out unsigned values as fixed-width integers in either byte
 * order, and be32 is its big-endian 4-byte form. Each builder computes the offsets of the later
 * parts from the sizes of the earlier ones, so every pointer inside a file lands just after the
 * data before it.
 */
#include "hostile_pictures.h"

#include <cstdint>
#include <initializer_list>

namespace {

// Words of Bytes bytes, big-endian as XCF files write them or
// little-endian as the TIFF here does.
std::string words(std::initializer_list<uint32_t> Values, int Bytes, bool BigEndian)
{
  std::string Out;
  for (uint32_t Value : Values)
    for (int i = 0; i < Bytes; ++i) Out += static_cast<char>(Value >> 8 * (BigEndian ? Bytes - 1 - i : i) & 0xff);
  return Out;
}

std::string be32(std::initializer_list<uint32_t> Values) { return words(Values, 4, true); }

}  // namespace

std::string xpm_of_an_undefined_colour()
{
  // One pixel of one colour, one character per pixel: the table defines "a" but the pixel is "b".
  return "/* XPM */\nstatic char *x[] = {\n\"1 1 1 1\",\n\"a c #000000\",\n\"b\"};\n";
}

std::string xcf_of_one_layer_named_again(unsigned Count)
{
  const uint32_t Side = 8192, Visible = 8, Offsets = 15;
  std::string Head = std::string("gimp xcf file\0", 14) + be32({Side, Side, 0, 0, 0});
  // The layer follows the Count layer pointers and the two zero words that end the layer and
  // channel lists; with Count 3000 it starts at 34 + 12000 + 8 = 12042.
  const uint32_t Layer = static_cast<uint32_t>(Head.size()) + 4 * Count + 8;
  // Every entry of the layer list points at the same layer.
  for (uint32_t i = 0; i < Count; ++i) Head += be32({Layer});
  const std::string LayerPart = be32({Side, Side, 1, 2}) + std::string("L\0", 2) +
                                be32({Visible, 4, 1, Offsets, 8, 0, 0, 0, 0});
  // The 8 bytes after the layer are its hierarchy pointer and a zero mask pointer; the hierarchy's
  // five words take 20 bytes before the level.
  const uint32_t Hierarchy = Layer + static_cast<uint32_t>(LayerPart.size()) + 8, Level = Hierarchy + 20;
  return Head + be32({0, 0}) + LayerPart + be32({Hierarchy, 0}) + be32({Side, Side, 4, Level, 0}) +
         be32({Side, Side, 0});
}

std::string tiff_of_wide_pixels()
{
  // Arrays is where the data after the directory begins: 8 header bytes, a 2-byte entry count, 11
  // entries of 12 bytes and a 4-byte next-directory word, 146 in all.
  const uint32_t Samples = 40, Entries = 11, Arrays = 8 + 2 + 12 * Entries + 4;
  // The 40 two-byte sample sizes fill bytes 146 to 225, the 39 two-byte extra entries bytes 226 to
  // 303, and the strip starts at 304.
  const uint32_t Extra = Arrays + 2 * Samples, Strip = Extra + 2 * (Samples - 1);
  const uint32_t Directory[Entries][4] = {{256, 4, 1, 8192}, {257, 4, 1, 8192}, {258, 3, Samples, Arrays},
                                          {259, 3, 1, 8},    {262, 3, 1, 1},    {273, 4, 1, Strip},
                                          {277, 3, 1, Samples}, {278, 4, 1, 8192}, {279, 4, 1, 16},
                                          {284, 3, 1, 1},    {338, 3, Samples - 1, Extra}};
  std::string Tiff = "II*" + words({0}, 1, false) + words({8}, 4, false) + words({Entries}, 2, false);
  for (const uint32_t* E : Directory) Tiff += words({E[0], E[1]}, 2, false) + words({E[2], E[3]}, 4, false);
  Tiff += words({0}, 4, false);
  for (uint32_t i = 0; i < Samples; ++i) Tiff += words({8}, 2, false);
  // The strip is 16 bytes of 'x', matching the 16 its directory entry gives.
  return Tiff + std::string(2 * (Samples - 1), '\0') + std::string(16, 'x');
}
