// EXIF orientation, --auto-orient, --keep-metadata and CMYK JPEG files: the EXIF
// reader on hand-made blocks, and the built program on JPEG files made here with
// the markers each case needs, its outputs read back through libjpeg.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "io/exif.h"
#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/png_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An APP1 payload: "Exif\0\0", a TIFF header in the given byte order and IFD0 with
// the given entries (tag, type, count, value), each value in the entry itself.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
Bytes exif_block(bool big_endian, const std::vector<Entry>& entries, std::uint32_t ifd = 8) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](std::uint32_t v) {
    if (big_endian) { b.push_back(v >> 8 & 0xFF); b.push_back(v & 0xFF); }
    else { b.push_back(v & 0xFF); b.push_back(v >> 8 & 0xFF); }
  };
  auto u32 = [&](std::uint32_t v) {
    if (big_endian) { u16(v >> 16); u16(v & 0xFFFF); } else { u16(v & 0xFFFF); u16(v >> 16); }
  };
  b.push_back(big_endian ? 'M' : 'I');
  b.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(ifd);
  while (b.size() < 6 + ifd) b.push_back(0);
  u16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    if (e.type == 3) { u16(e.value); u16(0); } else { u32(e.value); }
  }
  u32(0);  // no next directory
  return b;
}

struct OrientationCase {
  const char* name;
  Bytes block;
  int orientation;
};

std::vector<OrientationCase> orientation_cases() {
  std::vector<OrientationCase> cases;
  for (int v = 1; v <= 8; ++v) {
    cases.push_back({"little-endian", exif_block(false, {{0x0100, 3, 1, 64}, {0x0112, 3, 1, static_cast<std::uint32_t>(v)}}), v});
    cases.push_back({"big-endian", exif_block(true, {{0x0112, 3, 1, static_cast<std::uint32_t>(v)}}), v});
  }
  Bytes cut = exif_block(false, {{0x0112, 3, 1, 6}});
  cut.resize(cut.size() - 8);  // the entry's value lies past the end
  Bytes bad_id = exif_block(false, {{0x0112, 3, 1, 6}});
  bad_id[4] = 'x';
  Bytes bad_order = exif_block(false, {{0x0112, 3, 1, 6}});
  bad_order[6] = 'X';
  Bytes far_ifd = exif_block(false, {{0x0112, 3, 1, 6}});
  far_ifd[11] = 0x13;  // IFD0 at 0x1308, far past the block's end
  Bytes huge_count = exif_block(false, {{0x0112, 3, 1, 6}});
  huge_count[14] = 0xFF;  // IFD0 claims 65 535 entries: it runs past the block
  huge_count[15] = 0xFF;
  cases.insert(cases.end(), {
      {"value 0", exif_block(false, {{0x0112, 3, 1, 0}}), 0},
      {"value 9", exif_block(false, {{0x0112, 3, 1, 9}}), 0},
      {"type LONG", exif_block(false, {{0x0112, 4, 1, 6}}), 0},
      {"count 2", exif_block(false, {{0x0112, 3, 2, 6}}), 0},
      {"no orientation entry", exif_block(false, {{0x0100, 3, 1, 6}}), 0},
      {"IFD0 past the block", far_ifd, 0},
      {"IFD0 inside the header", exif_block(false, {{0x0112, 3, 1, 6}}, 4), 0},
      {"cut inside the entry", cut, 0},
      {"not an EXIF block", bad_id, 0},
      {"no byte order", bad_order, 0},
      {"directory longer than the block", huge_count, 0},
      {"empty", Bytes{}, 0},
  });
  return cases;
}

TEST(ExifOrientation, IsReadOnlyFromAWellFormedEntry) {
  for (OrientationCase& c : orientation_cases()) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.orientation));
    EXPECT_EQ(exif_orientation(c.block.data(), c.block.size()), c.orientation);
    const Bytes before = c.block;
    EXPECT_EQ(set_exif_orientation_upright(c.block), c.orientation != 0);
    if (c.orientation == 0) {
      EXPECT_EQ(c.block, before);  // a block without an orientation is left alone
    } else {
      EXPECT_EQ(exif_orientation(c.block.data(), c.block.size()), 1);
      // Nothing but the value changed.
      std::size_t changed = 0;
      for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != c.block[i];
      EXPECT_LE(changed, 2u);
    }
  }
}

