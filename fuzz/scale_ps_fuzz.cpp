// Fuzzes the scaler and the EPS writer on small pictures of any shape: scaled
// samples stay within the range of their component, and the run-length data of
// the page decodes back to exactly the record's samples.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "image/scale.h"
#include "io/ps_writer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Takes the lowest and highest input sample of each component, stepping through the interleaved
// block by comps, and holds that component's output samples to the range.
void check_scaled(const image_strct& in, const image_strct& out) {
  const int comps = in.num_components;
  for (int c = 0; c < comps; ++c) {
    int lo = 255, hi = 0;
    for (std::size_t i = c; i < std::size_t(in.x_size) * in.y_size * comps; i += comps) {
      lo = std::min<int>(lo, in.data[i]);
      hi = std::max<int>(hi, in.data[i]);
    }
    // A weighted mean lies between the extremes; 255 is the preset of unreached samples.
    for (std::size_t i = c; i < std::size_t(out.x_size) * out.y_size * comps; i += comps)
      check((out.data[i] >= lo && out.data[i] <= hi) || out.data[i] == 255);
  }
}

// Takes lowercase digits only; an uppercase one aborts like any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  std::abort();
}

// Decodes the page's data as its prolog does and compares it with the record.
void check_page(const std::string& text, const image_strct& img) {
  const bool colour = img.num_components == 3;
  const std::string op = colour ? "\ncolorimage\n" : "\nimage\n";
  const std::size_t start = text.find(op);
  // The newline before grestore belongs to the marker, so the loop never sees the last data line
  // end; its length is checked after the loop.
  const std::size_t end = text.rfind("\ngrestore\nshowpage\n%%Trailer\n");
  check(start != std::string::npos && end != std::string::npos && end > start);
  std::vector<unsigned char> bytes;
  std::size_t line = 0;
  for (std::size_t i = start + op.size(); i < end; ++i) {
    if (text[i] == '\n') {
      check(line == 60);  // only full lines are broken
      line = 0;
      continue;
    }
    // Both digits of a byte must stand on the same line, so a break between them fails here.
    check(i + 1 < end && text[i + 1] != '\n');
    bytes.push_back(static_cast<unsigned char>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
    ++i;
    line += 2;
  }
  check(line > 0 && line <= 60);

  std::size_t at = 0;
  auto next = [&]() {
    check(at < bytes.size());
    return bytes[at++];
  };
  const int strings = colour ? 3 : 1;
  for (int row = 0; row < img.y_size; ++row) {
    // A colour row is three strings, one for each component in turn, while the record interleaves
    // them; s is the offset within a pixel.
    for (int s = 0; s < strings; ++s) {
      std::vector<unsigned char> decoded;
      while (decoded.size() < std::size_t(img.x_size)) {
        // A length byte c up to 127 is followed by c + 1 literal bytes; a higher one repeats the
        // next byte 256 - c times. So 2 takes three literals and 253 gives three copies.
        const int c = next();
        if (c <= 127) {
          for (int k = 0; k <= c; ++k) decoded.push_back(next());
        } else {
          decoded.insert(decoded.end(), std::size_t(256 - c), next());
        }
      }
      check(decoded.size() == std::size_t(img.x_size));  // no run crosses a row string
      for (int col = 0; col < img.x_size; ++col)
        check(decoded[col] ==
              img.data[(std::size_t(row) * img.x_size + col) * img.num_components + s]);
    }
  }
  // Bytes left over after the last row fail too.
  check(at == bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const int cols = 1 + data[0] % 48;
  const int rows = 1 + data[1] % 48;
  // Runs from 0 to 96, so the target may have no columns at all; scaling is skipped when
  // create_buffer refuses the size.
  const int newcols = data[2] % 97;
  const int newrows = data[3] % 97;
  const int comps = data[4] & 1 ? 3 : 1;
  const int mode = (data[4] >> 1) & 1 ? FILL_SCALE : PROPORTIONAL_SCALE;
  // Bytes below 200 give 256; the others give multiples of 11 from 0 to 605, none of them 256, so
  // the later test for 256 picks out just the first group.
  const int max_val = data[5] < 200 ? 256 : (data[5] - 200) * 11;
  const std::uint8_t* samples = data + 6;
  const std::size_t n_samples = size - 6;

  image_strct in{};
  BufferGuard in_guard{in};
  check(create_buffer(&in, cols, rows, comps) == 0);
  const std::size_t count = std::size_t(cols) * rows * comps;
  for (std::size_t i = 0; i < count; ++i) in.data[i] = n_samples ? samples[i % n_samples] : 0;

  image_strct out{};
  BufferGuard out_guard{out};
  if (create_buffer(&out, newcols, newrows, comps) == 0) {
    const int result = scale_image(&in, &out, mode);
    check(result == 0 || result == 3);
    if (result == 0) check_scaled(in, out);
  }

  MemFile page{nullptr, 0};
  // Set after scaling, so the scaler gets the record with the max_val that create_buffer left.
  in.max_val = max_val;
  const int status = write_ps(&in, page.path());
  check(status == 0 || status == 2 || status == 3);
  if (status == 0 && max_val == 256) {
    std::ifstream file(page.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    check_page(text, in);
  }
  return 0;
}
