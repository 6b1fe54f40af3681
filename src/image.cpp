#include "image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <unordered_map>

#include "die.h"
#include "filehelp.h"
#include "itostr.h"

namespace {

// Every image decoded so far, by the exact path it was asked for.
std::map<std::string, ref<image>> loaded;

// Bytes, markers and blocks a JPEG, GIF or IFF walk looks through for a
// picture's size, which follows a handful of tables and notes in most files;
// a walk that ends before it refuses the file. Text headers are read to
// their numbers however long their comments, as their decoders read them.
const int MAX_HEADER_STEPS = 1 << 16;

// Every picture is measured by SDL's allocator: SDL_image's decoders take
// their pixel buffers from it before reading any pixel, and a block larger
// than a 32-bit surface of IMAGE_MAX_PIXELS (with room for row alignment)
// is refused. That lets through pictures of fewer bytes a pixel, and the
// PNG and JPEG libraries allocate on their own, so where a format's header
// gives its size it is read first.
const size_t SDL_BLOCK_MAX_BYTES = static_cast<size_t>(IMAGE_MAX_PIXELS) * 4 + 4096;

// A decoder may read a header differently from its walk here (a later
// header, another comment syntax, a sign), so while a file whose header gave
// its size decodes, no block may exceed what that size needs: 8 bytes a
// pixel (16-bit channels), the whole file (some decoders read it in one
// piece) and room for tables.
const uint64_t DECLARED_BLOCK_SLACK_BYTES = 1 << 20;
// SDL_image's XPM decoder keeps a colour table of 24 bytes a declared colour
// (key, colour and chain link), which may outgrow the picture by far.
const uint64_t XPM_BYTES_A_COLOUR = 24;

SDL_malloc_func sdl_malloc = nullptr;
SDL_calloc_func sdl_calloc = nullptr;
SDL_realloc_func sdl_realloc = nullptr;
SDL_free_func sdl_free = nullptr;
// Set when a block was refused; other threads of SDL may allocate too.
std::atomic<bool> sdl_block_refused(false);
// Set when the system had no memory for a block the bound allowed.
std::atomic<bool> sdl_memory_ran_out(false);
// The largest block allowed at present.
std::atomic<size_t> sdl_block_max_bytes(SDL_BLOCK_MAX_BYTES);

bool refuse_block(bool TooLarge)
{
  if (TooLarge) sdl_block_refused = true;
  return TooLarge;
}

void* allocated(void* Block)
{
  if (!Block) sdl_memory_ran_out = true;
  return Block;
}

void* bounded_malloc(size_t Bytes)
{
  return refuse_block(Bytes > sdl_block_max_bytes) ? nullptr : allocated(sdl_malloc(Bytes));
}

void* bounded_calloc(size_t Count, size_t Bytes)
{
  return refuse_block(Bytes != 0 && Count > sdl_block_max_bytes / Bytes) ? nullptr : allocated(sdl_calloc(Count, Bytes));
}

void* bounded_realloc(void* Block, size_t Bytes)
{
  return refuse_block(Bytes > sdl_block_max_bytes) ? nullptr : allocated(sdl_realloc(Block, Bytes));
}

// Installed during static initialisation, before SDL starts. The bounded
// functions hand every block they allow to the allocator they replace, so
// blocks from before and after mix freely.
struct sdl_allocation_bound {
  sdl_allocation_bound()
  {
    SDL_GetMemoryFunctions(&sdl_malloc, &sdl_calloc, &sdl_realloc, &sdl_free);
    SDL_SetMemoryFunctions(bounded_malloc, bounded_calloc, bounded_realloc, sdl_free);
  }
} const bound_sdl_allocations;

struct surface_free {
  void operator()(SDL_Surface* S) const { SDL_FreeSurface(S); }
};
typedef std::unique_ptr<SDL_Surface, surface_free> surface_ptr;

uint64_t big_endian(const unsigned char* Bytes, int Count)
{
  uint64_t Value = 0;
  for (int i = 0; i < Count; ++i) Value = Value << 8 | Bytes[i];
  return Value;
}

uint64_t little_endian(const unsigned char* Bytes, int Count)
{
  uint64_t Value = 0;
  for (int i = Count - 1; i >= 0; --i) Value = Value << 8 | Bytes[i];
  return Value;
}

// A BMP's width or height: signed 32 bits, a negative height for rows
// stored top first.
uint64_t bmp_extent(const unsigned char* Bytes)
{
  const int64_t V = static_cast<int32_t>(little_endian(Bytes, 4));
  return static_cast<uint64_t>(V < 0 ? -V : V);
}

// A PCX window's extent from its signed 16-bit bounds; 0 when empty.
uint64_t pcx_extent(const unsigned char* Min, const unsigned char* Max)
{
  const int64_t E = int64_t(static_cast<int16_t>(little_endian(Max, 2))) - static_cast<int16_t>(little_endian(Min, 2)) + 1;
  return E > 0 ? static_cast<uint64_t>(E) : 0;
}

// What a file's header tells of its size.
enum header_size { header_silent, header_sized, header_unreadable };

// The pixel count of a WEBP's lossy, lossless or extended header.
header_size webp_pixels(const unsigned char* Head, size_t Size, uint64_t& Pixels)
{
  if (Size < 30 || std::memcmp(Head, "RIFF", 4) != 0 || std::memcmp(Head + 8, "WEBP", 4) != 0) return header_silent;
  const unsigned char* Chunk = Head + 12;
  if (std::memcmp(Chunk, "VP8 ", 4) == 0) {
    Pixels = (little_endian(Head + 26, 2) & 0x3fff) * (little_endian(Head + 28, 2) & 0x3fff);
  } else if (std::memcmp(Chunk, "VP8L", 4) == 0) {
    const uint64_t Bits = little_endian(Head + 21, 4);
    Pixels = ((Bits & 0x3fff) + 1) * ((Bits >> 14 & 0x3fff) + 1);
  } else if (std::memcmp(Chunk, "VP8X", 4) == 0) {
    Pixels = (little_endian(Head + 24, 3) + 1) * (little_endian(Head + 27, 3) + 1);
  } else {
    return header_silent;
  }
  return header_sized;
}

// The pixel count a picture declares at fixed places of its first bytes:
// PNG, BMP, PCX, QOI, WEBP, a GIF's screen, and a TGA (which has no signature, so
// SDL_image takes it by the path's extension before any other format).
// Silent for other formats.
header_size fixed_header_pixels(const unsigned char* Head, size_t Size, bool Tga, uint64_t& Pixels)
{
  static const unsigned char PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (Tga) {
    if (Size < 16) return header_silent;
    Pixels = little_endian(Head + 12, 2) * little_endian(Head + 14, 2);
  } else if (Size >= 24 && std::memcmp(Head, PNG, sizeof PNG) == 0) {
    Pixels = big_endian(Head + 16, 4) * big_endian(Head + 20, 4);
  } else if (Size >= 10 && (std::memcmp(Head, "GIF87a", 6) == 0 || std::memcmp(Head, "GIF89a", 6) == 0)) {
    Pixels = little_endian(Head + 6, 2) * little_endian(Head + 8, 2);
  } else if (Size >= 26 && Head[0] == 'B' && Head[1] == 'M') {
    const bool Core = little_endian(Head + 14, 4) == 12;  // the oldest header: unsigned 16-bit sizes
    Pixels = Core ? little_endian(Head + 18, 2) * little_endian(Head + 20, 2) : bmp_extent(Head + 18) * bmp_extent(Head + 22);
  } else if (Size >= 12 && Head[0] == 0x0A && Head[2] == 1) {
    Pixels = pcx_extent(Head + 4, Head + 8) * pcx_extent(Head + 6, Head + 10);
  } else if (Size >= 12 && std::memcmp(Head, "qoif", 4) == 0) {
    Pixels = big_endian(Head + 4, 4) * big_endian(Head + 8, 4);
  } else {
    return webp_pixels(Head, Size, Pixels);
  }
  return header_sized;
}

// Reads one byte where File stands, counting it as a step of a header walk;
// false at the file's end or past the walk's steps.
bool walk_byte(SDL_RWops* File, int& Steps, unsigned char& Byte)
{
  return ++Steps < MAX_HEADER_STEPS && SDL_RWread(File, &Byte, 1, 1) == 1;
}

// The type of the next JPEG marker where File stands, after any 0xFF fill
// bytes before it; -1 when no marker stands there.
int next_jpeg_marker(SDL_RWops* File, int& Steps)
{
  unsigned char Byte = 0;
  if (!walk_byte(File, Steps, Byte) || Byte != 0xFF) return -1;
  while (walk_byte(File, Steps, Byte))
    if (Byte != 0xFF) return Byte;
  return -1;
}

// The pixel count in a JPEG's frame header, walking the segments that follow
// its start marker, where File stands. A walk that ends without one leaves
// the file unreadable: the decoder would allocate unchecked.
header_size jpeg_pixels(SDL_RWops* File, uint64_t& Pixels)
{
  int Steps = 0;
  while (Steps < MAX_HEADER_STEPS) {
    const int Type = next_jpeg_marker(File, Steps);
    if (Type < 0) return header_unreadable;
    if (Type == 0x01 || (Type >= 0xD0 && Type <= 0xD7)) continue;  // markers without a segment
    unsigned char Head[7];  // length, and a frame header's precision, height, width
    if (SDL_RWread(File, Head, 1, 2) != 2) return header_unreadable;
    const bool Frame = Type >= 0xC0 && Type <= 0xCF && Type != 0xC4 && Type != 0xC8 && Type != 0xCC;
    if (Frame) {
      if (SDL_RWread(File, Head + 2, 1, 5) != 5) return header_unreadable;
      Pixels = big_endian(Head + 3, 2) * big_endian(Head + 5, 2);
      return header_sized;
    }
    const int64_t Length = static_cast<int64_t>(big_endian(Head, 2));
    if (Length < 2 || SDL_RWseek(File, Length - 2, RW_SEEK_CUR) < 0) return header_unreadable;
  }
  return header_unreadable;
}

// The pixel count of a GIF's first picture, walking the blocks after its
// screen and colour table: SDL_image sizes the surface from the picture,
// which may be larger than the screen. Extensions are skipped, and so is any
// other byte, as the decoder skips them. A file that ends first has no
// picture to decode.
header_size gif_picture_pixels(SDL_RWops* File, unsigned char Flags, uint64_t& Pixels)
{
  const int64_t Table = Flags & 0x80 ? 3 << ((Flags & 7) + 1) : 0;
  if (SDL_RWseek(File, 13 + Table, RW_SEEK_SET) < 0) return header_unreadable;
  int Steps = 0;
  unsigned char Byte = 0;
  while (walk_byte(File, Steps, Byte)) {
    if (Byte == ',') {
      unsigned char Place[8];  // left, top, width, height
      if (SDL_RWread(File, Place, 1, 8) != 8) return header_silent;
      Pixels = little_endian(Place + 4, 2) * little_endian(Place + 6, 2);
      return header_sized;
    }
    if (Byte != '!' || !walk_byte(File, Steps, Byte)) continue;  // an extension's label
    while (walk_byte(File, Steps, Byte) && Byte != 0) SDL_RWseek(File, Byte, RW_SEEK_CUR);
  }
  return Steps < MAX_HEADER_STEPS ? header_silent : header_unreadable;
}

// The pixel count of the surface an IFF picture's (ILBM or PBM) bitmap
// header declares, walking the chunks after its form header: SDL_image pads
// its rows to 16 pixels. A file whose body comes first has no size to decode.
header_size lbm_pixels(SDL_RWops* File, uint64_t& Pixels)
{
  if (SDL_RWseek(File, 12, RW_SEEK_SET) != 12) return header_unreadable;
  for (int Steps = 0; Steps < MAX_HEADER_STEPS; ++Steps) {
    unsigned char Chunk[12];  // name, length, and a bitmap header's width and height
    if (SDL_RWread(File, Chunk, 1, 8) != 8 || std::memcmp(Chunk, "BODY", 4) == 0) return header_silent;
    if (std::memcmp(Chunk, "BMHD", 4) == 0) {
      if (SDL_RWread(File, Chunk + 8, 1, 4) != 4) return header_silent;
      Pixels = (big_endian(Chunk + 8, 2) + 15) / 16 * 16 * big_endian(Chunk + 10, 2);
      return header_sized;
    }
    const uint64_t Length = big_endian(Chunk + 4, 4);
    if (SDL_RWseek(File, static_cast<int64_t>(Length + (Length & 1)), RW_SEEK_CUR) < 0) return header_unreadable;
  }
  return header_unreadable;
}

// Reads a file for a header walk in blocks, so that a walk through
// megabytes of comments or offsets costs milliseconds rather than a call a
// byte. It positions File itself before each block, so two readers may walk
// one file by turns.
class walk_reader {
 public:
  walk_reader(SDL_RWops* File, int64_t Start) : file(File), start(Start) {}

