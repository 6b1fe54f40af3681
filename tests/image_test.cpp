#include "image.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "png_writer.h"
#include "temp_dir.h"
#include "trace_capture.h"

// The image cache lives for the whole process and is keyed by path, so every
// test uses file names of its own.

namespace {

void expect_color(const fcolor& C, float R, float G, float B, float A)
{
  EXPECT_EQ(C[0], R);
  EXPECT_EQ(C[1], G);
  EXPECT_EQ(C[2], B);
  EXPECT_EQ(C[3], A);
}

// 3 x 2, 24 bits: row 0 = (10,20,30) (40,50,60) (70,80,90), row 1 = ... (250,251,252).
const std::vector<unsigned char> RGB_3X2 = {10, 20, 30, 40, 50, 60, 70, 80, 90,
                                            100, 110, 120, 130, 140, 150, 250, 251, 252};

// The steady clock on which a failed file's hold runs, once a test installs
// it.
long long clock_at = 0;
long long test_clock() { return clock_at; }

// While one lives, no descriptor beyond those open can be opened, or, with
// Spare, that many more. A request that decodes fails to open its file
// then, where one whose failure is held logs that failure's line. The
// sanitizer build checks the trace stream's type at its first line through
// a pipe: a test logs a line before it takes away the descriptors.
class descriptor_limit {
 public:
  explicit descriptor_limit(int Spare = 0)
  {
    getrlimit(RLIMIT_NOFILE, &Before);
    const int Lowest = dup(0);
    close(Lowest);
    const rlimit Limit = {static_cast<rlim_t>(Spare > 0 ? Lowest + Spare : 0), Before.rlim_max};
    setrlimit(RLIMIT_NOFILE, &Limit);
  }
  ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &Before); }

 private:
  rlimit Before;
};

// Whether the request for Path that the trace ends with was held: it logged
// the failure's own line, not that the file could not be opened.
bool was_held(const trace_capture& Trace, const std::string& Path)
{
  return Trace.last_line() != "* image load fatal: couldn't load image file ``" + Path + "''";
}

}  // namespace

