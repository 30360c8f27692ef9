#include "io/reader_input.h"

#include "base/console.h"
#include "base/limits.h"
#include "base/buffer.h"

ReaderInput::ReaderInput(const char* filename, ByteSource*& source) : source_{source} {
  clear_color_map();
  file_.reset(std::fopen(filename, "rb"));
  if (!file_) {
    console_error("can't open %s\n", filename);
    return;
  }
  bytes_.emplace(file_.get());
  source_ = &*bytes_;
}

ReaderInput::~ReaderInput() {
  if (bytes_) source_ = nullptr;
}

int create_picture_buffer(const char* filename, image_strct* img_data, int width, int height,
                          int components) {
  if (!within_pixel_budget(filename, width, height)) return 3;
  return create_buffer(img_data, width, height, components);
}
