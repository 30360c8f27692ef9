// Telling whether two names are the same file: the batch runner orders words that
// share a file, and an output folder refuses outputs that would meet.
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