TEST(Image, DecodesTwentyFourBitRowsAtTheirPitchWithOpaqueAlpha)
{
  temp_dir Dir;
  write_png("data/rgb3x2.png", 3, 2, 3, RGB_3X2);
  // An odd width pads SDL's 24-bit rows; make sure the picture has padding.
  SDL_Surface* Raw = IMG_Load("data/rgb3x2.png");
  ASSERT_NE(Raw, nullptr);
  ASSERT_EQ(Raw->format->BitsPerPixel, 24);
  ASSERT_GT(Raw->pitch, 9);
  SDL_FreeSurface(Raw);

  trace_capture Trace;
  ref<image> I = image_load("data/rgb3x2.png");
  ASSERT_FALSE(I.null());
  EXPECT_EQ(Trace.lines(), std::vector<std::string>{"- image load: loading data/rgb3x2.png"});
  EXPECT_EQ(I->size, mkiloc(3, 2));
  ASSERT_EQ(I->pixels.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    expect_color(I->pixels[i], RGB_3X2[3 * i] / 255.0f, RGB_3X2[3 * i + 1] / 255.0f, RGB_3X2[3 * i + 2] / 255.0f,
                 1.0f);
  EXPECT_EQ(color2str(I->pixels[5]), "fafbfc");
  EXPECT_EQ(color2str(I->pixels[0]), "0a141e");
}

TEST(Image, DecodesThirtyTwoBitAlphaBytesOver255)
{
  temp_dir Dir;
  write_png("data/rgba2x1.png", 2, 1, 4, {255, 0, 128, 128, 1, 2, 3, 0});
  ref<image> I = image_load("data/rgba2x1.png");
  ASSERT_FALSE(I.null());
  ASSERT_EQ(I->pixels.size(), 2u);
  expect_color(I->pixels[0], 1.0f, 0.0f, 0.50196081f, 0.50196081f);
  expect_color(I->pixels[1], 1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 0.0f);
}

TEST(Image, GetPixelAnswersOpaqueWhiteOutsideEachBound)
{
  temp_dir Dir;
  write_png("data/bounds.png", 3, 2, 3, RGB_3X2);
  ref<image> I = image_load("data/bounds.png");
  ASSERT_FALSE(I.null());
  expect_color(I->get_pixel(mkiloc(2, 1)), 250 / 255.0f, 251 / 255.0f, 252 / 255.0f, 1.0f);
  expect_color(I->get_pixel(mkiloc(0, 1)), 100 / 255.0f, 110 / 255.0f, 120 / 255.0f, 1.0f);
  // (3, 0) would be element 3 if the column wrapped into the next row.
  for (const iloc& Outside : {mkiloc(3, 0), mkiloc(0, 2), mkiloc(-1, 0), mkiloc(0, -1)})
    expect_color(I->get_pixel(Outside), 1, 1, 1, 1);
}

TEST(Image, LoadsAreCachedByTheExactPathString)
{
  temp_dir Dir;
  write_png("data/cached.png", 1, 1, 3, {1, 2, 3});
  ref<image> First = image_load("data/cached.png");
  ASSERT_FALSE(First.null());

  trace_capture Trace;
  std::remove("data/cached.png");
  ref<image> Again = image_load("data/cached.png");
  EXPECT_EQ(Again.ptr(), First.ptr());
  EXPECT_EQ(Trace.text(), "");

  write_png("data/cached.png", 1, 1, 3, {1, 2, 3});
  ref<image> OtherPath = image_load("data//cached.png");
  ASSERT_FALSE(OtherPath.null());
  EXPECT_NE(OtherPath.ptr(), First.ptr());
  EXPECT_EQ(OtherPath->pixels[0], First->pixels[0]);
  EXPECT_EQ(Trace.lines(), std::vector<std::string>{"- image load: loading data//cached.png"});
}

TEST(Image, FailedLoadsAreNotCachedAndLogAgainButAFailedFileIsReadAgainOnlyOnceChangedOrItsHoldHasPassed)
{
  temp_dir Dir;
  write_png("data/grey.png", 2, 2, 1, {0, 64, 128, 255});
  write_bmp16("data/rgb565.bmp", 2, 2);
  trace_capture Trace;
  Trace.stdout_text();  // failures are reported on standard output
  // Asked for every half second for 250 s, an unchanged damaged file is
  // decoded again once each hold has passed: holds of 0.5, 1, 2 ... 32 s,
  // then a minute. Every request logs the failure's lines.
  long long (*Clock)() = image_clock_ns;
  image_clock_ns = test_clock;
  const long long Start = 1000000000000LL, Step = 500000000;
  const std::pair<std::string, std::string> Files[] = {{"data/grey.png", "* image load fatal: unsupported BPP 8"},
                                                       {"data/rgb565.bmp", "* image load fatal: unsupported BPP 16"}};
  std::vector<long long> Decoded[2];
  EXPECT_TRUE(image_load("data/missing.png").null());
  for (clock_at = Start; clock_at < Start + 500 * Step; clock_at += Step)
    for (int f = 0; f < 2; ++f) {
      {
        descriptor_limit None;
        EXPECT_TRUE(image_load(Files[f].first).null());
      }
      if (was_held(Trace, Files[f].first)) continue;
      Decoded[f].push_back((clock_at - Start) / Step);
      EXPECT_TRUE(image_load(Files[f].first).null());
      EXPECT_EQ(Trace.last_line(), Files[f].second);
    }
  const std::vector<long long> Schedule = {0, 1, 3, 7, 15, 31, 63, 127, 247, 367, 487};
  EXPECT_EQ(Decoded[0], Schedule);
  EXPECT_EQ(Decoded[1], Schedule);

  // Mended while a memo lasts, the file keeps its answer under a path that
  // failed in the memo, which is not looked up again; under another path it
  // is read anew, and so it is once the memo ends.
  trace_capture Memo;
  {
    image_failure_memo Failures;
    EXPECT_TRUE(image_load("data/grey.png").null());
    write_png("data/grey.png", 3, 2, 3, RGB_3X2);
    EXPECT_TRUE(image_load("data/grey.png").null());
    EXPECT_FALSE(image_load("data//grey.png").null());
  }
  EXPECT_FALSE(image_load("data/grey.png").null());
  EXPECT_EQ(Memo.lines(), (std::vector<std::string>{"- image load: loading data/grey.png",
                                                    "* image load fatal: unsupported BPP 8",
                                                    "- image load: loading data/grey.png",
                                                    "* image load fatal: unsupported BPP 8",
                                                    "- image load: loading data//grey.png",
                                                    "- image load: loading data/grey.png"}));
  Memo.stdout_text();

  // A failure for want of a descriptor passes with it. SDL_image takes a
  // TGA only by its name: a ".png" path to one fails, its ".tga" path loads.
  write_png("data/later.png", 1, 1, 3, {1, 2, 3});
  write_file("data/t.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\x01\x02\x03", 21));
  std::filesystem::create_symlink("t.tga", "data/t.png");
  {
    descriptor_limit None;
    EXPECT_TRUE(image_load("data/later.png").null());
  }
  EXPECT_FALSE(image_load("data/later.png").null());
  EXPECT_TRUE(image_load("data/t.png").null());
  EXPECT_FALSE(image_load("data/t.tga").null());
  image_clock_ns = Clock;
}

