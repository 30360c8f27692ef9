// Telling whether two names are the same file: the batch runner orders words that
// share a file, an output folder refuses outputs that would meet, and no output is
// written over its own picture.
#pragma once

#include <sys/types.h>

#include <string>

struct FileKey {
  std::string path;  // the name with every link and "." or ".." resolved as far as it exists
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileKey key_of(const std::string& name);
// The same path, or the same existing file under two names (a hard link).
bool same_file(const FileKey& a, const FileKey& b);

// True when both names exist and are the same file (device and inode), so that
// writing the second would destroy the first.
bool is_same_file(const char* a, const char* b);
