#include "image.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <set>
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

// What failed to load by path, while memos last, so that a path asked for
// again is not even looked up (a long path takes the file system tens of
// microseconds). Past the cap on paths failures are looked up on every
// request.
const size_t MAX_REMEMBERED_PATH_BYTES = 1 << 20;
struct path_failures {
  std::unordered_map<std::string, load_failure> by_path;
  size_t path_bytes = 0;
};
path_failures failed_paths;
int failure_memos = 0;  // how many memos last

// What failed to load by file, so that a damaged file is not decoded again,
// by any path that SDL_image takes alike, while it is unchanged: a hostile
// one takes up to its decoder's time limit to fail. A failure stands only
// for a hold, which doubles with each new failure of the unchanged file and
// is at least HOLD_PER_COST times what the failure cost: a change that
// leaves a file's size and times as they were (within a tick of a coarse
// file-system clock, or through a mapping) is seen within the longest hold,
// and a damaged picture asked for every frame is decoded about eight times
// in its first minute and once a minute after.
const long long FIRST_HOLD_NS = 500000000;
const long long LONGEST_HOLD_NS = 60000000000;
const long long HOLD_PER_COST = 10;
// Every failure whose hold lasts is kept up to this many files; past it, a
// failure whose hold has ended gives way, or else one picked at random, so
// that no order of asking makes it always the one asked for next.
const size_t MAX_REMEMBERED_FILES = 65536;

// Device, inode and whether the path makes it a TGA.
typedef std::tuple<unsigned long long, unsigned long long, bool> file_key;
struct file_key_hash {
  size_t operator()(const file_key& Key) const
  {
    const uint64_t Mixed = std::get<0>(Key) * 0x9e3779b97f4a7c15ULL ^ std::get<1>(Key) * 0xc2b2ae3d27d4eb4fULL;
    return static_cast<size_t>(Mixed ^ Mixed >> 29) ^ std::get<2>(Key);
  }
};

struct file_failure {
  file_id version;  // the file as it was when it failed
  load_failure failure;
  long long doubling_ns;  // the hold before its floor of HOLD_PER_COST times the cost
  long long ends;         // on image_clock_ns
};

class failed_files {
 public:
  // The failure of the file Id names, by a path whose key is Key, if it
  // failed as it is now and its hold has not ended at Now.
  const load_failure* find(const file_key& Key, const file_id& Id, long long Now) const
  {
    auto Failed = files.find(Key);
    if (Failed == files.end() || !same_version(Failed->second.version, Id) || Now >= Failed->second.ends)
      return nullptr;
    return &Failed->second.failure;
  }

  // Remembers that the file Id names failed at Now after CostNs.
  void remember(const file_key& Key, const file_id& Id, const load_failure& Failure, long long Now, long long CostNs)
  {
    auto Before = files.find(Key);
    long long Doubling = FIRST_HOLD_NS;
    if (Before != files.end()) {
      if (same_version(Before->second.version, Id))
        Doubling = std::min(2 * Before->second.doubling_ns, LONGEST_HOLD_NS);
      by_end.erase({Before->second.ends, Key});
    } else if (files.size() >= MAX_REMEMBERED_FILES) {
      give_way(Now);
    }
    const long long Hold = std::max(Doubling, CostNs * HOLD_PER_COST);
    files[Key] = file_failure{Id, Failure, Doubling, Now + Hold};
    by_end.insert({Now + Hold, Key});
  }

  // A file that loaded gives its room to others.
  void forget(const file_key& Key)
  {
    auto Failed = files.find(Key);
    if (Failed == files.end()) return;
    by_end.erase({Failed->second.ends, Key});
    files.erase(Failed);
  }

 private:
  static bool same_version(const file_id& Then, const file_id& Now)
  {
    return Then.size == Now.size && Then.modified == Now.modified && Then.changed == Now.changed;
  }

  // Forgets the failure whose hold ended first, if it has ended at Now,
  // or else one at random.
  void give_way(long long Now)
  {
    file_key Key = by_end.begin()->second;
    if (by_end.begin()->first > Now) {
      size_t Bucket = static_cast<size_t>(pick.get_index(static_cast<int>(files.bucket_count())));
      while (files.bucket_size(Bucket) == 0) Bucket = (Bucket + 1) % files.bucket_count();
      Key = files.begin(Bucket)->first;
    }
    forget(Key);
  }

  std::unordered_map<file_key, file_failure, file_key_hash> files;
  std::set<std::pair<long long, file_key>> by_end;  // when each hold ends
  rngen pick;
};
failed_files failed_by_file;

file_key key_of(const file_id& Id, const std::string& Name) { return file_key(Id.device, Id.inode, tga_hint(Name)); }

const load_failure* remembered(const std::string& Name)
{
  auto Failed = failed_paths.by_path.find(Name);
  return Failed == failed_paths.by_path.end() ? nullptr : &Failed->second;
}

// Remembers the failure of Name while a memo lasts and, when Id is the
// regular file it names and the failure lasts, that file's; then logs it and
// gives the null handle.
ref<image> failed(const std::string& Name, const file_id* Id, const load_failure& Failure, long long Started)
{
  if (failure_memos > 0 && failed_paths.path_bytes + Name.size() <= MAX_REMEMBERED_PATH_BYTES) {
    failed_paths.by_path[Name] = Failure;
    failed_paths.path_bytes += Name.size();
  }
  if (Id) {
    const long long Now = image_clock_ns();
    failed_by_file.remember(key_of(*Id, Name), *Id, Failure, Now, Now - Started);
  }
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
  const long long Started = image_clock_ns();
  if (fkind(Name, Id) != file_regular) return failed(Name, nullptr, Failure, Started);
  if (const load_failure* Known = failed_by_file.find(key_of(Id, Name), Id, Started))
    return failed(Name, nullptr, *Known, Started);
  bool Lasting = false;
  ref<image> Image = decode_image(Name, Failure, Id, Lasting);
  if (Image.null()) return failed(Name, Lasting ? &Id : nullptr, Failure, Started);
  failed_by_file.forget(key_of(Id, Name));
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