// A copy of the program that can open its picture but nothing more cannot
// start a decoding process: it says why, the picture fails, and it loads at
// the next request.
TEST(Image, ADecodingProcessThatCannotBeStartedIsLoggedAndTriedAgainAtTheNextRequest)
{
  temp_dir Dir;
  write_png("data/first.png", 1, 1, 3, {1, 2, 3});
  trace_capture Trace;
  Trace.stdout_text();
  EXPECT_TRUE(image_load("data/missing.png").null());
  EXPECT_EXIT(
      {
        {
          descriptor_limit OnlyTheFile(1);
          image_load("data/first.png");
        }
        const bool Loads = !image_load("data/first.png").null();
        std::_Exit(Loads ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(Trace.lines(), (std::vector<std::string>{
                               "- image load: loading data/missing.png",
                               "* image load fatal: couldn't load image file ``data/missing.png''",
                               "- image load: loading data/first.png",
                               "* image decoder fatal: can't start a decoding process: Too many open files",
                               "* image load fatal: couldn't load image file ``data/first.png''",
                               "- image load: loading data/first.png"}));
}

// Past the failures it keeps, a full memo gives the place of a failure whose
// hold has ended, or else of one at random: asked for in turn, damaged files
// one more than it keeps are each decoded once, not on every turn.
TEST(Image, AFullFailureMemoGivesWayToANewFailureWithoutThrashing)
{
  temp_dir Dir;
  trace_capture Trace;
  long long (*Clock)() = image_clock_ns;
  image_clock_ns = test_clock;
  // Grey pictures, whose failure's line tells it from a failure to open.
  write_png("grey.png", 1, 1, 1, {7});
  const std::string Grey = read_file("grey.png");
  const int Kept = 65536;
  std::vector<std::string> Files;
  for (int i = 0; i <= Kept; ++i) {
    Files.push_back(std::to_string(i) + ".png");
    write_file(Files.back(), Grey);
  }
  // A microsecond a request, so that every hold of half a second lasts to
  // the end but the first's, which ends before the others begin.
  clock_at = 0;
  const auto Held = [&](const std::string& File) {
    clock_at += 1000;
    {
      descriptor_limit None;
      image_load(File);
    }
    return was_held(Trace, File);
  };
  image_load(Files[0]);
  clock_at = 1000000000;
  for (int i = 1; i <= Kept; ++i) {
    clock_at += 1000;
    image_load(Files[i]);
  }
  int Forgotten = 0, Decodes = 0;
  for (int i = 1; i <= Kept; ++i) Forgotten += !Held(Files[i]);
  for (const std::string& File : Files)
    if (!Held(File)) {
      ++Decodes;
      image_load(File);
    }
  image_clock_ns = Clock;
  Trace.stdout_text();  // failures are reported on standard output
  EXPECT_EQ(Forgotten, 0);
  EXPECT_GE(Decodes, 1);
  EXPECT_LT(Decodes, 100);
}

TEST(Image, GetAnyPixelConsumesOneDrawPerCall)
{
  temp_dir Dir;
  write_png("data/single.png", 1, 1, 4, {9, 8, 7, 6});
  write_png("data/many.png", 3, 2, 3, RGB_3X2);
  ref<image> Single = image_load("data/single.png");
  ref<image> Many = image_load("data/many.png");
  ASSERT_FALSE(Single.null());
  ASSERT_FALSE(Many.null());

  rngen RN, Shadow;
  RN.seed(77);
  Shadow.seed(77);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Single->get_any_pixel(RN), Single->pixels[0]);
    Shadow.get();
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Many->get_any_pixel(RN), Many->pixels[Shadow.get_index(6)]);
  EXPECT_EQ(RN.get(), Shadow.get());
}

TEST(Image, PictureWithoutPixelsIsCachedAndAnswersWhiteEverywhere)
{
  temp_dir Dir;
  write_empty_tga("data/empty24.tga", 3);
  write_empty_tga("data/empty32.tga", 4);
  for (const char* Path : {"data/empty24.tga", "data/empty32.tga"}) {
    ref<image> I = image_load(Path);
    ASSERT_FALSE(I.null()) << Path;
    EXPECT_EQ(I->size, mkiloc(0, 0));
    EXPECT_TRUE(I->pixels.empty());
    expect_color(I->get_pixel(mkiloc(0, 0)), 1, 1, 1, 1);
    rngen RN, Shadow;
    expect_color(I->get_any_pixel(RN), 1, 1, 1, 1);
    Shadow.get();
    EXPECT_EQ(RN.get(), Shadow.get());
    EXPECT_EQ(image_load(Path).ptr(), I.ptr());
  }
}

TEST(ColorString, Str2colorReadsSixDigitsAndCountsOtherBytesAsZero)
{
  trace_capture Trace;
  expect_color(str2color("FF8000"), 1.0f, 0.50196081f, 0.0f, 1.0f);
  expect_color(str2color("ff8000"), 1.0f, 0.50196081f, 0.0f, 1.0f);
  expect_color(str2color("#ff800"), 15 / 255.0f, 248 / 255.0f, 0.0f, 1.0f);
  expect_color(str2color("zz\xff\x80gg"), 0, 0, 0, 1);
  expect_color(str2color(""), 0, 0, 0, 0);
  EXPECT_EQ(Trace.text(), "");

  expect_color(str2color("#ff8000"), 0, 0, 0, 0);
  expect_color(str2color("fff"), 0, 0, 0, 0);
  EXPECT_EQ(Trace.lines(), (std::vector<std::string>{"! str2color fatal: bad color string ``#ff8000''",
                                                     "! str2color fatal: bad color string ``fff''"}));
}

TEST(ColorString, EverySixDigitStringRoundTripsInLowerCase)
{
  char Hex[8];
  for (int k = 0; k < 256; ++k) {
    std::snprintf(Hex, sizeof Hex, "%02X%02X%02X", k, 255 - k, k);
    std::string Lower = Hex;
    for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    EXPECT_EQ(color2str(str2color(Hex)), Lower);
  }
}

TEST(ColorString, Color2strTruncatesIgnoresAlphaAndNeverClamps)
{
  EXPECT_EQ(color2str(mkfcolor(1, 1, 1, 0)), "ffffff");
  EXPECT_EQ(color2str(mkfcolor(0.5f, 0.999f, 0, 1)), "7ffe00");
  EXPECT_EQ(color2str(mkfcolor(2, 0, 0, 1)), "1fe0000");
  EXPECT_EQ(color2str(mkfcolor(1.5f, 0, 0, 1)), "17e0000");
  EXPECT_EQ(color2str(mkfcolor(-0.5f, -0.001f, 0, 1)), "ffffff810000");
  EXPECT_EQ(color2str(mkfcolor(NAN, 1e10f, -1e10f, 1)), "800000008000000080000000");
}
