#include "driver/file_keys.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The name made absolute, with the links and "." and ".." of its longest leading
// part that exists resolved, and the rest (a file not yet written, say) put after
// it as written, lexically normalised. weakly_canonical would do this, but the
// library in use reports an error for a name that does not exist yet, and an
// output and the same output once written must have one key.
std::string resolved(const std::string& name) {
  std::error_code error;
  const fs::path whole = fs::absolute(name, error);
  if (error) return name;
  std::vector<fs::path> rest;  // the trailing parts that do not exist, last first
  for (fs::path head = whole; !head.empty(); head = head.parent_path()) {
    fs::path found = fs::canonical(head, error);
    if (!error) {
      for (auto part = rest.rbegin(); part != rest.rend(); ++part) found /= *part;
      return found.lexically_normal().string();
    }
    if (head == head.parent_path()) break;
    rest.push_back(head.filename());
  }
  return whole.lexically_normal().string();
}

}  // namespace

FileKey key_of(const std::string& name) {
  FileKey key;
  key.path = resolved(name);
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

bool is_same_file(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
