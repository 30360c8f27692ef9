// The README's recipes for batches across machines, run on this one: GNU parallel
// with the local host as its only "remote" one, and the task script of a Slurm job
// array or a Kubernetes Indexed Job run by hand with the index a scheduler would set.
// Each must write exactly the files of one sequential run and report failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path source_dir{PELMORA_SOURCE_DIR};

// The pictures of samples/, one that cannot be read, and one in a sub-folder.
std::vector<std::string> make_pictures(const fs::path& dir, bool with_bad_one) {
  std::vector<std::string> words;
  for (const char* name : {"mountain.jpg", "gray.jpg", "meadow.gif", "sunset.bmp", "dusk.tga"}) {
    fs::copy_file(source_dir / "samples" / name, dir / name);
    words.push_back(std::string{"./"} + name);
  }
  fs::create_directory(dir / "more");
  fs::copy_file(source_dir / "samples" / "mountain.jpg", dir / "more" / "peak.jpg");
  words.push_back("./more/peak.jpg");
  if (with_bad_one) {
    std::ofstream{dir / "bad.jpg"} << "not a picture";
    words.push_back("./bad.jpg");
  }
  return words;
}

// Every file under dir by its relative name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> files_under(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file_bytes(entry.path().string());
  return files;
}

// Runs a shell command in dir with the built pelmora first on the PATH; its exit status.
int shell(const fs::path& dir, const std::string& command) {
  const std::string bin = fs::path{PELMORA_BIN}.parent_path().string();
  const std::string line = "cd '" + dir.string() + "' && PATH='" + bin + "':\"$PATH\" " + command +
                           " >/dev/null 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += " '" + w + "'";
  return line;
}

// The sequential run the recipes must equal: pelmora --quiet 45 contrast on every word.
std::map<std::string, std::vector<std::uint8_t>> sequential_files(bool with_bad_one) {
  const TempDir dir;
  const std::vector<std::string> words = make_pictures(dir.path(), with_bad_one);
  EXPECT_EQ(shell(dir.path(), "pelmora --quiet 45 contrast" + joined(words)), with_bad_one ? 2 : 1);
  return files_under(dir.path());
}

// A task's list, as split -d -a 4 names them: list.0000, list.0001, ...
std::string list_name(std::size_t index) {
  const std::string digits = std::to_string(index);
  return "list." + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

bool have_parallel() { return std::system("parallel --version >/dev/null 2>&1") == 0; }

TEST(Recipes, GnuParallelAcrossHostsWritesTheSequentialRunsFiles) {
  if (!have_parallel()) GTEST_SKIP() << "GNU parallel is not installed";
  for (const bool with_bad_one : {false, true}) {
    SCOPED_TRACE(with_bad_one ? "with a picture that cannot be read" : "good pictures only");
    const TempDir dir;
    const std::vector<std::string> words = make_pictures(dir.path(), with_bad_one);
    // The README's command with ":" (this host) for the list of hosts.
    const std::string recipe =
        "parallel --will-cite -M --sshlogin 4/: --transferfile {} --return '{= s/..$/45/ =}' "
        "--cleanup 'pelmora --posix-status --quiet 45 contrast {}' :::" + joined(words);
    // GNU parallel's status is the number of jobs that failed.
    EXPECT_EQ(shell(dir.path(), recipe), with_bad_one ? 1 : 0);
    EXPECT_EQ(files_under(dir.path()), sequential_files(with_bad_one));
  }
}

TEST(Recipes, TheReadmeShowsTheParallelCommandTheTestRuns) {
  std::ifstream readme{source_dir / "README.md"};
  const std::string text{std::istreambuf_iterator<char>{readme}, {}};
  EXPECT_NE(text.find("parallel --will-cite -M --sshlogin 8/alpha,8/beta --transferfile {} \\\n"
                      "  --return '{= s/..$/45/ =}' --cleanup \\\n"
                      "  'pelmora --posix-status --quiet 45 contrast {}' ::: ./*.jpg"),
            std::string::npos);
}

// The task script of a job array, with its lists of two and the rest of the words.
TEST(Recipes, JobArrayTasksWriteTheSequentialRunsFilesAndFailAsASchedulerNeeds) {
  const fs::path task = source_dir / "docs" / "recipes" / "pelmora-task.sh";
  struct Case {
    const char* index_variable;
    bool with_bad_one;
  };
  for (const Case c : {Case{"SLURM_ARRAY_TASK_ID", false}, Case{"JOB_COMPLETION_INDEX", true}}) {
    SCOPED_TRACE(c.index_variable);
    const TempDir dir;
    const std::vector<std::string> words = make_pictures(dir.path(), c.with_bad_one);
    const std::size_t per_list = 2;
    std::vector<bool> has_bad;
    for (std::size_t first = 0; first < words.size(); first += per_list) {
      std::ofstream list{dir.path() / list_name(first / per_list)};
      bool bad = false;
      for (std::size_t i = first; i < words.size() && i < first + per_list; ++i) {
        list << words[i] << '\n';
        bad = bad || words[i] == "./bad.jpg";
      }
      has_bad.push_back(bad);
    }
    for (std::size_t index = 0; index < has_bad.size(); ++index) {
      const std::string run = std::string{c.index_variable} + "=" + std::to_string(index) +
                              " SLURM_CPUS_PER_TASK=2 bash '" + task.string() + "' 45 contrast";
      EXPECT_EQ(shell(dir.path(), run), has_bad[index] ? 2 : 0) << "task " << index;
    }
    for (std::size_t index = 0; index < has_bad.size(); ++index) fs::remove(dir.path() / list_name(index));
    EXPECT_EQ(files_under(dir.path()), sequential_files(c.with_bad_one));
  }
}

TEST(Recipes, ATaskWithoutAnIndexOrListFails) {
  const TempDir dir;
  const std::string task = (source_dir / "docs" / "recipes" / "pelmora-task.sh").string();
  EXPECT_EQ(shell(dir.path(), "env -u SLURM_ARRAY_TASK_ID -u JOB_COMPLETION_INDEX bash '" + task + "'"), 64);
  EXPECT_EQ(shell(dir.path(), "SLURM_ARRAY_TASK_ID=7 bash '" + task + "'"), 66);
}

}  // namespace
