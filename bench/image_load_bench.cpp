// Loading pictures: many small ones, one at the pixel limit, many damaged
// ones, and passes that each ask again for thousands of damaged ones. Every
// request logs its lines on standard output; send them elsewhere and the
// report to standard error:
//   image_load_bench --benchmark_out=/dev/stderr --benchmark_out_format=console >/dev/null
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "image.h"
#include "png_writer.h"
#include "temp_dir.h"

namespace {

// image_load keeps every picture it decoded under the path it was asked
// for: each run asks by paths of its own, "./" repeated Run times before the
// file's name.
std::string path_of_run(int Run, const std::string& File)
{
  std::string Path;
  for (int i = 0; i < Run; ++i) Path += "./";
  return Path + File;
}

std::vector<unsigned char> noise(size_t Bytes)
{
  std::vector<unsigned char> Out(Bytes);
  uint32_t X = 2463534242u;
  for (unsigned char& B : Out) {
    X ^= X << 13, X ^= X >> 17, X ^= X << 5;
    B = static_cast<unsigned char>(X);
  }
  return Out;
}

const int SmallPictures = 1500;

void BM_DistinctSmallPngs(benchmark::State& State)
{
  temp_dir Dir;
  for (int i = 0; i < SmallPictures; ++i) write_png("p" + std::to_string(i) + ".png", 64, 64, 4, noise(64 * 64 * 4));
  int Run = 0;
  for (auto _ : State) {
    ++Run;
    for (int i = 0; i < SmallPictures; ++i)
      if (image_load(path_of_run(Run, "p" + std::to_string(i) + ".png")).null()) State.SkipWithError("not loaded");
  }
}
BENCHMARK(BM_DistinctSmallPngs)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PngAtThePixelLimit(benchmark::State& State)
{
  temp_dir Dir;
  write_png("big.png", 8192, 8192, 4, noise(size_t(8192) * 8192 * 4));
  int Run = 0;
  for (auto _ : State) {
    ++Run;
    ref<image> Big = image_load(path_of_run(Run, "big.png"));
    if (Big.null()) State.SkipWithError("not loaded");
  }
}
BENCHMARK(BM_PngAtThePixelLimit)->Unit(benchmark::kMillisecond)->Iterations(2);

// 2 x 2 PNGs whose pixel data is cut off: each fails in its decoder.
void write_damaged(int Count, const std::string& Prefix)
{
  for (int i = 0; i < Count; ++i) {
    const std::string File = Prefix + std::to_string(i) + ".png";
    write_png(File, 2, 2, 3, noise(12));
    const std::string Bytes = read_file(File);
    write_file(File, Bytes.substr(0, 41));
  }
}

void BM_DamagedPngFailures(benchmark::State& State)
{
  temp_dir Dir;
  int Run = 0;
  for (auto _ : State) {
    // Files of their own, which no earlier failure holds.
    State.PauseTiming();
    ++Run;
    write_damaged(SmallPictures, "d" + std::to_string(Run) + "_");
    State.ResumeTiming();
    for (int i = 0; i < SmallPictures; ++i)
      if (!image_load("d" + std::to_string(Run) + "_" + std::to_string(i) + ".png").null())
        State.SkipWithError("loaded");
  }
}
BENCHMARK(BM_DamagedPngFailures)->Unit(benchmark::kMillisecond)->Iterations(5);

// A game that asks for 4200 damaged pictures on every pass, for 10 s on the
// real clock: as many passes as it gets through.
void BM_PassesOverManyDamaged(benchmark::State& State)
{
  const int Damaged = 4200;
  temp_dir Dir;
  write_damaged(Damaged, "m");
  for (auto _ : State)
    for (int i = 0; i < Damaged; ++i) image_load("m" + std::to_string(i) + ".png");
}
BENCHMARK(BM_PassesOverManyDamaged)->Unit(benchmark::kMillisecond)->MinTime(10);

}  // namespace

BENCHMARK_MAIN();