  // The next byte; false at the file's end.
  bool byte(unsigned char& Byte)
  {
    if (at == length && !fill()) return false;
    Byte = block[at++];
    return true;
  }

  // Up to Count bytes into Dest; how many the file held.
  size_t read(unsigned char* Dest, size_t Count)
  {
    size_t Done = 0;
    while (Done < Count && (at < length || fill())) {
      const size_t Part = std::min(Count - Done, length - at);
      std::memcpy(Dest + Done, block + at, Part);
      at += Part;
      Done += Part;
    }
    return Done;
  }

  // Moves to Position, as SDL_RWseek would: false, and nothing moves, where
  // the file cannot be positioned there.
  bool seek(int64_t Position)
  {
    if (Position >= start && Position <= start + static_cast<int64_t>(length)) {
      at = static_cast<size_t>(Position - start);
      return true;
    }
    if (SDL_RWseek(file, Position, RW_SEEK_SET) < 0) return false;
    start = Position;
    at = length = 0;
    return true;
  }

  int64_t tell() const { return start + static_cast<int64_t>(at); }

 private:
  bool fill()
  {
    start += static_cast<int64_t>(length);
    at = length = 0;
    if (SDL_RWseek(file, start, RW_SEEK_SET) != start) return false;
    length = SDL_RWread(file, block, 1, sizeof block);
    return length > 0;
  }

