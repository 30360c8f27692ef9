// The README's recipes for batches across machines, run on this one, on the engines
// a user would run them on: GNU parallel through a real ssh server that the test
// starts on a loopback port, a one-node Slurm cluster that the test starts, the task
// script run by hand with the index a scheduler would set, and the Kubernetes
// manifest read against the API's schema. Each run must write exactly the files of
// one sequential run and report failures as the README says. Where an engine is not
// installed (scripts/install_deps.sh installs them all), its test is skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

bool is_jpeg_name(const std::string& word) { return word.ends_with(".jpg"); }

// Every file under dir by its relative name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> files_under(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file_bytes(entry.path().string());
  return files;
}

std::string text_of(const fs::path& file) {
  std::ifstream in{file};
  return {std::istreambuf_iterator<char>{in}, {}};
}

// Runs a shell command in dir with the built pelmora first on the PATH; its exit
// status. What it prints goes to log.
int shell(const fs::path& dir, const std::string& command, const fs::path& log = "/dev/null") {
  const std::string bin = fs::path{PELMORA_BIN}.parent_path().string();
  const std::string line = "cd '" + dir.string() + "' && export PATH='" + bin + "':\"$PATH\" && {\n" +
                           command + "\n} >>'" + log.string() + "' 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += " '" + w + "'";
  return line;
}

// The sequential run the recipes must equal: pelmora --quiet 45 contrast on the
// words that `chosen` keeps (every word unless told).
std::map<std::string, std::vector<std::uint8_t>> sequential_files(
    bool with_bad_one, bool (*chosen)(const std::string&) = nullptr) {
  const TempDir dir;
  std::vector<std::string> words;
  for (const std::string& w : make_pictures(dir.path(), with_bad_one))
    if (chosen == nullptr || chosen(w)) words.push_back(w);
  const bool bad_chosen = std::find(words.begin(), words.end(), "./bad.jpg") != words.end();
  EXPECT_EQ(shell(dir.path(), "pelmora --quiet 45 contrast" + joined(words)), bad_chosen ? 2 : 1);
  return files_under(dir.path());
}

