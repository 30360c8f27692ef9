// The tables that go with the real-world pictures in the shared testdata folder.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

struct ManifestRow {
  std::string path;      // relative to the testdata folder
  std::string kind;      // GIF, BMP, TGA, JPEG, PNG or other
  std::string expected;  // the outcome text
  std::string reason;
};

struct ExpectedSample {
  std::string path;
  int grayscale = 0;
  int width = 0, height = 0, components = 0;
  std::string sha256;
  std::string note;
};

// What an `expected` text says, read off its leading form.
struct Outcome {
  enum Kind { read_ok, refused, fatal, not_provided, unsure_other };
  Kind kind = unsure_other;
  bool unsure = false;  // the row began with "unsure: "
  int code = 0;         // refused / fatal; -1 any code but 0
  std::string fault;    // refused with a message that names this fault (the row's words)
  int width = 0, height = 0, comps = 0;
  int gray_comps = 0;   // components with grayscale on (comps when not stated)
  std::vector<std::string> messages;  // the quoted standard-output lines, in order
};

// Tests name a row by its path (never by a dump of its bytes).
void PrintTo(const ManifestRow& row, std::ostream* os);

bool testdata_available();
std::string testdata_path(const std::string& relative);
std::vector<ManifestRow> manifest_rows(const std::string& kind);
std::vector<ExpectedSample> expected_samples_for(const std::string& path);
Outcome parse_outcome(const std::string& expected);

std::string sha256_hex(const unsigned char* data, std::size_t n);
