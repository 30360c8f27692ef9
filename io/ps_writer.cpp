#include "io/ps_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/word_failure.h"
#include "io/output_file.h"

namespace {

// The encoder writes to one file at a time; none of this state means anything
// between files.
OutputFile* outfile = nullptr;

int bitspersample = 8;
int itemsperline = 0;
int item = 0;
int rleitem = 0;
int rlebitsperitem = 0;
int rlebitshift = 0;
int repeat = 1;
unsigned char itembuf[128];
int count = 0;
int repeatitem = 0;
int repeatcount = 0;

// The hex data goes through this buffer: one block write per few thousand
// digits instead of a formatted write per byte.
char hexbuf[8192];
std::size_t hexused = 0;

// A failed write is remembered by the OutputFile and reported when the page is closed.
void flush_hex() {
  if (hexused > 0) outfile->write(hexbuf, hexused);
  hexused = 0;
}

[[gnu::format(printf, 1, 2)]] void put_format(const char* format, ...) {
  flush_hex();
  char line[512];  // the longest formatted line holds a 99-character title
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length > 0) outfile->write(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1));
}

void put_text(const char* text) {
  flush_hex();
  outfile->write(text, std::strlen(text));
}

// The decoder of the run-length strings, the contract with rleputbuffer: a count
// byte c of 0..127 is followed by c + 1 literal bytes, one of 128..255 by one
// byte standing for 256 - c copies of itself.
constexpr const char* prolog[] = {
    "/rlestr1 1 string def\n",
    "/readrlestring {\n",
    "  /rlestr exch def\n",
    "  currentfile rlestr1 readhexstring pop\n",
    "  0 get\n",
    "  dup 127 le {\n",
    "    currentfile rlestr 0\n",
    "    4 3 roll\n",
    "    1 add  getinterval\n",
    "    readhexstring pop\n",
    "    length\n",
    "  } {\n",
    "    256 exch sub dup\n",
    "    currentfile rlestr1 readhexstring pop\n",
    "    0 get\n",
    "    exch 0 exch 1 exch 1 sub {\n",
    "      rlestr exch 2 index put\n",
    "    } for\n",
    "    pop\n",
    "  } ifelse\n",
    "} bind def\n",
    "/readstring {\n",
    "  dup length 0 {\n",
    "    3 copy exch\n",
    "    1 index sub\n",
    "    getinterval\n",
    "    readrlestring\n",
    "    add\n",
    "    2 copy le { exit } if\n",
    "  } loop\n",
    "  pop pop\n",
    "} bind def\n",
};

// The title stem: the file's own name (the part after the last '/', so that
// "./photo.ps" is titled photo.ps as its file is named) up to its first dot, at
// most 99 characters. A longer stem keeps its first 99 characters. The title is a
// comment line of a program, so a control character (a line break would end the
// comment and let the rest of the name run as PostScript) is shown as '?'.
std::string title_stem(const char* file_name) {
  std::string stem{file_name};
  stem.erase(0, stem.rfind('/') + 1);  // npos + 1 is 0: a name without a folder stays whole
  stem = stem.substr(0, stem.find('.'));
  if (stem.size() > 99) stem.resize(99);
  for (char& c : stem) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return stem;
}

// The number of times maxval can be halved before it reaches 1.
int floor_log2(int maxval) {
  int bits = 0;
  while (maxval > 1) {
    maxval /= 2;
    ++bits;
  }
  return bits;
}


}  // namespace

void putitem() {
  static constexpr char hexits[] = "0123456789abcdef";
  if (hexused + 3 > sizeof hexbuf) flush_hex();  // room for a line break and two digits
  if (itemsperline == 30) {
    hexbuf[hexused++] = '\n';
    itemsperline = 0;
  }
  const int byte = item & 0xFF;  // a byte, whatever the packed samples held
  hexbuf[hexused++] = hexits[byte / 16];
  hexbuf[hexused++] = hexits[byte % 16];
  ++itemsperline;
}