// A task's list, as split -d -a 4 names them: list.0000, list.0001, ...
std::string list_name(std::size_t index) {
  const std::string digits = std::to_string(index);
  return "list." + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// The README's text from the line that begins with `first` to the end of the
// line that holds `last`; empty when the README has no such lines.
std::string readme_lines(const std::string& first, const std::string& last) {
  const std::string text = text_of(source_dir / "README.md");
  const std::size_t start = text.find("\n" + first);
  if (start == std::string::npos) return {};
  const std::size_t end_mark = text.find(last, start);
  if (end_mark == std::string::npos) return {};
  const std::size_t end = text.find('\n', end_mark);
  return text.substr(start + 1, end - start - 1);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The README's GNU parallel command, for these hosts and words.
std::string parallel_recipe(const std::string& hosts, const std::vector<std::string>& words) {
  const std::string recipe = readme_lines("parallel --will-cite", "::: ./*.jpg");
  if (recipe.empty()) return {};
  return replaced(replaced(recipe, "8/alpha,8/beta", hosts), "./*.jpg", joined(words).substr(1));
}

TEST(Recipes, TheReadmeShowsTheParallelCommandTheTestsRun) {
  // No -M: GNU parallel's one ssh connection per host mixes up the words of
  // jobs that run at once (seen with version 20221122 through a real ssh server).
  EXPECT_EQ(readme_lines("parallel --will-cite", "::: ./*.jpg"),
            "parallel --will-cite --sshlogin 8/alpha,8/beta --transferfile {} \\\n"
            "  --return '{= s/..$/45/ =}' --cleanup \\\n"
            "  'pelmora --posix-status --quiet 45 contrast {}' ::: ./*.jpg");
}

TEST(Recipes, GnuParallelOnThisHostWritesTheSequentialRunsFiles) {
  if (!have_programs({"parallel"})) GTEST_SKIP() << "GNU parallel is not installed";
  for (const bool with_bad_one : {false, true}) {
    SCOPED_TRACE(with_bad_one ? "with a picture that cannot be read" : "good pictures only");
    const TempDir dir;
    const std::vector<std::string> words = make_pictures(dir.path(), with_bad_one);
    const std::string recipe = parallel_recipe("4/:", words);  // ":" is this host, no ssh
    ASSERT_FALSE(recipe.empty()) << "the README has no GNU parallel recipe";
    // GNU parallel's status is the number of jobs that failed.
    EXPECT_EQ(shell(dir.path(), "timeout 50 " + recipe), with_bad_one ? 1 : 0);
    EXPECT_EQ(files_under(dir.path()), sequential_files(with_bad_one));
  }
}

// An ssh server of the test's own on a loopback port, with a host key and a user
// key made for it. The user's logins land in `home`, a folder of their own (the
// "remote host's"), with the built pelmora on the PATH as if it were installed.
class LoopbackSshHost {
 public:
  LoopbackSshHost(const fs::path& dir, const fs::path& home) : dir_(dir) {
    const std::string d = dir.string();
    for (const char* key : {"host_key", "user_key"})
      if (shell(dir, std::string{"ssh-keygen -q -t ed25519 -N '' -f '"} + d + "/" + key + "'") != 0)
        return;
    fs::copy_file(dir / "user_key.pub", dir / "authorized_keys");
    ::mkdir("/run/sshd", 0755);  // the privilege separation folder sshd insists on
    const std::string path = fs::path{PELMORA_BIN}.parent_path().string() + ":" + std::getenv("PATH");
    // A port taken between the probe and sshd's bind makes sshd end: try another.
    for (int attempt = 0; attempt < 3 && !up_; ++attempt) {
      port_ = free_loopback_port();
      std::ofstream{dir / "sshd_config"}
          << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << d << "/host_key\n"
          << "PidFile " << d << "/sshd.pid\nAuthorizedKeysFile " << d << "/authorized_keys\n"
          << "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
          << "PermitRootLogin prohibit-password\nMaxStartups 100\nMaxSessions 100\n"
          << "SetEnv PATH=\"" << path << "\"\n"
          << "ForceCommand cd '" << home.string() << "' && eval \"$SSH_ORIGINAL_COMMAND\"\n";
      sshd_ = std::make_unique<Daemon>(
          std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, dir / "sshd.log");
      up_ = wait_for_port(port_, *sshd_, 10s);
    }
    std::ofstream{dir / "ssh_config"}
        << "Host pelmora-remote\n  HostName 127.0.0.1\n  Port " << port_ << "\n  User " << user_name()
        << "\n  IdentityFile " << d << "/user_key\n  IdentitiesOnly yes\n"
        << "  UserKnownHostsFile " << d << "/known_hosts\n  StrictHostKeyChecking no\n"
        << "  BatchMode yes\n  ConnectTimeout 10\n  LogLevel ERROR\n";
  }
  bool up() const { return up_; }
  std::string log() const { return sshd_ ? sshd_->log_text() : "(no sshd started)"; }
  // ssh with this host's settings: `ssh -F CONFIG`.
  std::string ssh_command() const { return "ssh -F '" + (dir_ / "ssh_config").string() + "'"; }

 private:
  static std::string user_name() {
    const char* user = std::getenv("USER");
    return geteuid() == 0 ? "root" : user != nullptr ? user : "root";
  }
  fs::path dir_;
  int port_ = 0;
  bool up_ = false;
  std::unique_ptr<Daemon> sshd_;
};

TEST(Recipes, GnuParallelThroughAnSshServerSendsThePicturesAndBringsTheOutputsBack) {
  if (!have_programs({"parallel", "rsync", "ssh", "ssh-keygen"}) || !fs::exists("/usr/sbin/sshd"))
    GTEST_SKIP() << "GNU parallel, rsync or OpenSSH (client and server) is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "sshd needs root for its privilege separation";
  const TempDir dir;
  const fs::path local = dir.path() / "local", remote = dir.path() / "remote", home = dir.path() / "home";
  for (const fs::path& d : {local, remote, home}) fs::create_directory(d);
  const LoopbackSshHost host{dir.path(), remote};
  ASSERT_TRUE(host.up()) << "sshd did not listen:\n" << host.log();
  ASSERT_EQ(shell(dir.path(), "timeout 30 " + host.ssh_command() + " pelmora-remote true", dir.path() / "ssh.log"), 0)
      << "no login through sshd:\n" << text_of(dir.path() / "ssh.log") << host.log();

  const std::vector<std::string> words = make_pictures(local, true);
  const std::string recipe = parallel_recipe("4/pelmora-remote", words);
  ASSERT_FALSE(recipe.empty()) << "the README has no GNU parallel recipe";
  // GNU parallel keeps its own state under $HOME: a fresh one for this run.
  const std::string run = "HOME='" + home.string() + "' PARALLEL_SSH=\"" + host.ssh_command() +
                          "\" timeout 50 " + recipe;
  // The picture that cannot be read is the one failed job.
  EXPECT_EQ(shell(local, run, dir.path() / "parallel.log"), 1) << text_of(dir.path() / "parallel.log");
  EXPECT_EQ(files_under(local), sequential_files(true)) << text_of(dir.path() / "parallel.log");
  // --cleanup took the pictures and outputs off the remote host again.
  EXPECT_TRUE(files_under(remote).empty());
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

// The value of `name=` in one line of `scontrol -o` output.
std::string field(const std::string& line, const std::string& name) {
  const std::regex pattern{"(^| )" + name + "=([^ ]*)"};
  std::smatch match;
  return std::regex_search(line, match, pattern) ? match[2].str() : std::string{};
}

// Runs command until it prints exactly `wanted` (after trimming) or timeout passes.
bool wait_for_output(const fs::path& dir, const std::string& command, const std::string& wanted,
                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const fs::path out = dir / "poll.out";
  while (std::chrono::steady_clock::now() < deadline) {
    fs::remove(out);
    shell(dir, "timeout 10 " + command, out);
    std::string text = text_of(out);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text == wanted) return true;
    std::this_thread::sleep_for(250ms);
  }
  std::cerr << command << " printed, the last time:\n" << text_of(out) << "\n";
  return false;
}

// A one-node Slurm cluster of the test's own: munged with a key made for it,
// slurmctld and slurmd on loopback ports, every file in dir.
class OneNodeCluster {
 public:
  explicit OneNodeCluster(const fs::path& dir) : dir_(dir) {
    const std::string d = dir.string();
    // munged wants every folder above its socket open to all.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    if (shell(dir, "mungekey --create --keyfile='" + d + "/munge.key'") != 0) {
      failure_ = "mungekey could not make a key";
      return;
    }
    munged_ = std::make_unique<Daemon>(
        std::vector<std::string>{"munged", "--foreground", "--socket=" + d + "/munge.socket",
                                 "--key-file=" + d + "/munge.key", "--log-file=" + d + "/munged.log",
                                 "--pid-file=" + d + "/munged.pid", "--seed-file=" + d + "/munged.seed"},
        dir / "munged.out");
    if (!wait_for_output(dir, "munge -n -S '" + d + "/munge.socket' | unmunge -S '" + d +
                                  "/munge.socket' >/dev/null && echo ok", "ok", 15s)) {
      failure_ = "munged did not answer:\n" + munged_->log_text() + text_of(dir / "munged.log");
      return;
    }
    fs::create_directory(dir / "state");
    fs::create_directory(dir / "spool");
    const int controller_port = free_loopback_port();
    int node_port = free_loopback_port();
    while (node_port == controller_port) node_port = free_loopback_port();
    // The task script asks for 8 CPUs a task: the node offers at least that many,
    // whatever this machine has (config_overrides: slurmd takes the count as said).
    const long cpus = std::max(8L, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::ofstream{dir / "slurm.conf"}
        << "ClusterName=pelmoratest\nSlurmctldHost=localhost\n"
        << "SlurmctldPort=" << controller_port << "\nSlurmdPort=" << node_port << "\n"
        << "SlurmUser=root\nSlurmdUser=root\n"
        << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << d << "/munge.socket\n"
        << "StateSaveLocation=" << d << "/state\nSlurmdSpoolDir=" << d << "/spool\n"
        << "SlurmctldPidFile=" << d << "/slurmctld.pid\nSlurmdPidFile=" << d << "/slurmd.pid\n"
        << "SlurmctldLogFile=" << d << "/slurmctld.log\nSlurmdLogFile=" << d << "/slurmd.log\n"
        << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
        << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\nSchedulerType=sched/builtin\n"
        << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
        << "MpiDefault=none\nReturnToService=2\nSlurmdParameters=config_overrides\n"
        << "NodeName=localhost CPUs=" << cpus << " State=UNKNOWN\n"
        << "PartitionName=pelmora Nodes=localhost Default=YES MaxTime=INFINITE State=UP\n";
    const std::string conf = d + "/slurm.conf";
    controller_ = std::make_unique<Daemon>(std::vector<std::string>{"slurmctld", "-D", "-i", "-f", conf},
                                           dir / "slurmctld.out");
    node_ = std::make_unique<Daemon>(std::vector<std::string>{"slurmd", "-D", "-N", "localhost", "-f", conf},
                                     dir / "slurmd.out");
    if (!wait_for_port(controller_port, *controller_, 20s) || !wait_for_port(node_port, *node_, 20s) ||
        !wait_for_output(dir, env() + " sinfo -h -n localhost -o %t", "idle", 30s)) {
      failure_ = "the cluster did not come up:\n" + controller_->log_text() + node_->log_text();
      return;
    }
  }
  ~OneNodeCluster() {
    // Jobs first, then the daemons in the reverse order of their start.
    if (!job_.empty()) shell(dir_, "timeout 10 " + env() + " scancel " + job_);
    node_.reset();
    controller_.reset();
    munged_.reset();
  }
  OneNodeCluster(const OneNodeCluster&) = delete;
  OneNodeCluster& operator=(const OneNodeCluster&) = delete;

  // Empty when the cluster is up, else what went wrong.
  const std::string& failure() const { return failure_; }
  // The configuration file that points Slurm's commands at this cluster.
  std::string conf() const { return (dir_ / "slurm.conf").string(); }
  // `env SLURM_CONF=...`, to go before one of Slurm's commands.
  std::string env() const { return "env SLURM_CONF='" + conf() + "'"; }
  // The job to cancel should the test end before it does.
  void track(const std::string& job) { job_ = job; }
  std::string logs() const {
    return text_of(dir_ / "slurmctld.log") + text_of(dir_ / "slurmd.log");
  }

 private:
  fs::path dir_;
  std::string failure_;
  std::string job_;
  std::unique_ptr<Daemon> munged_, controller_, node_;
};

// The daemons live in sbin, which the PATH of a run without a login shell may leave out.
void with_sbin_on_the_path() {
  const char* path = std::getenv("PATH");
  std::string value = path != nullptr ? path : "";
  if (value.find("/usr/sbin") == std::string::npos) ::setenv("PATH", (value + ":/usr/sbin:/sbin").c_str(), 1);
}

TEST(Recipes, SlurmJobArrayOnAOneNodeClusterWritesTheSequentialRunsFiles) {
  with_sbin_on_the_path();
  if (!have_programs({"munged", "mungekey", "munge", "unmunge", "slurmctld", "slurmd", "sbatch", "squeue",
                      "scontrol", "sinfo", "scancel"}))
    GTEST_SKIP() << "Slurm (slurm-wlm) or MUNGE (munge) is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "slurmd needs root to start the tasks of a job";
  const TempDir dir;
  OneNodeCluster cluster{dir.path()};
  ASSERT_EQ(cluster.failure(), "");

  // The pictures, and the task script where the README's command finds it.
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  make_pictures(work, true);
  fs::create_directories(work / "docs" / "recipes");
  fs::copy_file(source_dir / "docs" / "recipes" / "pelmora-task.sh", work / "docs" / "recipes" / "pelmora-task.sh");
  // The README's lines, with lists of two words instead of 500 to make several tasks.
  const std::string recipe =
      replaced(readme_lines("find . -name '*.jpg' > words.txt", "docs/recipes/pelmora-task.sh 45 contrast"),
               "split -l 500", "split -l 2");
  ASSERT_NE(recipe.find("sbatch --array="), std::string::npos) << "the README has no sbatch recipe";
  const fs::path submitted = dir.path() / "sbatch.out";
  ASSERT_EQ(shell(work, "export SLURM_CONF='" + cluster.conf() + "'\n" + recipe, submitted), 0) << text_of(submitted);
  std::smatch match;
  const std::string said = text_of(submitted);
  ASSERT_TRUE(std::regex_search(said, match, std::regex{"Submitted batch job ([0-9]+)"})) << said;
  const std::string job = match[1].str();
  cluster.track(job);

  ASSERT_TRUE(wait_for_output(dir.path(), cluster.env() + " squeue -h -j " + job, "", 45s))
      << "the job did not end in time\n" << cluster.logs();
  const fs::path shown = dir.path() / "scontrol.out";
  shell(dir.path(), cluster.env() + " scontrol -o show job " + job, shown);
  std::map<std::string, std::string> state_of_task;  // "COMPLETED 0:0", "FAILED 2:0"
  std::istringstream lines{text_of(shown)};
  for (std::string line; std::getline(lines, line);)
    if (!field(line, "ArrayTaskId").empty())
      state_of_task[field(line, "ArrayTaskId")] = field(line, "JobState") + " " + field(line, "ExitCode");

  // The task whose list holds the bad picture failed with pelmora's 2; the others did their job.
  std::map<std::string, std::string> expected;
  for (std::size_t index = 0; fs::exists(work / list_name(index)); ++index) {
    const bool bad = text_of(work / list_name(index)).find("./bad.jpg\n") != std::string::npos;
    expected[std::to_string(index)] = bad ? "FAILED 2:0" : "COMPLETED 0:0";
    if (bad) {
      EXPECT_NE(text_of(work / ("pelmora-" + job + "_" + std::to_string(index) + ".log")).find("./bad.jpg"),
                std::string::npos);
    }
    fs::remove(work / list_name(index));
    fs::remove(work / ("pelmora-" + job + "_" + std::to_string(index) + ".log"));
  }
  EXPECT_EQ(expected.size(), 2u);  // four JPEG names in lists of two
  EXPECT_EQ(state_of_task, expected) << text_of(shown);
  fs::remove_all(work / "docs");
  fs::remove(work / "words.txt");
  EXPECT_EQ(files_under(work), sequential_files(true, is_jpeg_name)) << cluster.logs();
}

// The checker of Kubernetes manifests, with Debian's python3-kubernetes: the
// python3 first on the PATH may be another one without it. 77: not installed.
int check_manifest(const fs::path& manifest, const fs::path& log) {
  const std::string checker = (source_dir / "tests" / "recipes" / "check_manifest.py").string();
  return shell(manifest.parent_path(),
               "for p in python3 /usr/bin/python3; do \"$p\" -c 'import kubernetes' 2>/dev/null && "
               "exec \"$p\" '" + checker + "' '" + manifest.string() + "'; done; exit 77",
               log);
}

TEST(Recipes, TheIndexedJobManifestFitsTheKubernetesSchema) {
  const std::string manifest = text_of(source_dir / "docs" / "recipes" / "pelmora-indexed-job.yaml");
  ASSERT_NE(manifest.find("completionMode: Indexed"), std::string::npos);
  struct Case {
    const char* what;
    std::string from, to;  // the change made to the manifest
    const char* said;      // the checker's complaint, empty for a valid manifest
  };
  const std::vector<Case> cases{
      {"as shipped", "", "", ""},
      {"a misspelt field", "completionMode:", "completionMod:", "$.spec.completionMod: not a field"},
      {"a count that is no number", "completions: 20", "completions: twenty", "twenty"},
      {"a container without its name", "- name: pelmora", "- nam: pelmora", "`name`, must not be `None`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string changed = c.from.empty() ? manifest : replaced(manifest, c.from, c.to);
    ASSERT_TRUE(c.from.empty() || changed != manifest);
    std::ofstream{dir.path() / "job.yaml"} << changed;
    const int status = check_manifest(dir.path() / "job.yaml", dir.path() / "check.log");
    if (status == 77) {
      GTEST_SKIP() << "the Kubernetes Python client (python3-kubernetes) is not installed";
    }
    const std::string said = text_of(dir.path() / "check.log");
    EXPECT_EQ(status, *c.said == '\0' ? 0 : 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

}  // namespace
