/*
 * Loads the tab-separated tables of the testdata folder and turns their text into values that
 * tests can compare. Both row loaders go through read_table, which finds its file with
 * testdata_path and cuts lines with split_tabs. parse_outcome then reads the expected text of a
 * manifest row by matching it against a few fixed sentence forms. sha256_hex stands apart and
 * gives digests in the lowercase hex form. No table is cached, so each query reads its file again.
 */
#include "tests/support/manifest.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline yields nothing after a final tab, so the empty last field is added here: "a", tab,
  // "b", tab gives three fields. An empty line gives none.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// The first line is dropped as the header and blank lines are skipped. A file that can't be opened
// gives no rows, the same as an empty table.
std::vector<std::vector<std::string>> read_table(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(testdata_path(name));
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) { header = false; continue; }
    if (!line.empty()) rows.push_back(split_tabs(line));
  }
  return rows;
}

// The quoted texts of a "'a' + 'b'" list, in order.
std::vector<std::string> quoted_messages(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
       it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

}  // namespace

void PrintTo(const ManifestRow& row, std::ostream* os) { *os << row.path; }

// Only the manifest is looked for; the other table and the pictures may still be absent.
bool testdata_available() { return std::filesystem::exists(testdata_path("manifest.tsv")); }

std::string testdata_path(const std::string& relative) {
  // The folder the build was configured with, unless the environment names another.
  const char* folder = std::getenv("PELMORA_TESTDATA");
  // An empty variable counts as unset.
  return std::string(folder != nullptr && *folder != '\0' ? folder : PELMORA_TESTDATA) + "/" + relative;
}

std::vector<ManifestRow> manifest_rows(const std::string& kind) {
  std::vector<ManifestRow> rows;
  for (const auto& f : read_table("manifest.tsv")) {
    // Rows with fewer than three fields are passed over; the fourth, the reason, may be missing
    // and is then empty.
    if (f.size() < 3 || f[1] != kind) continue;
    rows.push_back({f[0], f[1], f[2], f.size() > 3 ? f[3] : ""});
  }
  return rows;
}

std::vector<ExpectedSample> expected_samples_for(const std::string& path) {
  std::vector<ExpectedSample> out;
  for (const auto& f : read_table("expected_samples.tsv")) {
    // The path must match exactly, and one path may have several rows. In a matching row,
    // std::stoi throws if a numeric field doesn't start with a number.
    if (f.size() < 6 || f[0] != path) continue;
    ExpectedSample s;
    s.path = f[0];
    s.grayscale = std::stoi(f[1]);
    s.width = std::stoi(f[2]);
    s.height = std::stoi(f[3]);
    s.components = std::stoi(f[4]);
    s.sha256 = f[5];
    s.note = f.size() > 6 ? f[6] : "";
    out.push_back(s);
  }
  return out;
}

Outcome parse_outcome(const std::string& expected) {
  // Text that fits none of the forms below keeps the kind unsure_other and the zero sizes.
  Outcome o;
  std::string text = expected;
  // Only the prefix is taken off (8 characters), so an unsure row still gets the kind its
  // remaining text states.
  if (text.rfind("unsure: ", 0) == 0) {
    o.unsure = true;
    text = text.substr(8);
    // A bracketed note explains the assumption; its quotes are no printed lines.
    const std::size_t note = text.find(" [");
    if (note != std::string::npos) text = text.substr(0, note);
  }
  std::smatch m;
  // "read OK: 640x480, 3 comp; with grayscale: 1 comp" gives 640, 480, 3 and 1. Without the last
  // part group 4 is unmatched, and gray_comps falls back to comps.
  static const std::regex read_ok(R"(^read OK: (\d+)x(\d+), (\d) comp(?: \([^)]*\))?(?:; with grayscale: (\d) comp)?)");
  static const std::regex refused(R"(^refused: code (\d+)(.*)$)");
  static const std::regex fatal(R"(^fatal mid-read: code (\d+)(.*)$)");
  // The greedy group runs to the last closing parenthesis that fits, so a fault text may hold
  // parentheses itself.
  static const std::regex named(R"(^refused: a non-zero code and a message that names the fault \((.*)\); no picture written$)");
  static const std::regex library(R"(^refused: not read, a message that names the fault \((the library: .*)\)$)");
  if (std::regex_search(text, m, read_ok)) {
    o.kind = Outcome::read_ok;
    o.width = std::stoi(m[1]);
    o.height = std::stoi(m[2]);
    o.comps = std::stoi(m[3]);
    o.gray_comps = m[4].matched ? std::stoi(m[4]) : o.comps;
  } else if (std::regex_search(text, m, named) || std::regex_search(text, m, library)) {
    o.kind = Outcome::refused;
    // These forms state no number, so any non-zero code will do.
    o.code = -1;
    o.fault = m[1];
  } else if (std::regex_search(text, m, refused)) {
    o.kind = Outcome::refused;
    o.code = std::stoi(m[1]);
    const std::string rest = m[2];
    // A library's own message is no line of ours: only quoted lines are kept.
    if (rest.rfind(" (", 0) != 0) o.messages = quoted_messages(rest);
  } else if (std::regex_search(text, m, fatal)) {
    o.kind = Outcome::fatal;
    o.code = std::stoi(m[1]);
    o.messages = quoted_messages(m[2]);
  } else if (text.rfind("not provided for", 0) == 0) {
    o.kind = Outcome::not_provided;
  }
  return o;
}

// A plain SHA-256, enough to compare pixel blocks with the digests in the tables.
std::string sha256_hex(const unsigned char* data, std::size_t n) {
  static constexpr std::array<std::uint32_t, 64> k = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // s must lie between 1 and 31, since a shift by 32 is undefined; the calls here use 2 to 25.
  auto rotr = [](std::uint32_t x, int s) { return (x >> s) | (x << (32 - s)); };
  std::vector<unsigned char> msg(data, data + n);
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then eight length bytes. 3 bytes of data
  // fill one block of 64; 56 bytes no longer leave room for the length and take two.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  // Counted from n, as msg has already grown by the padding. The length is stored high byte first.
  const std::uint64_t bits = static_cast<std::uint64_t>(n) * 8;
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  for (std::size_t chunk = 0; chunk < msg.size(); chunk += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const unsigned char* p = &msg[chunk + 4 * static_cast<std::size_t>(i)];
      w[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    // Each later word is built from words 2, 7, 15 and 16 places back, so the first 16 must be
    // loaded before this.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten.
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  char hex[65];
  // Each call writes 8 digits and a terminator, which the next call overwrites; the last one lands
  // in hex[64], hence 65 characters.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return std::string(hex, 64);
}