  SDL_RWops* file;
  int64_t start;  // the file position of block[0]
  size_t at = 0, length = 0;
  unsigned char block[4096];
};

// A side or count larger than any int is refused all the same; keeping
// numbers below it keeps their products from overflowing.
const uint64_t TEXT_NUMBER_MAX = 1ULL << 31;

// The next whole number of a text header where File stands, past blanks
// and '#' comments, as PNM and XV headers write it; false when none comes.
// A comment ends at a line feed, and in a PNM (CrEnds) at a carriage return
// too, where each decoder ends it. Every digit is read, whatever the
// comments before it, as the decoders read them.
bool text_number(walk_reader& File, bool CrEnds, uint64_t& Number)
{
  unsigned char C = ' ';
  while (std::isspace(C) || C == '#') {
    if (C == '#')
      while (C != '\n' && !(CrEnds && C == '\r') && File.byte(C)) {}
    if (!File.byte(C)) return false;
  }
  if (!std::isdigit(C)) return false;
  Number = 0;
  do
    Number = std::min(Number * 10 + (C - '0'), TEXT_NUMBER_MAX);
  while (File.byte(C) && std::isdigit(C));
  return true;
}

// What a file's header tells: the picture's pixel count, the bytes of the
// tables its decoder keeps beside the pixels, and the largest block its
// decoder writes to without checking that it was given one.
struct declared_size {
  uint64_t pixels = 0;
  uint64_t table_bytes = 0;
  uint64_t unchecked_bytes = 0;
};

uint64_t file_bytes(SDL_RWops* File) { return static_cast<uint64_t>(std::max<int64_t>(SDL_RWsize(File), 0)); }

// The pixel count of a PNM, XV thumbnail or XPM header, whose width and
// height are the first numbers after its signature (in an XPM, inside its
// first string, followed by its colour count, which sizes its table);
// unreadable when they are not plain numbers.
header_size text_header_pixels(SDL_RWops* File, const unsigned char* Head, size_t Size, declared_size& Declared)
{
  int64_t Start = 0;
  if (Size >= 6 && std::memcmp(Head, "P7 332", 6) == 0) Start = 6;
  else if (Size >= 2 && Head[0] == 'P' && Head[1] >= '1' && Head[1] <= '6') Start = 2;
  else if (Size >= 9 && std::memcmp(Head, "/* XPM */", 9) == 0) Start = 9;
  else return header_silent;
  const bool Xpm = Start == 9, Pnm = Start == 2;
  walk_reader Reader(File, Start);
  unsigned char C = 0;
  uint64_t W = 0, H = 0, Colours = 0;
  while (Xpm && C != '"' && Reader.byte(C)) {}
  const bool Read = (!Xpm || C == '"') && text_number(Reader, Pnm, W) && text_number(Reader, Pnm, H) &&
                    (!Xpm || text_number(Reader, Pnm, Colours));
  if (!Read) return header_unreadable;
  Declared.pixels = W * H;
  Declared.table_bytes = Colours * XPM_BYTES_A_COLOUR;
  return header_sized;
}

// SDL_image's XCF decoder reads the colour maps in the property lists of the
// image, its layers and its channels, and its lists of layer, channel, level
// and tile offsets, into blocks it does not check it was given. This walk
// reads an XCF as that decoder does and measures the largest such block; a
// colour map that claims more bytes than the file holds after it makes the
// file unreadable. A legitimate file reads each of its parts once, so a walk
// that takes more steps than a step for every two bytes shares parts
// between lists, and is refused.
class xcf_walk {
 public:
  xcf_walk(SDL_RWops* File) : lists(File, 0), parts(File, 0), size(file_bytes(File)), steps_left(size / 2 + 64) {}