void rleputbuffer() {
  if (repeat) {
    item = 256 - count;
    putitem();
    item = repeatitem;
    putitem();
  } else {
    item = count - 1;
    putitem();
    for (int i = 0; i < count; ++i) {
      item = itembuf[i];
      putitem();
    }
  }
  repeat = 1;
  count = 0;
}

void rleputitem() {
  const int x = rleitem & 0xFF;
  if (count == 128) rleputbuffer();
  if (repeat) {
    if (count == 0) {
      repeatitem = x;
      itembuf[count++] = static_cast<unsigned char>(x);
    } else if (x == repeatitem) {
      itembuf[count++] = static_cast<unsigned char>(x);
    } else if (count >= 3) {
      rleputbuffer();
      repeatitem = x;
      itembuf[count++] = static_cast<unsigned char>(x);
    } else {
      // One or two bytes are cheaper as the start of a literal run.
      repeat = 0;
      repeatitem = x;
      itembuf[count++] = static_cast<unsigned char>(x);
      repeatcount = 1;
    }
  } else if (x == repeatitem) {
    ++repeatcount;
    if (repeatcount == 4) {
      // Four equal bytes end the literal run: the three already buffered move
      // into a repeat run of their own.
      count -= 3;
      rleputbuffer();
      for (; count < 4; ++count) itembuf[count] = static_cast<unsigned char>(x);
      repeatitem = x;
    } else {
      itembuf[count++] = static_cast<unsigned char>(x);
    }
  } else {
    repeatitem = x;
    itembuf[count++] = static_cast<unsigned char>(x);
    repeatcount = 1;
  }
  rleitem = 0;
  rlebitsperitem = 0;
  rlebitshift = 8 - bitspersample;
}

void rleputxelval(int xv) {
  if (rlebitsperitem == 8) rleputitem();
  rleitem += (xv & 0xFF) << rlebitshift;
  rlebitsperitem += bitspersample;
  rlebitshift -= bitspersample;
}

void rleflush() {
  if (rlebitsperitem > 0) rleputitem();
  if (count > 0) rleputbuffer();
}

void rleputrest() {
  rleflush();
  put_text("\n");
  put_text("grestore\n");
  put_text("showpage\n");
  put_text("%%Trailer\n");
}

void putinit(const char* name, int cols, int rows, int padright, int bps, float scale, int dpi,
             int pagewid, int pagehgt, int color_img) {
  // A picture wider than tall is turned to fit the upright page better.
  const int turnflag = cols > rows ? 1 : 0;
  const int devpix = static_cast<int>(dpi / 72.0 + 0.5);
  // Single precision throughout, as the printed geometry depends on it.
  const float pixfac = static_cast<float>(72.0 / dpi * devpix);
  const int width = turnflag ? rows : cols;
  const int height = turnflag ? cols : rows;
  float scols = width * scale * pixfac;
  float srows = height * scale * pixfac;
  if (scols > 0.95 * pagewid || srows > 0.95 * pagehgt) {
    if (scols > 0.95 * pagewid) {
      scale *= 0.95 * (pagewid / scols);
      scols = width * scale * pixfac;
      srows = height * scale * pixfac;
    }
    if (srows > 0.95 * pagehgt) {
      scale *= 0.95 * (pagehgt / srows);
      scols = width * scale * pixfac;
      srows = height * scale * pixfac;
    }
    console_out("warning, image too large for page, rescaling to %g\r\n", scale);
  }
  const float llx = (pagewid - scols) / 2;
  const float lly = (pagehgt - srows) / 2;

  put_text("%!PS-Adobe-2.0 EPSF-2.0\n");
  put_text("%%Creator: pelmora\n");
  put_format("%%%%Title: %s.ps\n", name);
  put_text("%%Pages: 1\n");
  put_format("%%%%BoundingBox: %d %d %d %d\n", static_cast<int>(llx), static_cast<int>(lly),
             static_cast<int>(llx + scols + 0.5), static_cast<int>(lly + srows + 0.5));
  put_text("%%EndComments\n");
  for (const char* line : prolog) put_text(line);
  const int row_string = static_cast<int>((std::int64_t{cols} + padright) * bps / 8);
  if (color_img == 3) {
    put_format("/rpicstr %d string def\n", row_string);
    put_format("/gpicstr %d string def\n", row_string);
    put_format("/bpicstr %d string def\n", row_string);
  } else {
    put_format("/picstr %d string def\n", row_string);
  }
  put_text("%%EndProlog\n");
  put_text("%%Page: 1 1\n");
  put_text("gsave\n");
  put_format("%g %g translate\n", llx, lly);
  put_format("%g %g scale\n", scols, srows);
  if (turnflag) put_text("0.5 0.5 translate  90 rotate  -0.5 -0.5 translate\n");
  put_format("%d %d %d\n", cols, rows, bps);
  put_format("[ %d 0 0 -%d 0 %d ]\n", cols, rows, rows);
  if (color_img == 3) {
    put_text("{ rpicstr readstring }\n");
    put_text("{ gpicstr readstring }\n");
    put_text("{ bpicstr readstring }\n");
    put_text("true 3\n");
    put_text("colorimage\n");
    console_out("writing color PostScript...\r\n");
  } else {
    put_text("{ picstr readstring }\n");
    put_text("image\n");
  }

  bitspersample = bps;
  itemsperline = 0;
  rleitem = 0;
  rlebitsperitem = 0;
  rlebitshift = 8 - bps;
  repeat = 1;
  count = 0;
}

