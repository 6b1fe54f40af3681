#include "imageguard.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace {

// Big-endian 32-bit words, as XCF files write them.
std::string be32(std::initializer_list<uint32_t> Words)
{
  std::string Bytes;
  for (uint32_t Word : Words)
    for (int Shift = 24; Shift >= 0; Shift -= 8) Bytes += static_cast<char>(Word >> Shift & 0xff);
  return Bytes;
}

// An uncompressed XCF of image type Type (0 RGB, 2 indexed) whose one 8 x 4
// layer holds pixels of Bpp bytes, all 1, with further properties for the
// image and the layer, and a channel with ChannelProps when they are given.
std::string xcf(uint32_t Type, uint32_t Bpp, const std::string& ImageProps, const std::string& LayerProps,
                const std::string& ChannelProps = "")
{
  const uint32_t W = 8, H = 4, End = 0, Visible = 8, Offsets = 15;
  const bool Channel = !ChannelProps.empty();
  const std::string Head = std::string("gimp xcf file\0", 14) + be32({W, H, Type}) + ImageProps + be32({End, 0});
  const uint32_t Layer = static_cast<uint32_t>(Head.size()) + (Channel ? 16 : 12);
  const std::string LayerPart = be32({W, H, 0, 2}) + std::string("L\0", 2) + LayerProps +
                                be32({Visible, 4, 1, Offsets, 8, 0, 0, End, 0});
  const uint32_t Hierarchy = Layer + static_cast<uint32_t>(LayerPart.size()) + 8, Level = Hierarchy + 20,
                 Tile = Level + 16, ChannelAt = Tile + W * H * Bpp;
  return Head + be32({Layer, 0}) + (Channel ? be32({ChannelAt, 0}) : be32({0})) + LayerPart + be32({Hierarchy, 0}) +
         be32({W, H, Bpp, Level, 0}) + be32({W, H, Tile, 0}) + std::string(W * H * Bpp, '\x01') +
         (Channel ? be32({W, H, 2}) + std::string("C\0", 2) + ChannelProps + be32({End, 0, 0}) : "");
}

}  // namespace

// Pictures whose headers their walks once misread: comments longer than a
// walk's steps or ended by a carriage return, numbers past 64 KiB, decoders
// that take more than the declared pixels need (a HAM picture's rows padded
// to 16 pixels of 24 bits, an XPM's table of 24 bytes a colour), pixels that
// spell SVG, and XCF colour maps of the image and a layer.
TEST(ImageGuard, LongCommentsCarriageReturnsPaddedRowsColourTablesSvgLookalikesAndXcfsStillDecode)
{
  temp_dir Dir;
  const std::string Grey(64 * 48, '\n');
  write_file("long.pgm", "P5\n#" + std::string(70000, 'x') + "\n64 48\n255\n" + Grey);
  write_file("cr.pgm", "P5\r# made elsewhere\r64 48\r255\r" + Grey);
  const std::string Header("BMHD\0\0\0\x14\0\x01\x9c\x40\0\0\0\0\x06\0\0\0\0\0\x01\x01\0\0\0\0"
                           "CAMG\0\0\0\x04\0\0\x08\0BODY\0\x07\x53\0", 48);
  const std::string Body(40000 * 6 * 2, '\0');  // 40000 rows of 6 planes of 2 bytes
  write_file("ham.iff", "FORM" + std::string("\0\x07\x53\x34ILBM", 8) + Header + Body);
  std::string Xpm = "/* XPM */\nstatic char *x[] = {\n\"1 1 160000 3\",\n";
  for (int i = 0; i < 160000; ++i)
    Xpm += std::string("\"") + char('#' + i % 90) + char('#' + i / 90 % 90) + char('#' + i / 8100) + " c #000000\",\n";
  write_file("colours.xpm", Xpm + "\"###\"};\n");
  // A scanned A4 page whose height starts at the 65536th byte.
  const std::string Pbm = "P4\n2480 #" + std::string(65536 - 10, 'c') + "\n";
  write_file("a4.pbm", Pbm + "3508\n" + std::string(310 * 3508, '\0'));
  // A PPM whose first pixels spell what SDL_image takes for SVG in a file of
  // no format it tries before.
  write_file("svg.ppm", "P6\n64 48\n255\n<svg" + std::string(64 * 48 * 3 - 4, '\x10'));
  const std::string TwoColours = be32({1, 10, 2}) + std::string(6, '\x80');
  write_file("indexed.xcf", xcf(2, 1, TwoColours, ""));
  write_file("rgb.xcf", xcf(0, 3, "", TwoColours, be32({8, 4, 0})));  // and a hidden channel
  for (const char* File : {"long.pgm", "cr.pgm", "ham.iff", "colours.xpm", "a4.pbm", "svg.ppm", "indexed.xcf", "rgb.xcf"}) {
    image_decode_result Result = image_unloadable;
    SDL_Surface* Surface = image_decode(File, Result);
    EXPECT_TRUE(Surface != nullptr && Result == image_decoded) << File << ": " << SDL_GetError();
    SDL_FreeSurface(Surface);
  }
}

// SDL_image's decoders write without a check to an XPM's 8-bit surface, an
// XCF's colour maps and a QOI file's copy: refusing those blocks would crash.
TEST(ImageGuard, FilesWhoseDecodersWouldWriteToARefusedBlockAreRefusedBeforeDecoding)
{
  temp_dir Dir;
  write_file("comment.xpm", "/* XPM */\n/*" + std::string(66000, 'x') + "*/\n\"20000 20000 1 1\",\n\"a c #000000\",\n");
  const std::string ClaimsTooMany = be32({1, 4, 0x06000000});  // a colour map of 0x06000000 colours
  write_file("image.xcf", xcf(2, 1, ClaimsTooMany, ""));
  write_file("layer.xcf", xcf(0, 3, "", ClaimsTooMany));
  write_file("channel.xcf", xcf(0, 3, "", "", ClaimsTooMany));
  // SDL_image copies a QOI file whole into one block; this one's size is
  // the allocator's largest block, one byte short of its copy.
  write_file("sparse.qoi", "qoif" + be32({64, 64}) + std::string("\x04\0", 2));
  std::filesystem::resize_file("sparse.qoi", (1ULL << 28) + 4096);
  const std::pair<const char*, image_decode_result> Files[] = {{"comment.xpm", image_too_large},
                                                                {"image.xcf", image_unloadable},
                                                                {"layer.xcf", image_unloadable},
                                                                {"channel.xcf", image_unloadable},
                                                                {"sparse.qoi", image_too_large}};
  for (const auto& [File, Expected] : Files) {
    image_decode_result Result = image_decoded;
    EXPECT_EQ(image_decode(File, Result), nullptr) << File;
    EXPECT_EQ(Result, Expected) << File;
  }
}