  header_size walk(declared_size& Declared)
  {
    unsigned char Sign[14] = {};
    lists.read(Sign, sizeof Sign);
    const uint64_t W = be32(lists), H = be32(lists);
    be32(lists);  // the image type
    Declared.pixels = W * H;
    if (Declared.pixels > static_cast<uint64_t>(IMAGE_MAX_PIXELS)) return header_sized;
    const bool Versioned = Sign[9] == 'v' && std::isdigit(Sign[10]) && std::isdigit(Sign[11]) && std::isdigit(Sign[12]);
    const int Version = Versioned ? (Sign[10] - '0') * 100 + (Sign[11] - '0') * 10 + (Sign[12] - '0') : 0;
    wide = Version >= 11;
    if (Version >= 4) be32(lists);  // the precision
    if (!properties(lists)) return header_unreadable;
    uint64_t Layers = 0, Channels = 0;
    while (const uint64_t At = next_offset(lists)) {
      ++Layers;
      layer(static_cast<uint32_t>(At));  // the decoder keeps layer offsets in 32 bits
    }
    while (const uint64_t At = next_offset(lists)) {
      ++Channels;
      channel(At);
    }
    measure((Layers + 1) * 4);
    measure((Channels + 1) * 8);
    Declared.unchecked_bytes = largest;
    return damaged ? header_unreadable : header_sized;
  }

