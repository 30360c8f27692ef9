// Decodes JPEG files the way any client would, through libjpeg, for checking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DecodedJpeg {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;
  int jpeg_color_space = 0;  // J_COLOR_SPACE of the file
  bool saw_jfif = false;
  int jfif_major = 0, jfif_minor = 0, density_unit = -1, x_density = 0, y_density = 0;
  std::vector<int> h_samp, v_samp, comp_ids, quant_tbl_no;
  std::vector<std::vector<int>> quant_tables;  // tables 0 and 1 as present, natural order
  bool baseline_frame = false;  // SOF0 marker
  bool extended_frame = false;  // SOF1 marker
  bool progressive = false;
  std::vector<unsigned char> pixels;  // decoded as RGB (3 comps) or gray (1)
};

DecodedJpeg decode_jpeg_for_check(const std::string& path);

// Samples of a w x h picture of comps components that code like a photo's: bands of
// slowly changing tones with a little noise, the same for the same seed.
std::vector<unsigned char> banded_samples(int w, int h, int comps, std::uint32_t seed);

// Writes a JPEG from raw samples (1 or 3 components) at the given quality.
void write_test_jpeg(const std::string& path, int width, int height, int components,
                     const std::vector<unsigned char>& samples, int quality = 95,
                     bool progressive = false);

// The markers of a JPEG file in order: each one's code (0xD8 for SOI, 0xDA for
// SOS, ...), where it starts and where its segment, and for a scan its entropy-coded
// data, ends.
struct JpegSegment {
  int code;
  std::size_t begin, end;
};
std::vector<JpegSegment> jpeg_segments(const std::vector<std::uint8_t>& bytes);
