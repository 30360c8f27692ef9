// Scratch files for tests: every TempDir is a fresh directory, removed afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The full name of `name` inside the directory, as a string.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes bytes to `name` inside the directory and returns its full name.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

// One file holding the given bytes, in a directory of its own.
class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes, const std::string& name = "picture")
      : name_(dir_.write(name, bytes)) {}
  const char* path() const { return name_.c_str(); }

 private:
  TempDir dir_;
  std::string name_;
};

std::vector<std::uint8_t> read_file_bytes(const std::string& name);
bool file_exists(const std::string& name);