 private:
  // SDL_ReadBE32: bytes past the file's end read as zeros.
  uint32_t be32(walk_reader& File)
  {
    unsigned char Bytes[4] = {};
    File.read(Bytes, 4);
    return static_cast<uint32_t>(big_endian(Bytes, 4));
  }

  uint64_t offset(walk_reader& File)
  {
    const uint64_t High = wide ? static_cast<uint64_t>(be32(File)) << 32 : 0;
    return High | be32(File);
  }

  // The next entry of an offset list, 0 at its end or once the walk is
  // refused.
  uint64_t next_offset(walk_reader& File) { return step() ? offset(File) : 0; }

  bool step()
  {
    if (steps_left > 0) return --steps_left, true;
    damaged = true;
    return false;
  }

  void measure(uint64_t Bytes) { largest = std::max(largest, Bytes); }

  bool skip(walk_reader& File, uint64_t Bytes) { return File.seek(File.tell() + static_cast<int64_t>(Bytes)); }

  // Skips a zero-ended list of 64-bit offsets, whose block it measures; its
  // first entry.
  uint64_t offset_list(walk_reader& File)
  {
    const uint64_t First = next_offset(File);
    uint64_t Entries = 1;
    for (uint64_t At = First; At; At = next_offset(File)) ++Entries;
    measure(Entries * 8);
    return First;
  }

