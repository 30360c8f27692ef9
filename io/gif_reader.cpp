#include "io/gif_reader.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/byte_source.h"
#include "base/console.h"
#include "base/notices.h"
#include "base/read_status.h"
#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/word_failure.h"
#include "io/reader_input.h"

bool gif_tables_unavailable = false;

namespace {

// The GIF header summary handed from the header reader to the entry function.
struct image_info_str {
  int y_size;
  int x_size;
  int interlaced;  // the flag bit's value (0x40) or 0
  int color_img;   // samples per pixel: 1 or 3
};

constexpr int table_entries = 4096;  // LZW codes are at most 12 bits wide
constexpr int max_code_width = 12;

// input_init's results besides 0.
constexpr int header_unusable = code_of(ReadStatus::refused);
constexpr int no_decoder_tables = code_of(ReadStatus::not_read);

// The bytes of the file being read; set for the length of read_GIF_file.
ByteSource* input_file = nullptr;
constexpr const char* premature_eof = "Premature EOF in GIF file\n";

// Decoder state.
std::array<unsigned char, 260> code_buf;  // 2 carried bytes + one sub-block of up to 255
int last_byte;
int last_bit;
int cur_bit;
bool out_of_blocks;
int input_code_size;
int clear_code;
int end_code;
int code_size;
int limit_code;
int max_code;
bool first_time;
std::unique_ptr<std::uint32_t[]> symbol_head;
std::unique_ptr<std::uint32_t[]> symbol_tail;
std::unique_ptr<std::uint32_t[]> symbol_stack;
int sp;
int oldcode;
int firstcode;

// What the picture's pixels needed that the file did not give, said once the
// picture is read.
bool colour_table_read;            // a global or a local table
std::int64_t pixels_beyond_map;    // indices at or past map_size (their low 8 bits)

// A fatal error: its message as a line, then the read is abandoned.
[[noreturn]] void fatal(const char* line) { abandon(ReadStatus::abandoned, line); }

int ReadByte() { return input_file->byte(premature_eof); }

// Reads one sub-block into buf (room for 255 bytes); 0 is the terminator.
int GetDataBlock(unsigned char* buf) {
  const int count = ReadByte();
  if (count != 0) input_file->read_exactly(buf, static_cast<std::size_t>(count), premature_eof);
  return count;
}

void SkipDataBlocks() {
  unsigned char scratch[255];
  while (GetDataBlock(scratch) != 0) {
  }
}

void ReadColorMap(color_map_strct* map) {
  // map_size is 2 << n with n from three bits: never more than the 256 slots.
  for (int i = 0; i < map->map_size; ++i) {
    map->c_map[0][i] = ReadByte();
    map->c_map[1][i] = ReadByte();
    map->c_map[2][i] = ReadByte();
  }
}

// Notices that junk between the blocks would repeat once per byte or two.
RepeatedNotice bogus_chars{"Bogus input chars: %lld more ignored\n"};
RepeatedNotice ignored_extensions{"GIF extension blocks: %lld more ignored\n"};

// Sums up the held-back notices when the blocks before the image end, on every
// way out (a file that ends among them, too).
struct BlockNoticesSummed {
  BlockNoticesSummed() = default;
  BlockNoticesSummed(const BlockNoticesSummed&) = delete;
  BlockNoticesSummed& operator=(const BlockNoticesSummed&) = delete;
  ~BlockNoticesSummed() {
    bogus_chars.finish();
    ignored_extensions.finish();
  }
};

void DoExtension() {
  const int label = ReadByte();
  if (ignored_extensions.show()) console_out("Ignoring GIF extension block of type 0x%02x\n", label);
  SkipDataBlocks();
}

void ReInitLZW() {
  code_size = input_code_size + 1;
  limit_code = 2 * clear_code;
  max_code = clear_code + 2;
  sp = 0;
}

void InitLZWCode() {
  code_buf.fill(0);
  last_byte = 2;
  last_bit = 0;
  cur_bit = 0;
  out_of_blocks = false;
  clear_code = 1 << input_code_size;
  end_code = clear_code + 1;
  first_time = true;
  ReInitLZW();
}

int GetCode() {
  // An encoder may write sub-blocks shorter than a code, so load as many as
  // the code needs. Fewer bits than one code are ever left over, so the two
  // carried bytes always hold them.
  while (cur_bit + code_size > last_bit) {
    if (out_of_blocks) {
      console_out("Ran out of GIF bits\n");
      return end_code;
    }
    code_buf[0] = code_buf[static_cast<std::size_t>(last_byte - 2)];
    code_buf[1] = code_buf[static_cast<std::size_t>(last_byte - 1)];
    const int count = GetDataBlock(&code_buf[2]);
    if (count == 0) {
      out_of_blocks = true;
      console_out("Ran out of GIF bits\n");
      return end_code;
    }
    cur_bit = cur_bit - last_bit + 16;
    last_byte = 2 + count;
    last_bit = last_byte * 8;
  }
  // cur_bit + code_size <= last_bit keeps offs + 2 within the 260 bytes.
  const auto offs = static_cast<std::size_t>(cur_bit >> 3);
  const std::uint32_t b0 = code_buf[offs], b1 = code_buf[offs + 1], b2 = code_buf[offs + 2];
  const std::uint32_t window = (b0 | b1 << 8 | b2 << 16) >> (cur_bit & 7);
  cur_bit += code_size;
  return static_cast<int>(window & ((1u << code_size) - 1));
}

// Called only with the stack empty: after a clear code the table restarts,
// and the first code must be a raw byte.
int read_after_clear() {
  ReInitLZW();
  int code;
  do {
    code = GetCode();
  } while (code == clear_code);
  if (code > clear_code) fatal("Corrupt data in GIF file\n");
  oldcode = firstcode = code;
  return code;
}

int LZWReadByte() {
  if (first_time) {
    first_time = false;
    return read_after_clear();  // a leading clear code is swallowed here
  }
  if (sp > 0) return static_cast<int>(symbol_stack[static_cast<std::size_t>(--sp)]);

  int code = GetCode();
  if (code == clear_code) return read_after_clear();
  if (code == end_code) {
    if (!out_of_blocks) {
      SkipDataBlocks();
      out_of_blocks = true;
    }
    fatal("Premature end of GIF image\n");
  }
  const int incode = code;
  // A code equal to the next free slot is the last string plus its first byte;
  // larger was never defined.
  if (code > max_code) fatal("Corrupt data in GIF file\n");
  if (code == max_code) {
    symbol_stack[static_cast<std::size_t>(sp++)] = static_cast<std::uint32_t>(firstcode);
    code = oldcode;
  }
  // Every entry's prefix is a smaller code, so the chain ends within the
  // table's 4096 entries and the stack (empty on entry) cannot overflow.
  while (code >= clear_code) {
    symbol_stack[static_cast<std::size_t>(sp++)] = symbol_tail[static_cast<std::size_t>(code)];
    code = static_cast<int>(symbol_head[static_cast<std::size_t>(code)]);
  }
  firstcode = code;
  if (max_code < table_entries) {
    symbol_head[static_cast<std::size_t>(max_code)] = static_cast<std::uint32_t>(oldcode);
    symbol_tail[static_cast<std::size_t>(max_code)] = static_cast<std::uint32_t>(firstcode);
    ++max_code;
    if (max_code >= limit_code && code_size < max_code_width) {
      ++code_size;
      limit_code *= 2;
    }
  }
  oldcode = incode;
  return firstcode;
}

bool allocate_tables() {
  if (gif_tables_unavailable) return false;
  symbol_head.reset(new (std::nothrow) std::uint32_t[table_entries]());
  symbol_tail.reset(new (std::nothrow) std::uint32_t[table_entries]());
  symbol_stack.reset(new (std::nothrow) std::uint32_t[table_entries]());
  return symbol_head && symbol_tail && symbol_stack;
}

void release_tables() {
  symbol_head.reset();
  symbol_tail.reset();
  symbol_stack.reset();
}

bool read_exactly(unsigned char* buf, std::size_t count) {
  return input_file->read_up_to(buf, count) == count;
}

int input_init(image_info_str* gif_info) {
  colour_table_read = false;
  pixels_beyond_map = 0;
  unsigned char buf[9];
  if (!read_exactly(buf, 6) || std::memcmp(buf, "GIF", 3) != 0) {
    say_refusal("Not a GIF file\n");
    return header_unusable;
  }
  if (std::memcmp(buf + 3, "87a", 3) != 0 && std::memcmp(buf + 3, "89a", 3) != 0)
    console_out("Warning: unexpected GIF version number '%c%c%c'\n", buf[3], buf[4], buf[5]);

  if (!read_exactly(buf, 7)) {
    say_refusal("Premature EOF in GIF file\n");
    return header_unusable;
  }
  gif_info->x_size = static_cast<int>(le16(buf));
  gif_info->y_size = static_cast<int>(le16(buf + 2));
  // The size is set whether or not a table follows: a file without any table
  // takes its colours from whatever the shared map holds.
  image_color_map.map_size = 2 << (buf[4] & 7);
  if (buf[6] != 0 && buf[6] != 49) console_out("Warning: nonsquare pixels in GIF\n");
  if (buf[4] & 0x80) {
    if (debugging)
      console_out("reading global GIF color map of %i colors\n", image_color_map.map_size);
    ReadColorMap(&image_color_map);
    colour_table_read = true;
  }

  int introducer = 0;
  {
    const BlockNoticesSummed summed;
    while ((introducer = input_file->byte_or_end()) != 0x2C && introducer != 0x3B) {
      if (introducer < 0) {  // what was held back comes before the end's line
        bogus_chars.finish();
        ignored_extensions.finish();
        fatal(premature_eof);
      }
      if (introducer == 0x21)
        DoExtension();
      else if (bogus_chars.show())
        console_out("Bogus input char 0x%02x, ignoring\n", introducer);
    }
  }
  if (introducer == 0x3B) {
    say_refusal("No images in GIF file\n");
    return header_unusable;
  }

  if (!read_exactly(buf, 9)) {
    say_refusal("Premature EOF in GIF file\n");
    return header_unusable;
  }
  gif_info->x_size = static_cast<int>(le16(buf + 4));
  gif_info->y_size = static_cast<int>(le16(buf + 6));
  gif_info->interlaced = buf[8] & 0x40;
  if (buf[8] & 0x80) {
    image_color_map.map_size = 2 << (buf[8] & 7);
    if (debugging)
      console_out("reading local GIF color map of %i colors\n", image_color_map.map_size);
    ReadColorMap(&image_color_map);
    colour_table_read = true;
  }

  input_code_size = ReadByte();
  if (input_code_size < 2 || input_code_size > 11) {
    say_refusal("Bogus GIF codesize %d\n", input_code_size);
    return header_unusable;
  }
  // Without its tables the decoder cannot run: reported like a failed
  // allocation of the pixel block.
  if (!allocate_tables()) return no_decoder_tables;
  InitLZWCode();

  gif_info->color_img = is_map_grey(&image_color_map, 1);
  if (debugging)
    console_out("GIF %i * %i, color comps %i, %i colors\n", gif_info->x_size, gif_info->y_size,
                gif_info->color_img, image_color_map.map_size);
  if (gray_scale) {
    gif_info->color_img = 1;
    convert_map_to_gray(&image_color_map);
    if (debugging) console_out("GIF converted to gray\n");
  }
  return 0;
}

// The samples of each palette index, made once per image so that the pixel
// loop is a table lookup.
using sample_table = std::array<std::array<unsigned char, 3>, 256>;

sample_table make_sample_table(const color_map_strct* c_map) {
  sample_table samples{};
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      samples[i][c] = static_cast<unsigned char>(c_map->c_map[c][i]);
  return samples;
}

// Decodes one row of x_size pixels; the component count is fixed at compile
// time so the pixel loop does not test it.
template <int Components>
void decode_row(unsigned char* row, int width, const sample_table& samples, int map_size) {
  std::int64_t beyond = 0;
  for (int x = 0; x < width; ++x) {
    const std::uint8_t index = static_cast<std::uint8_t>(LZWReadByte());
    beyond += index >= map_size;
    const auto& pixel = samples[index];
    for (int c = 0; c < Components; ++c) row[c] = pixel[static_cast<std::size_t>(c)];
    row += Components;
  }
  pixels_beyond_map += beyond;
}

// The display row of the i-th row decoded from an interlaced image: every 8th
// row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
int interlaced_row(int i, int height) {
  const int pass2_offset = (height + 7) / 8;
  const int pass3_offset = pass2_offset + (height + 3) / 8;
  const int pass4_offset = pass3_offset + (height + 1) / 4;
  if (i < pass2_offset) return 8 * i;
  if (i < pass3_offset) return 8 * (i - pass2_offset) + 4;
  if (i < pass4_offset) return 4 * (i - pass3_offset) + 2;
  return 2 * (i - pass4_offset) + 1;
}

template <int Components>
void decode_rows(image_strct* img_data, const sample_table& samples, bool interlaced) {
  const auto row_bytes = static_cast<std::size_t>(img_data->x_size) * Components;
  for (int i = 0; i < img_data->y_size; ++i) {
    const int y = interlaced ? interlaced_row(i, img_data->y_size) : i;
    decode_row<Components>(img_data->data + static_cast<std::size_t>(y) * row_bytes,
                           img_data->x_size, samples, image_color_map.map_size);
  }
}

void say_made_up_colours(const char* filename) {
  if (!colour_table_read)
    warn_made_up(filename, "the file has no colour table; the colours of its pixels are made up");
  else
    warn_colours_beyond_map(filename, pixels_beyond_map, image_color_map.map_size);
}

// What the reader says when it stops part way.
void say_exiting() { console_out("Error - exiting from ReadGif"); }

constexpr const char* allocation_error = "Error %i allocating memory for GIF\n";

}  // namespace