// ---- JPEG files made for the cases -------------------------------------------------

struct JpegFile {
  int width = 0, height = 0;
  J_COLOR_SPACE colour = JCS_GRAYSCALE;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
  bool adobe_marker = true;              // for CMYK
  std::vector<unsigned char> samples;
  Bytes exif;  // an APP1 payload, or nothing
  Bytes icc;   // a colour profile, or nothing
};

struct ThrowingErrors {
  jpeg_error_mgr pub;
  std::jmp_buf back;
};

void write_jpeg_file(const std::string& path, const JpegFile& f) {
  jpeg_compress_struct cinfo{};
  ThrowingErrors err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<ThrowingErrors*>(c->err)->back, 1);
  };
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  if (setjmp(err.back)) {
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
    FAIL() << "libjpeg could not write the test file";
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  const int comps = f.colour == JCS_GRAYSCALE ? 1 : f.colour == JCS_RGB ? 3 : 4;
  cinfo.image_width = static_cast<JDIMENSION>(f.width);
  cinfo.image_height = static_cast<JDIMENSION>(f.height);
  cinfo.input_components = comps;
  cinfo.in_color_space = f.colour;
  jpeg_set_defaults(&cinfo);
  if (f.colour == JCS_CMYK) {
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = f.adobe_marker ? TRUE : FALSE;
  }
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c)
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  if (!f.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, f.exif.data(), static_cast<unsigned>(f.exif.size()));
  if (!f.icc.empty()) jpeg_write_icc_profile(&cinfo, f.icc.data(), static_cast<unsigned>(f.icc.size()));
  const std::size_t row = static_cast<std::size_t>(f.width) * comps;
  for (int y = 0; y < f.height; ++y) {
    JSAMPROW r = const_cast<unsigned char*>(f.samples.data()) + y * row;
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

// The APP1 EXIF payload and the colour profile of a JPEG file, as libjpeg reads them.
struct JpegMarkers {
  bool ok = false;
  Bytes exif, icc;
  int app1 = 0, app2 = 0;  // how many of each marker
};

JpegMarkers read_markers(const std::string& path) {
  JpegMarkers m;
  jpeg_decompress_struct cinfo{};
  ThrowingErrors err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<ThrowingErrors*>(c->err)->back, 1);
  };
  // Closed by its guard on both ways out: an fclose on the setjmp path would make
  // g++ warn (-Wuse-after-free) of the other path's use.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::fopen(path.c_str(), "rb"), std::fclose};
  std::FILE* const in = file.get();
  if (in == nullptr) return m;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegMarkers{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr s = cinfo.marker_list; s != nullptr; s = s->next) {
    if (s->marker == JPEG_APP0 + 1) {
      ++m.app1;
      m.exif.assign(s->data, s->data + s->data_length);
    }
    if (s->marker == JPEG_APP0 + 2) ++m.app2;
  }
  JOCTET* icc = nullptr;
  unsigned size = 0;
  if (jpeg_read_icc_profile(&cinfo, &icc, &size)) {
    m.icc.assign(icc, icc + size);
    std::free(icc);
  }
  jpeg_destroy_decompress(&cinfo);
  m.ok = true;
  return m;
}

// A gray upright picture of 6 x 4 cells of 8 x 8 pixels, each cell its own level,
// so that every turn and mirror is told apart (it is not square).
constexpr int cell = 8, cells_x = 6, cells_y = 4;
int level_of_cell(int cx, int cy) { return 20 + 9 * (cy * cells_x + cx); }

// Where the upright pixel (x, y) of a W x H picture is stored under orientation o,
// in a stored picture of sw x sh: the inverse of what a viewer does.
void stored_position(int o, int x, int y, int w, int h, int* sx, int* sy) {
  switch (o) {
    case 2: *sx = w - 1 - x; *sy = y; break;
    case 3: *sx = w - 1 - x; *sy = h - 1 - y; break;
    case 4: *sx = x; *sy = h - 1 - y; break;
    case 5: *sx = y; *sy = x; break;
    case 6: *sx = y; *sy = w - 1 - x; break;
    case 7: *sx = h - 1 - y; *sy = w - 1 - x; break;
    case 8: *sx = h - 1 - y; *sy = x; break;
    default: *sx = x; *sy = y; break;
  }
}

