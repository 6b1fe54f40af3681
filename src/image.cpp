#include "image.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <unordered_map>

#include "die.h"
#include "filehelp.h"
#include "itostr.h"

namespace {

// Every image decoded so far, by the exact path it was asked for.
std::map<std::string, ref<image>> loaded;

// Sizes Pixels for Count colours; false when memory runs out.
bool allocate_pixels(std::vector<fcolor>& Pixels, long long Count)
{
  try {
    Pixels.resize(static_cast<size_t>(Count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Bytes in memory order R, G, B (, A) at the picture's pitch, whatever its
// channel masks say; 24-bit pixels get alpha 1.
void convert_pixels(const image_pixels& Picture, int BytesPP, image& Image)
{
  const int W = Image.size[0];
  for (int y = 0; y < Image.size[1]; ++y) {
    const unsigned char* Row = Picture.bytes + static_cast<size_t>(y) * Picture.pitch;
    fcolor* Dest = &Image.pixels[static_cast<size_t>(y) * W];
    for (int x = 0; x < W; ++x) {
      const unsigned char* P = Row + static_cast<size_t>(x) * BytesPP;
      for (int c = 0; c < 3; ++c) Dest[x][c] = P[c] / 255.0f;
      Dest[x][3] = BytesPP == 4 ? P[3] / 255.0f : 1.0f;
    }
  }
}

// Why a picture did not load: what decoding gave, and for a decoded
// picture the depth it was refused for.
struct load_failure {
  image_decode_result result;
  int bpp;
};

// Logs the failure line and gives the null handle of a failed load.
ref<image> log_failure(const std::string& Name, const load_failure& Failure)
{
  if (Failure.result == image_decoded)
    die_fatal({"image load fatal: unsupported BPP ", itostr(Failure.bpp)});
  else if (Failure.result == image_too_large)
    die_fatal({"image load fatal: image too large ``", Name, "''"});
  else
    die_fatal({"image load fatal: couldn't load image file ``", Name, "''"});
  return ref<image>();
}

// The image of a decoded picture, or a null handle with the reason.
ref<image> image_from_pixels(const image_pixels& Picture, load_failure& Failure)
{
  Failure = load_failure{image_decoded, Picture.bpp};
  if (Picture.bpp != 24 && Picture.bpp != 32) return ref<image>();
  ref<image> Image = mkref(new image());
  Image->size = mkiloc(Picture.w, Picture.h);
  const long long Count = static_cast<long long>(Picture.w) * Picture.h;
  if (!allocate_pixels(Image->pixels, Count)) {
    Failure.result = image_too_large;
    return ref<image>();
  }
  if (Count > 0) convert_pixels(Picture, Picture.bpp / 8, *Image.ptr());
  return Image;
}

// Whether SDL_image takes the file at Path for a TGA, a format it knows only
// by the text after the path's last dot.
bool tga_hint(const std::string& Path)
{
  const char* Dot = std::strrchr(Path.c_str(), '.');
  return Dot && SDL_strcasecmp(Dot + 1, "tga") == 0;
}

// Opens Path for reading when it names a regular file, without waiting on a
// named pipe put in its place since it was looked at; -1 otherwise. Id
// tells which file it is.
int open_regular(const std::string& Path, file_id& Id)
{
  const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (File < 0) return -1;
  if (fkind(File, Id) == file_regular) return File;
  close(File);
  return -1;
}

// image_decode of a path already known to name a regular file. Id tells
// which file was decoded, Lasting whether a failure is the file's own, as
// imagedecoder_decode tells.
image_decode_result decode_regular_file(const std::string& Path, image_pixels& Picture, file_id& Id, bool& Lasting)
{
  Lasting = false;
  const int File = open_regular(Path, Id);
  if (File < 0) return image_unloadable;
  const image_decode_result Result = imagedecoder_decode(File, tga_hint(Path), Picture, Lasting);
  close(File);
  return Result;
}

// The image of the regular file Name, decoded, or a null handle with the
// reason and whether it lasts, as decode_regular_file tells.
ref<image> decode_image(const std::string& Name, load_failure& Failure, file_id& Id, bool& Lasting)
{
  image_pixels Picture;
  Failure = load_failure{decode_regular_file(Name, Picture, Id, Lasting), 0};
  if (Failure.result != image_decoded) return ref<image>();
  ref<image> Image = image_from_pixels(Picture, Failure);
  // Float pixels there was no memory for may fit later.
  if (Image.null() && Failure.result == image_too_large) Lasting = false;
  return Image;
}

// What failed to load. By path while memos last, so that a path asked for
// again is not even looked up (a long path takes the file system tens of
// microseconds). By file, so that a damaged file is not decoded again, by
// any path that SDL_image takes alike, while it is unchanged: a large one
// takes seconds to fail. Past the cap on paths failures are tried again on
// every request; past the cap on files the oldest failure is forgotten.
const size_t MAX_REMEMBERED_PATH_BYTES = 1 << 20;
const size_t MAX_REMEMBERED_FILES = 4096;
struct path_failures {
  std::unordered_map<std::string, load_failure> by_path;
  size_t path_bytes = 0;
};
path_failures failed_paths;
int failure_memos = 0;  // how many memos last

// A file's failure stands only for a hold, which doubles with each new
// failure of the unchanged file: a change that leaves a file's size and
// times as they were (within a tick of a coarse file-system clock, or
// through a mapping) is seen within the longest hold, and a damaged picture
// asked for every frame is decoded about eight times in its first minute and
// once a minute after.
const long long FIRST_HOLD_NS = 500000000;
const long long LONGEST_HOLD_NS = 60000000000;
struct file_failure {
  file_id version;  // the file as it was when it failed
  load_failure failure;
  long long failed_at;  // on image_clock_ns
  long long hold_ns;
};
// Device, inode and whether the path makes it a TGA.
typedef std::tuple<unsigned long long, unsigned long long, bool> file_key;
std::map<file_key, file_failure> failed_files;

file_key key_of(const file_id& Id, const std::string& Name)
{
  return file_key(Id.device, Id.inode, tga_hint(Name));
}

bool same_version(const file_id& Then, const file_id& Now)
{
  return Then.size == Now.size && Then.modified == Now.modified && Then.changed == Now.changed;
}

const load_failure* remembered(const std::string& Name)
{
  auto Failed = failed_paths.by_path.find(Name);
  return Failed == failed_paths.by_path.end() ? nullptr : &Failed->second;
}

// The failure of the file Id names, if it failed as it is now, by a path
// of Name's type, and its hold has not passed.
const load_failure* remembered(const file_id& Id, const std::string& Name)
{
  auto Failed = failed_files.find(key_of(Id, Name));
  if (Failed == failed_files.end() || !same_version(Failed->second.version, Id)) return nullptr;
  const bool Holds = image_clock_ns() - Failed->second.failed_at < Failed->second.hold_ns;
  return Holds ? &Failed->second.failure : nullptr;
}

// Remembers that the file Id names failed, by a path of Name's type.
void remember(const file_id& Id, const std::string& Name, const load_failure& Failure)
{
  const file_key Key = key_of(Id, Name);
  auto Before = failed_files.find(Key);
  long long Hold = FIRST_HOLD_NS;
  if (Before != failed_files.end() && same_version(Before->second.version, Id))
    Hold = std::min(2 * Before->second.hold_ns, LONGEST_HOLD_NS);
  if (Before == failed_files.end() && failed_files.size() >= MAX_REMEMBERED_FILES) {
    auto Oldest = std::min_element(failed_files.begin(), failed_files.end(), [](const auto& A, const auto& B) {
      return A.second.failed_at < B.second.failed_at;
    });
    failed_files.erase(Oldest);
  }
  failed_files[Key] = file_failure{Id, Failure, image_clock_ns(), Hold};
}

// Remembers the failure of Name while a memo lasts and, when Id is the
// regular file it names and the failure lasts, that file's; then logs it and
// gives the null handle.
ref<image> failed(const std::string& Name, const file_id* Id, const load_failure& Failure)
{
  if (failure_memos > 0 && failed_paths.path_bytes + Name.size() <= MAX_REMEMBERED_PATH_BYTES) {
    failed_paths.by_path[Name] = Failure;
    failed_paths.path_bytes += Name.size();
  }
  if (Id) remember(*Id, Name, Failure);
  return log_failure(Name, Failure);
}

long long clock_now_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

long long (*image_clock_ns)() = clock_now_ns;

image_decode_result image_decode(const std::string& Path, image_pixels& Picture)
{
  Picture.release();
  file_id Id;
  bool Lasting = false;
  return fkind(Path) == file_regular ? decode_regular_file(Path, Picture, Id, Lasting) : image_unloadable;
}

ref<image> image_load(const std::string& Name)
{
  std::map<std::string, ref<image>>::iterator Cached = loaded.find(Name);
  if (Cached != loaded.end()) return Cached->second;
  die_progress({"image load: loading ", Name});
  if (const load_failure* Known = failure_memos > 0 ? remembered(Name) : nullptr) return log_failure(Name, *Known);
  // What is not a regular file is refused without being opened.
  file_id Id;
  load_failure Failure = {image_unloadable, 0};
  if (fkind(Name, Id) != file_regular) return failed(Name, nullptr, Failure);
  if (const load_failure* Known = remembered(Id, Name)) return failed(Name, nullptr, *Known);
  bool Lasting = false;
  ref<image> Image = decode_image(Name, Failure, Id, Lasting);
  if (Image.null()) return failed(Name, Lasting ? &Id : nullptr, Failure);
  failed_files.erase(key_of(Id, Name));  // mended: its room goes to others
  loaded[Name] = Image;
  return Image;
}

image_failure_memo::image_failure_memo() { ++failure_memos; }

image_failure_memo::~image_failure_memo()
{
  if (--failure_memos == 0) failed_paths = path_failures();
}

fcolor image::get_pixel(const iloc& L) const
{
  if (L[0] < 0 || L[0] >= size[0] || L[1] < 0 || L[1] >= size[1]) return fcolor(1.0f);
  return pixels[static_cast<size_t>(L[0]) + static_cast<size_t>(size[0]) * L[1]];
}

fcolor image::get_any_pixel(rngen& RN) const
{
  // One draw even without pixels, so the generator's sequence stays in step.
  int ID = RN.get_index(static_cast<int>(pixels.size()));
  if (ID < 0 || static_cast<size_t>(ID) >= pixels.size()) return fcolor(1.0f);
  return pixels[ID];
}

namespace {

// Any byte that is not a hexadecimal digit counts as 0.
int hex_to_int(char H)
{
  if (H >= '0' && H <= '9') return H - '0';
  if (H >= 'a' && H <= 'f') return H - 'a' + 10;
  if (H >= 'A' && H <= 'F') return H - 'A' + 10;
  return 0;
}

int hex_to_int(char MSH, char LSH) { return 16 * hex_to_int(MSH) + hex_to_int(LSH); }

// (int)(C * 255.0) where it is defined; NaN and products outside the int
// range give INT_MIN, which prints as 80000000.
int color_byte(float C)
{
  double Product = static_cast<double>(C) * 255.0;
  if (!(Product > -2147483649.0 && Product < 2147483648.0)) return INT32_MIN;
  return static_cast<int>(Product);
}

}  // namespace

fcolor str2color(const std::string& CHex)
{
  fcolor Color(0.0f);
  if (CHex.size() == 6) {
    for (int c = 0; c < 3; ++c) Color[c] = static_cast<float>(hex_to_int(CHex[2 * c], CHex[2 * c + 1]) / 255.0);
    Color[3] = 1.0f;
  } else if (!CHex.empty()) {
    die_warning({"str2color fatal: bad color string ``", CHex, "''"});
  }
  return Color;
}

std::string color2str(const fcolor& Color)
{
  char Buffer[255];
  std::snprintf(Buffer, sizeof Buffer, "%02x%02x%02x", static_cast<unsigned>(color_byte(Color[0])),
                static_cast<unsigned>(color_byte(Color[1])), static_cast<unsigned>(color_byte(Color[2])));
  return Buffer;
}