  // A name: its count, then its bytes where the file holds them and the
  // decoder is given a block for them.
  void skip_name(walk_reader& File)
  {
    const uint32_t Bytes = be32(File);
    const int64_t Left = static_cast<int64_t>(size) - File.tell();
    if (Bytes > 0 && static_cast<int32_t>(Bytes) <= Left && Bytes <= SDL_BLOCK_MAX_BYTES) skip(File, Bytes);
  }

  // A property list up to its end; false where the decoder fails to skip a
  // property, or the walk is refused. The decoder reads some properties at
  // their own size, whatever their stated length.
  bool properties(walk_reader& File)
  {
    const uint32_t End = 0, Colourmap = 1, Opacity = 6, Visible = 8, Offsets = 15, Colour = 16, Compression = 17;
    const uint32_t DataBytes = 24;  // the decoder's property data, on a 64-bit machine
    uint32_t Id = 0;
    do {
      if (!step()) return false;
      Id = be32(File);
      const uint32_t Length = be32(File);
      if (Id == Colourmap) {
        const uint32_t Colours = be32(File);
        const uint64_t Bytes = static_cast<uint64_t>(Colours) * 3;
        if (static_cast<int64_t>(Bytes) > static_cast<int64_t>(size) - File.tell()) {
          damaged = true;
          return false;
        }
        measure(Bytes);
        skip(File, static_cast<uint32_t>(Colours * 3));
      } else if (Id == Offsets) {
        skip(File, 8);
      } else if (Id == Opacity || Id == Visible) {
        skip(File, 4);
      } else if (Id == Colour || Id == Compression) {
        skip(File, std::min(Length, DataBytes));
      } else if (!skip(File, Length)) {
        return false;
      }
    } while (Id != End);
    return true;
  }

  // A layer: its size, name and properties, then its hierarchy's levels and
  // the tiles of its first level, which the decoder reads only for a
  // hierarchy it supports.
  void layer(uint32_t At)
  {
    parts.seek(At);
    for (int i = 0; i < 3; ++i) be32(parts);  // width, height, type
    skip_name(parts);
    if (!properties(parts)) return;
    const uint64_t Hierarchy = offset(parts);
    offset(parts);  // the mask's
    parts.seek(static_cast<int64_t>(Hierarchy));
    const uint32_t W = be32(parts), H = be32(parts), Bpp = be32(parts);
    const uint64_t Level = offset_list(parts);
    const uint32_t MAX_SIDE = 20000;  // the decoder's own limit
    if (Bpp > 4 || W > MAX_SIDE || H > MAX_SIDE || !Level || !parts.seek(static_cast<int64_t>(Level))) return;
    be32(parts);
    be32(parts);
    offset_list(parts);
  }

  // A channel: the decoder reads it where its list stands when it cannot
  // seek to it.
  void channel(uint64_t At)
  {
    if (!parts.seek(static_cast<int64_t>(At))) parts.seek(lists.tell());
    be32(parts);
    be32(parts);
    skip_name(parts);
    properties(parts);
  }

