// The pixel budget: how large a picture pelmora agrees to hold. A header of a few
// bytes can claim a picture of billions of pixels; the budget is checked from the
// header before anything is allocated, so such a file costs nothing.
#pragma once

#include <cstdint>

// 2^28 pixels (268 megapixels): more than the largest picture of any camera,
// phone or pixel-shift composite (200 MP phone sensors, 150 MP medium format,
// 241 MP pixel shift) and an A4 page scanned at 1200 dpi (139 MP). At 3 bytes a
// pixel that is 805 MB for a picture held whole.
constexpr std::int64_t default_max_pixels = std::int64_t{1} << 28;

// Pixels per picture, changed by --max-pixels=N.
extern std::int64_t max_pixels;

// True when a width x height picture fits the budget. Otherwise notes its size and
// the limit as the reason its word fails (base/word_failure) and returns false.
bool within_pixel_budget(const char* filename, std::int64_t width, std::int64_t height);

// The most memory the JPEG library may take for one picture (544 MB with the
// default budget). A picture of one scan needs only a few rows of it; a
// progressive picture holds all its coefficients, 3 bytes a pixel at 4:2:0
// sampling and 6 at 4:4:4, so it may have two thirds of the budget's pixels
// (179 megapixels) at 4:2:0 and a third at 4:4:4. This keeps a small file that
// claims a large progressive picture from costing gigabytes.
std::int64_t jpeg_memory_limit();

// Decoding work a multi-scan (progressive) JPEG may cost, counted as
// scans x (pixels + scan_overhead_pixels): 32 scans of a picture at the budget,
// more of smaller pictures. Real encoders write 10 to 20 scans.
constexpr std::int64_t scan_overhead_pixels = 65536;
std::int64_t scan_work_limit();
