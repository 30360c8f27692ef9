#include "driver/file_keys.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

FileKey key_of(const std::string& name) {
  FileKey key;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(name, error);
  key.path = error ? name : resolved.string();
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) {
    key.exists = true;
    key.device = info.st_dev;
    key.inode = info.st_ino;
  }
  return key;
}

bool same_file(const FileKey& a, const FileKey& b) {
  if (a.path == b.path) return true;
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}
