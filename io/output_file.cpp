#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
  // Appended piece by piece: g++ 12 warns (-Wrestrict) of an overlap that cannot be
  // in `"." + name + ...` at -O3.
  std::string prefix = ".";
  prefix += name_part(final_path);
  prefix += ".pelmora-";
  prefix += std::to_string(pid);
  prefix += '-';
  return prefix;
}

// ---- Temporaries left by a process that is gone ----------------------------------
//
// A process ended by SIGKILL (or a machine that stopped) leaves its output's
// temporary file behind. The next run that writes that output removes it, once it
// is sure the writer is gone: no process has that id, or the one that has it is not
// pelmora (its name), and no process holds the lock that every writer takes on its
// temporary file. The lock also covers a writer whose ids are not ours to see (another
// container on a shared folder). When in doubt the file stays.

// The process name (as /proc/PID/comm gives it) of a process, or "" when it cannot be read.
std::string process_name(const std::string& pid) {
  char name[64] = {};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> comm{
      std::fopen(("/proc/" + pid + "/comm").c_str(), "re"), std::fclose};
  if (!comm || std::fgets(name, sizeof name, comm.get()) == nullptr) return "";
  std::string text = name;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// True unless the process of that id is surely not a pelmora that is alive: a
// pelmora by its installed name or by this program's own name (a renamed binary, a
// test), or a process whose name cannot be read.
bool may_be_living_pelmora(int pid) {
  if (pid <= 0 || pid == ::getpid()) return true;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const std::string name = process_name(std::to_string(pid));
  static const std::string own_name = process_name("self");
  return name.empty() || name == "pelmora" || name == own_name;
}

// The writer's process id in a temporary file's name ("." + output + ".pelmora-PID-N"),
// or 0 when the name is not one of that output's temporaries.
int writer_of(const std::string& file, const std::string& output_name) {
  const std::string prefix = "." + output_name + ".pelmora-";
  if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::size_t dash = file.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size() || dash - prefix.size() > 9 ||
      dash + 1 == file.size())
    return 0;
  if (file.find_first_not_of("0123456789", prefix.size()) != dash ||
      file.find_first_not_of("0123456789", dash + 1) != std::string::npos)
    return 0;
  return std::stoi(file.substr(prefix.size(), dash - prefix.size()));
}

// True when some process holds the writer's lock on the file.
bool lock_is_held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;  // nothing to learn from the lock: the process id decides
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The names in each folder that look like temporary output files of another
// process, gathered when the folder is first written to. A folder is read once per
// process, so a run of many outputs into a large folder does not read it for each.
std::mutex stale_mutex;
std::map<std::string, std::vector<std::string>> temporaries_by_folder;

std::vector<std::string>& temporaries_in(const std::string& folder) {
  const auto known = temporaries_by_folder.find(folder);
  if (known != temporaries_by_folder.end()) return known->second;
  std::vector<std::string>& found = temporaries_by_folder[folder];
  const std::unique_ptr<DIR, int (*)(DIR*)> dir{::opendir(folder.empty() ? "." : folder.c_str()),
                                                ::closedir};
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string file = entry->d_name;
    if (file.size() > 1 && file[0] == '.' && file.find(".pelmora-") != std::string::npos)
      found.push_back(file);
  }
  return found;
}

// Removes the temporaries of the output at final_path whose writers are gone.
void remove_stale_temporaries(const std::string& final_path) {
  const std::lock_guard<std::mutex> hold{stale_mutex};
  const std::string folder = folder_of(final_path);
  const std::string output_name = name_part(final_path);
  std::vector<std::string>& candidates = temporaries_in(folder);
  std::erase_if(candidates, [&](const std::string& file) {
    const int pid = writer_of(file, output_name);
    if (pid == 0) return false;  // another output's: kept for when that one is written
    const std::string path = folder + file;
    if (!may_be_living_pelmora(pid) && !lock_is_held(path)) ::unlink(path.c_str());
    return true;
  });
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

  remove_stale_temporaries(final_path_);
  static std::atomic<unsigned> serial{0};
  const std::string stem = folder_of(final_path_) + temporary_prefix(final_path_, ::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + std::to_string(serial++);
    // Remembered before it exists, so no signal can fall between its making and its
    // remembering; removing a name that was never made does no harm.
    const int slot = remember_temporary_file(candidate.c_str());
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      // Held until the file is closed (or the process ends, however it ends): a later
      // run leaves a locked temporary alone.
      ::flock(fd_, LOCK_EX | LOCK_NB);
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