int read_GIF_file(const char* filename, image_strct* img_data) {
  return read_named_file(filename, img_data, read_GIF_source);
}

int read_GIF_source(ByteSource& bytes, const char* filename, image_strct* img_data) {
  GifDecoder decoder;
  if (const int started = decoder.start(bytes, filename); started != 0) return started;
  return decoder.read_picture(img_data);
}

// The decoder's tables are released on every way out; the file is closed by its
// owner, the reader's input pointer cleared by input_'s end.
GifDecoder::~GifDecoder() { release_tables(); }

int GifDecoder::start(ByteSource& bytes, const char* filename) {
  filename_ = filename;
  release_tables();
  input_.emplace(bytes, input_file);
  image_info_str gif_info{};
  try {
    const int header = input_init(&gif_info);
    if (header == no_decoder_tables) {
      console_out(allocation_error, 3);
      return code_of(ReadStatus::not_read);
    }
    if (header != 0) return code_of(ReadStatus::refused);
  } catch (const ReadAbort& abort) {
    say_exiting();
    return code_of(abort.status);
  }
  width_ = gif_info.x_size;
  height_ = gif_info.y_size;
  components_ = gif_info.color_img;
  interlaced_ = gif_info.interlaced != 0;
  samples_ = make_sample_table(&image_color_map);
  // The picture is the image's own rows and columns (its place on the logical
  // screen, and the screen's background, are not used), each index through the
  // colour map as it stands now, and nothing after the image is read: rows decoded
  // in their order are the rows of the whole read, and a fault part way is the same
  // fault. An interlaced picture stores its rows out of order, and a picture without
  // rows or columns, or too large to be held, is refused by the whole read.
  streams_ = !interlaced_ && width_ > 0 && height_ > 0 && fits_int32(width_, height_, components_);
  // The budget is asked where the whole read asks it, with its line.
  if (streams_ && !within_pixel_budget(filename, width_, height_)) {
    console_out(allocation_error, 3);
    return code_of(ReadStatus::not_read);
  }
  return 0;
}

