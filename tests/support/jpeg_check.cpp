/*
 * Reads and writes JPEG files through libjpeg so that tests can look at what is in them.
 * decode_jpeg_for_check opens the file, lets decode_into fill in the header fields and pixels,
 * then reads the file again as plain bytes to find the frame marker. A libjpeg error handler must
 * not return, so decode_into leaves it by a long jump and reports false. jpeg_segments works on
 * bytes alone, and banded_samples makes samples in the interleaved layout that write_test_jpeg
 * takes.
 */
#include "tests/support/jpeg_check.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "tests/support/temp_dir.h"

namespace {

// pub has to stay first: libjpeg passes back a pointer to it, and check_error_exit casts that to
// the whole struct to reach jump.
struct check_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void check_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<check_error_mgr*>(cinfo->err)->jump, 1);
}

void silent(j_common_ptr) {}

// Only trivially destructible objects in this frame (the error exit jumps here).
bool decode_into(std::FILE* f, DecodedJpeg* out, std::vector<unsigned char>* pixels) {
  jpeg_decompress_struct cinfo;
  check_error_mgr jerr;
  // Zeroed so that an error early in jpeg_create_decompress leaves a null memory manager, which
  // jpeg_destroy_decompress accepts.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&jerr.pub);
  // The default error_exit would end the whole test process.
  jerr.pub.error_exit = check_error_exit;
  jerr.pub.output_message = silent;
  // Returns 0 when set and 1 after an error. Fields stored before the error stay in out, so only
  // ok tells a full decode from a partial one.
  if (setjmp(jerr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  out->width = static_cast<int>(cinfo.image_width);
  out->height = static_cast<int>(cinfo.image_height);
  out->components = cinfo.num_components;
  out->jpeg_color_space = cinfo.jpeg_color_space;
  out->saw_jfif = cinfo.saw_JFIF_marker;
  out->jfif_major = cinfo.JFIF_major_version;
  out->jfif_minor = cinfo.JFIF_minor_version;
  out->density_unit = cinfo.density_unit;
  out->x_density = cinfo.X_density;
  out->y_density = cinfo.Y_density;
  out->progressive = cinfo.progressive_mode;
  for (int i = 0; i < cinfo.num_components; ++i) {
    out->h_samp.push_back(cinfo.comp_info[i].h_samp_factor);
    out->v_samp.push_back(cinfo.comp_info[i].v_samp_factor);
    out->comp_ids.push_back(cinfo.comp_info[i].component_id);
    out->quant_tbl_no.push_back(cinfo.comp_info[i].quant_tbl_no);
  }
  for (int t = 0; t < 2; ++t) {
    if (cinfo.quant_tbl_ptrs[t] == nullptr) continue;
    out->quant_tables.emplace_back(cinfo.quant_tbl_ptrs[t]->quantval,
                                   cinfo.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
  }
  // Takes effect only if set after the header is read and before decompression starts. A
  // four-component file also asks for RGB, a conversion libjpeg refuses, so it ends as a failure.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t row = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
  pixels->resize(row * cinfo.output_height);
  // Each read advances output_scanline. With 100 RGB pixels a row is 300 bytes, so scanline 2 goes
  // to offset 600.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = pixels->data() + cinfo.output_scanline * row;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

DecodedJpeg decode_jpeg_for_check(const std::string& path) {
  DecodedJpeg out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::vector<unsigned char> pixels;
  out.ok = decode_into(f, &out, &pixels);
  std::fclose(f);
  out.pixels = std::move(pixels);
  // The frame kind is read off the markers: SOF0 baseline, SOF1 extended sequential.
  const std::vector<std::uint8_t> bytes = read_file_bytes(path);
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF) continue;
    if (bytes[i + 1] == 0xC0) { out.baseline_frame = true; break; }
    if (bytes[i + 1] == 0xC1) { out.extended_frame = true; break; }
  }
  return out;
}

void write_test_jpeg(const std::string& path, int width, int height, int components,
                     const std::vector<unsigned char>& samples, int quality, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults are derived from in_color_space, so that is set first; quality and progression
  // then adjust them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row = static_cast<std::size_t>(width) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = const_cast<unsigned char*>(samples.data()) + cinfo.next_scanline * row;
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  // Writes out what libjpeg still buffers, so it has to come before fclose.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

std::vector<JpegSegment> jpeg_segments(const std::vector<std::uint8_t>& bytes) {
  std::vector<JpegSegment> out;
  std::size_t at = 0;
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xFF) break;
    const int code = bytes[at + 1];
    if (code == 0xD8 || code == 0xD9) {  // SOI and EOI stand alone
      out.push_back({code, at, at + 2});
      at += 2;
      continue;
    }
    if (at + 3 >= bytes.size()) break;
    // The big-endian length counts its own two bytes but not the marker: at 2 with length bytes 00
    // 10, end is 2 + 2 + 16 = 20.
    std::size_t end = at + 2 + (std::size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
    if (code == 0xDA) {  // a scan: its data runs to the next marker other than a stuffed FF 00 or RSTn
      while (end + 1 < bytes.size() &&
             !(bytes[end] == 0xFF && bytes[end + 1] != 0 && (bytes[end + 1] < 0xD0 || bytes[end + 1] > 0xD7)))
        ++end;
    }
    out.push_back({code, at, end});
    at = end;
  }
  return out;
}

std::vector<unsigned char> banded_samples(int w, int h, int comps, std::uint32_t seed) {
  std::vector<unsigned char> s(static_cast<std::size_t>(w) * h * comps);
  for (std::size_t i = 0; i < s.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Dividing by comps gives the samples of one pixel the same band. For i = 300 and 3
    // components, 100 % 97 = 3 gives 6, plus noise of 0 to 7; the largest value is 192 + 7 = 199,
    // so nothing wraps.
    s[i] = static_cast<unsigned char>((i / comps % 97) * 2 + (seed >> 29));
  }
  return s;
}
