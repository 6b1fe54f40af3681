#include "imagedecoder.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hostile_pictures.h"
#include "image.h"
#include "png_writer.h"
#include "processes.h"
#include "temp_dir.h"
#include "trace_capture.h"

// The image cache lives for the whole process and is keyed by path, so every
// test uses file names of its own.

namespace {

// The lines of an image_load(Path) that fails with FailLine.
std::vector<std::string> failed_lines(const std::string& Path, const std::string& FailLine)
{
  return {"- image load: loading " + Path, "* image load fatal: " + FailLine + " ``" + Path + "''"};
}

}  // namespace

// A decoder that crashes (on a pixel of a colour its picture never
// defined), one whose allocation is refused and that then frees a block
// twice, and one that needs more memory than its process may have: each
// gives its failure line, and the next picture loads.
TEST(ImageDecoder, CrashesAndMemoryShortagesGiveTheirFailureLinesAndTheNextPictureLoads)
{
  temp_dir Dir;
  write_file("crash.xpm", xpm_of_an_undefined_colour());
  // A row of 16777472 pixels of 16 characters: its line buffer is one block
  // larger than the allocator gives.
  const std::string Key(16, 'a');
  write_file("refused.xpm", "/* XPM */\nstatic char *x[]={\n\"16777472 1 1 16\",\n\"" + Key + " c #000000\",\n\"" +
                                Key + "\"};\n");
  write_file("hungry.tif", tiff_of_wide_pixels());
  trace_capture Trace;
  Trace.stdout_text();  // failures are reported on standard output
  std::vector<std::string> Expected;
  std::vector<std::pair<std::string, std::string>> Files = {{"crash.xpm", "couldn't load image file"},
                                                            {"refused.xpm", "image too large"}};
  // Without the limit the TIFF takes its 2.5 GiB, and its damaged strip
  // then decodes to a picture.
  if (IMAGE_DECODER_LIMITS_ADDRESS_SPACE) Files.push_back({"hungry.tif", "couldn't load image file"});
  int Next = 0;
  for (const auto& [File, Line] : Files) {
    EXPECT_TRUE(image_load(File).null()) << File;
    const std::string Good = "good" + std::to_string(Next++) + ".png";
    write_png(Good, 3, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_FALSE(image_load(Good).null()) << "after " << File;
    for (const std::string& L : failed_lines(File, Line)) Expected.push_back(L);
    Expected.push_back("- image load: loading " + Good);
  }
  EXPECT_EQ(Trace.lines(), Expected);
}

// A decoder that would blend for minutes is cut off at its processor time,
// and the next picture loads. The failure is not tried again for ten times
// what it took, far beyond the half second of a quick failure: the decoding
// process then is not given it.
TEST(ImageDecoder, ADecoderPastItsProcessorTimeIsCutOffAndNotTriedAgainForTenTimesWhatItTook)
{
  temp_dir Dir;
  write_file("slow.xcf", xcf_of_one_layer_named_again(3000));
  write_png("after.png", 1, 1, 3, {1, 2, 3});
  static long long Offset = 0;
  long long (*Clock)() = image_clock_ns;
  static long long (*Real)() = Clock;
  image_clock_ns = [] { return Real() + Offset; };
  trace_capture Trace;
  Trace.stdout_text();  // failures are reported on standard output
  EXPECT_TRUE(image_load("slow.xcf").null());
  EXPECT_FALSE(image_load("after.png").null());
  const pid_t Helper = image_decoder_helper();
  ASSERT_NE(Helper, -1);
  const std::vector<pid_t> Decoder = child_processes(Helper);
  ASSERT_EQ(Decoder.size(), 1u);
  Offset = 9 * IMAGE_DECODER_CPU_SECONDS * 1000000000LL;
  EXPECT_TRUE(image_load("slow.xcf").null());
  EXPECT_EQ(child_processes(Helper), Decoder);
  image_clock_ns = Clock;
  std::vector<std::string> Expected = failed_lines("slow.xcf", "couldn't load image file");
  Expected.push_back("- image load: loading after.png");
  Expected.push_back(Expected[0]);
  Expected.push_back(Expected[1]);
  EXPECT_EQ(Trace.lines(), Expected);
}

// Killed from outside, the decoding process and the helper are started anew
// at the next request, which loads; the decoding process dies with its
// helper.
TEST(ImageDecoder, TheHelperAndTheDecodingProcessKilledFromOutsideAreStartedAnew)
{
  temp_dir Dir;
  for (const char* File : {"first.png", "second.png", "third.png"}) write_png(File, 1, 1, 3, {1, 2, 3});
  ASSERT_FALSE(image_load("first.png").null());
  const pid_t Helper = image_decoder_helper();
  ASSERT_NE(Helper, -1);
  const std::vector<pid_t> Decoders = child_processes(Helper);
  ASSERT_EQ(Decoders.size(), 1u);
  ASSERT_TRUE(kill_and_see_it_end(Decoders[0]));
  EXPECT_FALSE(image_load("second.png").null());
  process_watch Decoder(child_processes(Helper));
  ASSERT_TRUE(kill_and_see_it_end(Helper));
  EXPECT_TRUE(Decoder.all_ended(10000));
  EXPECT_FALSE(image_load("third.png").null());
  EXPECT_NE(image_decoder_helper(), Helper);
}

// Pictures of several formats, depths and pitches, among them some that
// earlier guards refused (numbers with a sign, comments SDL_image reads, SVG)
// come back with the bytes SDL_image decodes them to. A TGA is one by its
// name only.
TEST(ImageDecoder, PicturesComeBackAsSdlImageDecodesThem)
{
  temp_dir Dir;
  write_file("plus.xpm", "/* XPM */\nstatic char *x[]={\n\"+4 +4 +2 +1\",\n\"a c #ff0000\",\n\"b c #0000ff\",\n"
                         "\"abab\",\n\"baba\",\n\"abab\",\n\"bbbb\"};\n");
  write_file("thumb.xv", "P7 332\n#XVVERSION:Version 2.28\n#IMGINFO:\nplain\n#END_OF_COMMENTS\n3 2 255\n" +
                             std::string("\x01\x02\x03\xe0\x1c\x03", 6));
  write_file("long.pgm", "P5\n#" + std::string(70000, 'x') + "\n5 3\n255\n" + std::string(15, '\x40'));
  write_file("vector.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"3\">"
                           "<rect width=\"3\" height=\"3\" fill=\"#ff8000\"/></svg>");
  write_file("pixel.tga",
             std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x01\0\x20\x08", 18) + "\x01\x02\x03\x04\x05\x06\x07\x08");
  write_png("odd.png", 3, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (const char* File : {"plus.xpm", "thumb.xv", "long.pgm", "vector.svg", "pixel.tga", "odd.png"}) {
    SDL_Surface* Own = IMG_Load(File);
    ASSERT_NE(Own, nullptr) << File;
    image_pixels Apart;
    EXPECT_EQ(image_decode(File, Apart), image_decoded) << File;
    EXPECT_EQ(Apart.w, Own->w) << File;
    EXPECT_EQ(Apart.h, Own->h) << File;
    EXPECT_EQ(Apart.pitch, Own->pitch) << File;
    EXPECT_EQ(Apart.bpp, Own->format->BitsPerPixel) << File;
    if (Apart.pitch == Own->pitch && Apart.h == Own->h) {
      EXPECT_EQ(0, std::memcmp(Apart.bytes, Own->pixels, static_cast<size_t>(Own->pitch) * Own->h)) << File;
    }
    SDL_FreeSurface(Own);
  }
  std::rename("pixel.tga", "pixel.png");
  image_pixels NotTga;
  EXPECT_EQ(image_decode("pixel.png", NotTga), image_unloadable);
}