JpegFile stored_picture(int orientation) {
  const int w = cell * cells_x, h = cell * cells_y;
  const bool sideways = orientation >= 5;
  JpegFile f;
  f.width = sideways ? h : w;
  f.height = sideways ? w : h;
  f.samples.assign(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sx = 0, sy = 0;
      stored_position(orientation, x, y, w, h, &sx, &sy);
      f.samples[static_cast<std::size_t>(sy) * f.width + sx] =
          static_cast<unsigned char>(level_of_cell(x / cell, y / cell));
    }
  f.exif = exif_block(orientation % 2 == 0, {{0x0112, 3, 1, static_cast<std::uint32_t>(orientation)}});
  return f;
}

// The level at the centre of every cell of a decoded picture laid out as the upright
// one, with `dropped_columns` cells cropped off the left.
void expect_upright_cells(const DecodedJpeg& d, int dropped_columns = 0) {
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, cell * (cells_x - dropped_columns));
  ASSERT_EQ(d.height, cell * cells_y);
  for (int cy = 0; cy < cells_y; ++cy)
    for (int cx = dropped_columns; cx < cells_x; ++cx) {
      const int x = (cx - dropped_columns) * cell + cell / 2, y = cy * cell + cell / 2;
      EXPECT_NEAR(d.pixels[static_cast<std::size_t>(y) * d.width + x], level_of_cell(cx, cy), 2)
          << "cell " << cx << "," << cy;
    }
}

TEST(AutoOrient, TurnsEveryOrientationUprightBeforeTheStages) {
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    TempDir dir;
    write_jpeg_file(dir.file("p.jpg"), stored_picture(o));
    const RunResult r = run_pelmora({"--auto-orient", "./p.jpg"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    expect_upright_cells(decode_jpeg_for_check(dir.file("p.j70")));
    // The crop amounts are those of the upright picture.
    const RunResult cropped = run_pelmora({"--auto-orient", "left", "8", "./p.jpg"}, dir.path().string());
    EXPECT_EQ(cropped.status, 1) << cropped.err;
    expect_upright_cells(decode_jpeg_for_check(dir.file("p.j70")), 1);
    // With a PostScript page the picture is read whole by the reader, then turned.
    const RunResult page = run_pelmora({"--auto-orient", "postscript", "./p.jpg"}, dir.path().string());
    EXPECT_EQ(page.status, 1) << page.err;
    expect_upright_cells(decode_jpeg_for_check(dir.file("p.j70")));
  }
}

TEST(AutoOrient, WithoutItThePictureIsReadAsStoredAndSaidOnce) {
  TempDir dir;
  const JpegFile f = stored_picture(6);
  write_jpeg_file(dir.file("p.jpg"), f);
  write_jpeg_file(dir.file("q.jpg"), f);
  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    const RunResult r = run_pelmora({jobs, "./p.jpg", "./q.jpg"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "pelmora: ./p.jpg: its EXIF orientation (6, turned 90 degrees clockwise) is not applied;"
              " --auto-orient applies it\n"
              "pelmora: ./q.jpg: its EXIF orientation (6, turned 90 degrees clockwise) is not applied;"
              " --auto-orient applies it\n");
    const DecodedJpeg d = decode_jpeg_for_check(dir.file("p.j70"));
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.height);
  }
}