  walk_reader lists, parts;  // the image's own lists; the parts they lead to
  const uint64_t size;
  uint64_t steps_left;
  bool wide = false;  // 64-bit offsets
  bool damaged = false;
  uint64_t largest = 0;
};

// What File's header tells (Tga: its path names a TGA); File is back at its
// start afterwards.
header_size declared_pixels(SDL_RWops* File, bool Tga, declared_size& Declared)
{
  unsigned char Head[32];
  const size_t Size = SDL_RWread(File, Head, 1, sizeof Head);
  header_size Known = fixed_header_pixels(Head, Size, Tga, Declared.pixels);
  uint64_t Picture = 0;
  if (Known == header_silent && Size >= 2 && Head[0] == 0xFF && Head[1] == 0xD8)
    Known = SDL_RWseek(File, 2, RW_SEEK_SET) == 2 ? jpeg_pixels(File, Declared.pixels) : header_unreadable;
  else if (!Tga && Known == header_sized && Head[0] == 'G' && Size >= 13)
    Known = gif_picture_pixels(File, Head[10], Picture) == header_unreadable ? header_unreadable : header_sized;
  else if (Known == header_silent && Size >= 12 && std::memcmp(Head, "FORM", 4) == 0 &&
           (std::memcmp(Head + 8, "ILBM", 4) == 0 || std::memcmp(Head + 8, "PBM ", 4) == 0))
    Known = lbm_pixels(File, Declared.pixels);
  else if (Known == header_silent && Size >= 9 && std::memcmp(Head, "gimp xcf ", 9) == 0)
    Known = xcf_walk(File).walk(Declared);
  else if (Known == header_silent)
    Known = text_header_pixels(File, Head, Size, Declared);
  // SDL_image reads a QOI file whole into one block it does not check.
  if (!Tga && Known == header_sized && Size >= 4 && std::memcmp(Head, "qoif", 4) == 0)
    Declared.unchecked_bytes = file_bytes(File) + 1;
  Declared.pixels = std::max(Declared.pixels, Picture);
  SDL_RWseek(File, 0, RW_SEEK_SET);
  return Known;
}

// What SDL_image's own loading by path takes as the hint for formats that
// have no signature: the text after the path's last dot.
const char* type_hint(const std::string& Path)
{
  const char* Dot = std::strrchr(Path.c_str(), '.');
  return Dot ? Dot + 1 : nullptr;
}

// Whether SDL_image takes the file at Path as a TGA, a format it knows only
// by that hint.
bool tga_hint(const std::string& Path)
{
  const char* Hint = type_hint(Path);
  return Hint && SDL_strcasecmp(Hint, "tga") == 0;
}

// The largest block the decoder of File may take for the picture and
// tables its header declares.
size_t declared_block_max(SDL_RWops* File, const declared_size& Declared)
{
  const uint64_t Most = SDL_BLOCK_MAX_BYTES;
  const uint64_t Bytes = std::min(Declared.pixels, static_cast<uint64_t>(IMAGE_MAX_PIXELS)) * 8 +
                         std::min(Declared.table_bytes, Most) + std::min(Declared.unchecked_bytes, Most) +
                         file_bytes(File) + DECLARED_BLOCK_SLACK_BYTES;
  return static_cast<size_t>(std::min(Bytes, Most));
}

// Whether SDL_image takes File for SVG text: a TGA by its name, or a file of
// any format it tries before SVG, is decoded as that format, whatever text
// its bytes spell.
bool taken_for_svg(SDL_RWops* File, bool Tga)
{
  if (Tga || !IMG_isSVG(File)) return false;
  static int (*const TriedFirst[])(SDL_RWops*) = {IMG_isAVIF, IMG_isCUR, IMG_isICO, IMG_isBMP, IMG_isGIF, IMG_isJPG,
                                                  IMG_isJXL,  IMG_isLBM, IMG_isPCX, IMG_isPNG, IMG_isPNM};
  for (int (*Is)(SDL_RWops*) : TriedFirst)
    if (Is(File)) return false;
  return true;
}

// The decoded surface of File, no block of SDL's larger than BlockMax; too
// large when the decoder was refused one.
SDL_Surface* decode_bounded(SDL_RWops* File, const std::string& Path, size_t BlockMax, image_decode_result& Result)
{
  sdl_block_refused = false;
  sdl_block_max_bytes = BlockMax;
  SDL_Surface* Surface = IMG_LoadTyped_RW(File, 0, type_hint(Path));
  sdl_block_max_bytes = SDL_BLOCK_MAX_BYTES;
  if (!Surface && sdl_block_refused) Result = image_too_large;
  return Surface;
}

// The surface of File unless SDL_image would take it for SVG text, it
// declares too many pixels, its decoder would need a block it does not check
// larger than any allowed, or it hides its size.
SDL_Surface* decode_file(SDL_RWops* File, const std::string& Path, image_decode_result& Result)
{
  declared_size Declared;
  const bool Tga = tga_hint(Path);
  const header_size Header = declared_pixels(File, Tga, Declared);
  if (Header == header_sized && (Declared.pixels > static_cast<uint64_t>(IMAGE_MAX_PIXELS) ||
                                 Declared.unchecked_bytes > SDL_BLOCK_MAX_BYTES)) {
    Result = image_too_large;
    return nullptr;
  }
  if (Header == header_unreadable || taken_for_svg(File, Tga)) return nullptr;
  const size_t BlockMax = Header == header_sized ? declared_block_max(File, Declared) : SDL_BLOCK_MAX_BYTES;
  return decode_bounded(File, Path, BlockMax, Result);
}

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

// Bytes in memory order R, G, B (, A) at the surface's pitch, whatever its
// channel masks say; 24-bit pixels get alpha 1.
void convert_pixels(const SDL_Surface* Surface, int BytesPP, image& Image)
{
  const int W = Image.size[0];
  const unsigned char* Bytes = static_cast<const unsigned char*>(Surface->pixels);
  for (int y = 0; y < Image.size[1]; ++y) {
    const unsigned char* Row = Bytes + static_cast<size_t>(y) * Surface->pitch;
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

// The image of a decoded surface, or a null handle with the reason.
ref<image> image_from_surface(const SDL_Surface* Surface, load_failure& Failure)
{
  const int BPP = Surface->format->BitsPerPixel;
  Failure = load_failure{image_decoded, BPP};
  if (BPP != 24 && BPP != 32) return ref<image>();
  ref<image> Image = mkref(new image());
  Image->size = mkiloc(Surface->w, Surface->h);
  const long long Count = static_cast<long long>(Surface->w) * Surface->h;
  if (!allocate_pixels(Image->pixels, Count)) {
    Failure.result = image_too_large;
    return ref<image>();
  }
  if (Count > 0) convert_pixels(Surface, BPP / 8, *Image.ptr());
  return Image;
}

// Path opened for SDL, with the stdio stream it reads and closes, where a
// read error shows apart from the file's end; null when it cannot be opened.
SDL_RWops* open_file(const std::string& Path, FILE*& Stream)
{
  Stream = std::fopen(Path.c_str(), "rb");
  SDL_RWops* File = Stream ? SDL_RWFromFP(Stream, SDL_TRUE) : nullptr;
  if (!File && Stream) std::fclose(Stream);
  return File;
}

// image_decode of a path already known to name a regular file. Lasting
// tells whether a failure is the file's own, which the same file gives
// again: not a failure to open or read it, nor memory the system lacked.
SDL_Surface* decode_regular_file(const std::string& Path, image_decode_result& Result, bool& Lasting)
{
  Lasting = false;
  FILE* Stream = nullptr;
  SDL_RWops* File = open_file(Path, Stream);
  if (!File) return nullptr;
  sdl_memory_ran_out = false;
  SDL_Surface* Surface = decode_file(File, Path, Result);
  Lasting = !std::ferror(Stream) && !sdl_memory_ran_out;
  SDL_RWclose(File);
  if (!Surface) return nullptr;
  // A picture of fewer bytes a pixel can pass the allocator's bound.
  if (static_cast<uint64_t>(Surface->w) * static_cast<uint64_t>(Surface->h) > static_cast<uint64_t>(IMAGE_MAX_PIXELS)) {
    SDL_FreeSurface(Surface);
    Result = image_too_large;
    return nullptr;
  }
  Result = image_decoded;
  return Surface;
}

// The image of the regular file Name, decoded, or a null handle with the
// reason and whether it lasts, as decode_regular_file tells.
ref<image> decode_image(const std::string& Name, load_failure& Failure, bool& Lasting)
{
  image_decode_result Result = image_unloadable;
  surface_ptr Surface(decode_regular_file(Name, Result, Lasting));
  Failure = load_failure{Result, 0};
  if (!Surface) return ref<image>();
  ref<image> Image = image_from_surface(Surface.get(), Failure);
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

file_key key_of(const file_id& Id, const std::string& Name) { return file_key(Id.device, Id.inode, tga_hint(Name)); }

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

SDL_Surface* image_decode(const std::string& Path, image_decode_result& Result)
{
  Result = image_unloadable;
  bool Lasting = false;
  return fkind(Path) == file_regular ? decode_regular_file(Path, Result, Lasting) : nullptr;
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
  ref<image> Image = decode_image(Name, Failure, Lasting);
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
