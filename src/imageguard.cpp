#include "imageguard.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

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
  const bool Tga = imageguard_tga_hint(Path);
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

}  // namespace

bool imageguard_tga_hint(const std::string& Path)
{
  const char* Hint = type_hint(Path);
  return Hint && SDL_strcasecmp(Hint, "tga") == 0;
}

SDL_Surface* imageguard_decode(SDL_RWops* File, const std::string& Path, image_decode_result& Result,
                               bool& MemoryRanOut)
{
  sdl_memory_ran_out = false;
  SDL_Surface* Surface = decode_file(File, Path, Result);
  MemoryRanOut = sdl_memory_ran_out;
  return Surface;
}