TEST(AutoOrient, MalformedExifIsNoOrientation) {
  TempDir dir;
  JpegFile f = stored_picture(6);
  f.exif[14] = 0x40;  // IFD0 now claims 64 entries, past the block
  write_jpeg_file(dir.file("p.jpg"), f);
  const RunResult r = run_pelmora({"--auto-orient", "./p.jpg"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const DecodedJpeg d = decode_jpeg_for_check(dir.file("p.j70"));
  EXPECT_EQ(d.width, f.width);  // read as stored
}

TEST(KeepMetadata, CarriesTheProfileAndExifAndNothingElse) {
  TempDir dir;
  JpegFile f = stored_picture(6);
  // A profile larger than two APP2 chunks, its bytes all told apart.
  f.icc.resize(150000);
  for (std::size_t i = 0; i < f.icc.size(); ++i) f.icc[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  write_jpeg_file(dir.file("p.jpg"), f);

  RunResult r = run_pelmora({"--keep-metadata", "--quiet", "./p.jpg"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  JpegMarkers m = read_markers(dir.file("p.j70"));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.icc, f.icc);
  EXPECT_EQ(m.app2, 3);
  EXPECT_EQ(m.app1, 1);
  EXPECT_EQ(m.exif, f.exif);  // as the picture had it: not turned, so orientation 6

  r = run_pelmora({"--keep-metadata", "--auto-orient", "--jobs=2", "./p.jpg"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  m = read_markers(dir.file("p.j70"));
  EXPECT_EQ(m.icc, f.icc);
  EXPECT_EQ(exif_orientation(m.exif.data(), m.exif.size()), 1);
  Bytes upright = f.exif;
  ASSERT_TRUE(set_exif_orientation_upright(upright));
  EXPECT_EQ(m.exif, upright);  // nothing else in it changed

  // Without the option no marker of the picture's reaches the output.
  r = run_pelmora({"./p.jpg"}, dir.path().string());
  m = read_markers(dir.file("p.j70"));
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.app1 + m.app2, 0);
}

// A PNG's eXIf chunk holds the bare TIFF structure; its iCCP chunk a compressed profile.
TEST(PngMetadata, ItsOrientationIsAppliedOrSaidAndItsProfileCarried) {
  const JpegFile stored = stored_picture(6);
  PngPicture p;
  p.width = static_cast<unsigned>(stored.width);
  p.height = static_cast<unsigned>(stored.height);
  p.samples.assign(stored.samples.begin(), stored.samples.end());
  std::vector<PngChunk> chunks = png_chunks(p);
  const Bytes tiff(stored.exif.begin() + 6, stored.exif.end());
  Bytes profile(3000);
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 31 + 7);
  Bytes iccp = {'t', 'e', 's', 't', 0, 0};
  const Bytes packed = zlib_compress(profile);
  iccp.insert(iccp.end(), packed.begin(), packed.end());
  chunks.insert(chunks.begin() + 1, {PngChunk{"eXIf", tiff}, PngChunk{"iCCP", iccp}});
  TempDir dir;
  dir.write("p.png", png_file(chunks));

  RunResult r = run_pelmora({"--quiet", "./p.png"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "pelmora: ./p.png: its EXIF orientation (6, turned 90 degrees clockwise) is not"
                   " applied; --auto-orient applies it\n");
  EXPECT_EQ(decode_jpeg_for_check(dir.file("p.p70")).width, stored.width);  // as stored

  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    r = run_pelmora({jobs, "--auto-orient", "--keep-metadata", "./p.png"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    expect_upright_cells(decode_jpeg_for_check(dir.file("p.p70")));
    const JpegMarkers m = read_markers(dir.file("p.p70"));
    EXPECT_EQ(m.icc, profile);
    EXPECT_EQ(m.app1, 0);  // only a JPEG's EXIF block is carried
  }
}

TEST(CmykJpeg, InksTurnIntoRgbByTheAdobeRuleOrItsInverse) {
  // One flat colour of inks (C, M, Y, K): large enough that the smoothing leaves
  // its middle as it is.
  const unsigned char inks[4] = {40, 120, 200, 180};
  for (const bool adobe : {true, false}) {
    SCOPED_TRACE(adobe ? "Adobe marker" : "no Adobe marker");
    TempDir dir;
    JpegFile f;
    f.width = f.height = 32;
    f.colour = JCS_CMYK;
    f.adobe_marker = adobe;
    for (int i = 0; i < 32 * 32; ++i) f.samples.insert(f.samples.end(), inks, inks + 4);
    write_jpeg_file(dir.file("c.jpg"), f);
    const RunResult r = run_pelmora({"./c.jpg"}, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    const DecodedJpeg d = decode_jpeg_for_check(dir.file("c.j70"));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.components, 3);
    const int k = inks[3];
    for (int c = 0; c < 3; ++c) {
      const int want = adobe ? (inks[c] * k + 127) / 255 : ((255 - inks[c]) * (255 - k) + 127) / 255;
      EXPECT_NEAR(d.pixels[(16 * 32 + 16) * 3 + c], want, 2) << "channel " << c;
    }
    const RunResult gray = run_pelmora({"grayscale", "./c.jpg"}, dir.path().string());
    EXPECT_EQ(gray.status, 1) << gray.err;
    EXPECT_EQ(decode_jpeg_for_check(dir.file("c.j70")).components, 1);
  }
}

}  // namespace
