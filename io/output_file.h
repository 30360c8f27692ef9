// An output file that appears whole or not at all.
//
// The bytes go to a temporary file beside the output ("." + name + ".pelmora-…"
// in the output's own folder) that is renamed over the output only once it is
// complete, flushed and closed; until then a file already under the output's
// name keeps its old content, and a failed or interrupted write leaves nothing.
// A name that is a symbolic link is written through to the file it leads to
// (the temporary file stands beside that file, the link stays). A name that is a
// device, a pipe or anything else that is not a regular file (/dev/null, say) is
// written directly. The replaced file's permission bits are kept; a new file gets
// 0666 less the umask, as any new file does.
//
// The writer holds a lock on its temporary file. Opening an output first removes
// the temporary files of that output whose writers are gone (SIGKILL, a crash):
// no process has the id in the name, or the one that has it is not pelmora, and no
// process holds the lock. Each folder is looked through once per process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an output that was not committed is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Starts writing the output `name`. False when it cannot be created
  // (errno says why: a folder that does not exist or cannot be written, a
  // folder of that name, an existing file we may not write).
  bool open(const char* name);
  // Appends bytes. False once a write has failed; later writes do nothing.
  bool write(const void* data, std::size_t size);
  bool failed() const { return error_ != 0; }
  // Flushes and closes the file and puts it under its name. False when any of
  // that, or an earlier write, failed; nothing is left under a temporary name.
  bool commit();
  // Drops what was written: the temporary file is removed. A device that was
  // written directly stays as it is.
  void discard();
  // Why the first failure happened (the system's text for its error).
  const char* reason() const;
  // How many outputs this process has put under their names so far.
  static unsigned long long committed_so_far();

 private:
  bool flush_buffer();
  bool write_all(const unsigned char* data, std::size_t size);
  void close_file();

  int fd_ = -1;
  std::string final_path_;
  std::string temporary_path_;  // empty when the output is written directly
  int temporary_slot_ = -1;
  bool keep_mode_ = false;  // an existing file is replaced: its permission bits stay
  unsigned keep_mode_bits_ = 0;
  int error_ = 0;
  std::vector<unsigned char> buffer_;
};

// The file a name leads to: the name itself, or the end of its chain of
// symbolic links (relative targets are taken from the link's own folder).
std::string follow_links(const std::string& name);

// Removes what a process that ended without cleaning up (killed by a signal it
// cannot handle) left of the output `name`: its temporary files beside the file
// the name leads to. A batch calls it for the outputs of a worker that died.
void remove_temporaries_of(const std::string& name, int pid);
