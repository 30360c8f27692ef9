#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/cleanup.h"

namespace {

constexpr std::size_t buffer_size = 1 << 16;
constexpr int max_link_hops = 40;  // as the system's own limit for a path
std::atomic<unsigned long long> committed_outputs{0};

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);  // keeps the slash; "/" for a file in the root
}

std::string name_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name of an output's temporary files, up to their serial number.
std::string temporary_prefix(const std::string& final_path, int pid) {
  return "." + name_part(final_path) + ".pelmora-" + std::to_string(pid) + "-";
}

}  // namespace

std::string follow_links(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : folder_of(path) + target;
  }
  return path;  // a loop: opening it fails as it would have
}

OutputFile::~OutputFile() {
  if (fd_ >= 0 || !temporary_path_.empty()) discard();
}

bool OutputFile::open(const char* name) {
  buffer_.reserve(buffer_size);
  struct stat info {};
  const bool exists = ::stat(name, &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  final_path_ = follow_links(name);
  struct stat target {};
  // A device or pipe is written directly, and so is a file reached through a link
  // that has no name of its own (/proc/self/fd/N of a file already deleted).
  const bool direct = exists && (!S_ISREG(info.st_mode) || ::stat(final_path_.c_str(), &target) != 0 ||
                                 target.st_dev != info.st_dev || target.st_ino != info.st_ino);
  if (direct) {
    fd_ = ::open(name, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return fd_ >= 0;
  }
  // A file we may not write stays as it is, as when it is opened for writing.
  if (exists && ::access(final_path_.c_str(), W_OK) != 0) return false;
  keep_mode_ = exists;
  keep_mode_bits_ = static_cast<unsigned>(info.st_mode & 07777);

  static std::atomic<unsigned> serial{0};
  const std::string stem = folder_of(final_path_) + temporary_prefix(final_path_, ::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + std::to_string(serial++);
    // Remembered before it exists, so no signal can fall between its making and its
    // remembering; removing a name that was never made does no harm.
    const int slot = remember_temporary_file(candidate.c_str());
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      temporary_path_ = std::move(candidate);
      temporary_slot_ = slot;
      return true;
    }
    const int why = errno;
    forget_temporary_file(slot);
    errno = why;
    if (why != EEXIST) return false;
  }
  return false;
}

bool OutputFile::write_all(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (done == 0) {
      error_ = ENOSPC;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool OutputFile::flush_buffer() {
  if (buffer_.empty() || error_ != 0) return error_ == 0;
  const bool ok = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (error_ != 0 || fd_ < 0) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (buffer_.size() + size <= buffer_size) {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
  }
  if (!flush_buffer()) return false;
  if (size >= buffer_size) return write_all(bytes, size);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

void OutputFile::close_file() {
  if (fd_ < 0) return;
  if (::close(fd_) != 0 && error_ == 0 && errno != EINTR) error_ = errno;
  fd_ = -1;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  flush_buffer();
  if (error_ == 0 && keep_mode_ && ::fchmod(fd_, keep_mode_bits_) != 0) error_ = errno;
  close_file();
  if (error_ == 0 && !temporary_path_.empty() &&
      ::rename(temporary_path_.c_str(), final_path_.c_str()) != 0)
    error_ = errno;
  if (error_ != 0) {
    discard();
    return false;
  }
  forget_temporary_file(temporary_slot_);
  temporary_slot_ = -1;
  temporary_path_.clear();
  ++committed_outputs;
  return true;
}

unsigned long long OutputFile::committed_so_far() { return committed_outputs.load(); }

void OutputFile::discard() {
  const int saved = error_;
  close_file();
  error_ = saved;
  if (!temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
    forget_temporary_file(temporary_slot_);
    temporary_slot_ = -1;
    temporary_path_.clear();
  }
  buffer_.clear();
}

const char* OutputFile::reason() const { return std::strerror(error_ != 0 ? error_ : EIO); }

void remove_temporaries_of(const std::string& name, int pid) {
  const std::string final_path = follow_links(name);
  const std::string folder = folder_of(final_path);
  const std::string prefix = temporary_prefix(final_path, pid);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(folder.empty() ? "." : folder.c_str()),
                                                ::closedir};
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string file = entry->d_name;
    if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
    if (file.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    ::unlink((folder + file).c_str());
  }
}