int GifDecoder::read_picture(image_strct* img_data) {
  try {
    const int made = create_picture_buffer(filename_, img_data, width_, height_, components_);
    if (made != 0) {
      console_out(allocation_error, made);
      return code_of(ReadStatus::not_read);
    }
    if (debugging)
      console_out(interlaced_ ? "reading interlaced GIF %i, %i \n" : "reading GIF %i, %i \n",
                  img_data->x_size, img_data->y_size);
    if (components_ == 1)
      decode_rows<1>(img_data, samples_, interlaced_);
    else
      decode_rows<3>(img_data, samples_, interlaced_);
    say_made_up_colours(filename_);
    return code_of(ReadStatus::ok);
  } catch (const ReadAbort& abort) {
    say_exiting();
    return code_of(abort.status);
  }
}

bool GifDecoder::read_rows(unsigned char* const* rows, int count) {
  if (failed_) return false;
  try {
    for (int k = 0; k < count; ++k) {
      if (next_row_ >= height_) {  // the row paths never ask for more rows than there are
        failed_ = true;
        return false;
      }
      if (components_ == 1)
        decode_row<1>(rows[k], width_, samples_, image_color_map.map_size);
      else
        decode_row<3>(rows[k], width_, samples_, image_color_map.map_size);
      ++next_row_;
    }
    return true;
  } catch (const ReadAbort&) {  // said and noted, as the whole read says it
    say_exiting();
    failed_ = true;
    return false;
  }
}

bool GifDecoder::fail(const char* /*text*/) {
  // What the reader says when its block cannot be made.
  failed_ = true;
  console_out(allocation_error, 3);
  if (!failure_noted()) note_failure("%s", read_status_text(code_of(ReadStatus::not_read)));
  return false;
}

bool GifDecoder::finish() {
  if (failed_) return false;
  // The whole read reads nothing after the image's rows: what it says at its end
  // is what its colours needed that the file did not give.
  if (!finished_) say_made_up_colours(filename_);
  finished_ = true;
  return true;
}