int write_ps(image_strct* img_data, const char* file_name) {
  // Nothing to draw: refused before a file is created.
  if (img_data == nullptr || img_data->data == nullptr || img_data->x_size <= 0 ||
      img_data->y_size <= 0)
    return 5;

  OutputFile output;
  if (!output.open(file_name)) {  // nothing printed: the caller says it
    note_failure("can't open %s: %s", file_name, std::strerror(errno));
    return 1;
  }
  outfile = &output;
  hexused = 0;
  const std::string name = title_stem(file_name);

  const int cols = img_data->x_size;
  const int rows = img_data->y_size;
  const int max_val = img_data->max_val;
  int bps = floor_log2(max_val);
  if (bps == 3) bps = 4;
  else if (bps > 4 && bps < 8) bps = 8;
  if (bps > 8 || bps < 4) {
    // The page is given up before anything is written: it stays empty on disk.
    output.commit();
    outfile = nullptr;
    return bps > 8 ? 2 : 3;
  }
  const int nmaxval = 1 << bps;
  const std::int64_t row_bits = std::int64_t{cols} * bps;
  const int padright = static_cast<int>(((row_bits + 7) / 8 * 8 - row_bits) / bps);

  putinit(name.c_str(), cols, rows, padright, bps, 1.0f, 600, 612, 762,
          img_data->num_components);

  const unsigned char* data = img_data->data;
  auto put_sample = [&](int sample) {
    rleputxelval(max_val == nmaxval ? sample : sample * nmaxval / max_val);
  };
  auto end_row_string = [&]() {
    for (int i = 0; i < padright; ++i) rleputxelval(0);
    rleflush();
  };
  if (img_data->num_components == 3) {
    for (int row = 0; row < rows; ++row) {
      const unsigned char* pixels = data + std::size_t(row) * cols * 3;
      for (int colour = 0; colour < 3; ++colour) {
        for (int col = 0; col < cols; ++col) put_sample(pixels[std::size_t(col) * 3 + colour]);
        end_row_string();
      }
    }
  } else {
    for (int row = 0; row < rows; ++row) {
      const unsigned char* pixels = data + std::size_t(row) * cols;
      for (int col = 0; col < cols; ++col) put_sample(pixels[col]);
      end_row_string();
    }
  }
  rleputrest();
  flush_hex();

  outfile = nullptr;
  if (!output.commit()) {
    note_failure("error writing %s: %s", file_name, output.reason());
    return 4;
  }
  return 0;
}
