#include "driver/output_names.h"

#include <sys/stat.h>

#include <cstddef>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/file_keys.h"

namespace {

// Where the file name of a word starts: after its last '/'.
std::size_t file_name_start(const std::string& word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// A file name's last dot that begins an extension: a leading dot (".hidden") is
// part of the name.
std::size_t extension_dot(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

char tens_digit(int weight) {
  const int units = weight < 0 ? -weight : weight;
  return static_cast<char>('0' + (units / 10) % 10);
}
char units_digit(int weight) {
  const int units = weight < 0 ? -weight : weight;
  return static_cast<char>('0' + units % 10);
}

}  // namespace

std::string jpeg_output_name(const std::string& word, int weight) {
  // Only the file name's characters are replaced: a word such as "sub/b" must not
  // lose its '/' and name a file in the folder above.
  const std::size_t start = file_name_start(word);
  std::string name = word;
  if (name.size() - start < 2) {
    name += tens_digit(weight);
    name += units_digit(weight);
  } else {
    name[name.size() - 2] = tens_digit(weight);
    name[name.size() - 1] = units_digit(weight);
  }
  return name;
}

std::string output_prefix(const std::string& word) {
  // The first dot of the file's own name: a dot in a folder ("v1.2/photo.jpg",
  // "./pic.jpg") is no part of it.
  const std::size_t dot = word.find('.', file_name_start(word));
  if (dot == std::string::npos) return word + '.';
  return word.substr(0, dot + 1);
}

std::string ps_output_name(const std::string& word) { return output_prefix(word) + "ps"; }

std::string output_dir;
std::string output_name;

const char* output_name_problem(const std::string& pattern) {
  bool has_name = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '/')
      return "the pattern names a file, not a folder (--output-dir=DIR names the folder)";
    if (pattern[i] != '%') continue;
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next != 'n' && next != 'w' && next != '%')
      return "a pattern holds %n (the picture's name without its extension), %w (the weight's"
             " two digits) and %% (a percent sign), and no other %";
    has_name = has_name || next == 'n';
    ++i;
  }
  if (!has_name)
    return "the pattern must hold %n, the picture's name, so that pictures keep apart,"
           " as in --output-name=%n-%w.jpg";
  return nullptr;
}

std::string patterned_name(const std::string& pattern, const std::string& file_name, int weight) {
  const std::size_t dot = extension_dot(file_name);
  const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  std::string name;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      name += pattern[i];
      continue;
    }
    const char what = pattern[++i];
    if (what == 'n') {
      name += stem;
    } else if (what == 'w') {
      name += tens_digit(weight);
      name += units_digit(weight);
    } else {
      name += what;  // "%%"; a checked pattern holds no other
    }
  }
  return name;
}

std::string page_name_for(const std::string& jpeg_name) {
  const std::size_t start = file_name_start(jpeg_name);
  const std::size_t dot = extension_dot(jpeg_name.substr(start));
  if (dot == std::string::npos) return jpeg_name + ".ps";
  return jpeg_name.substr(0, start + dot) + ".ps";
}

PictureJob job_for_word(const char* word) {
  const std::string text{word};
  const std::size_t start = file_name_start(text);
  const std::string name = text.substr(start);
  // In an output folder every output is named after the picture's own file name.
  const std::string folder = output_dir.empty()          ? text.substr(0, start)
                             : output_dir.back() == '/' ? output_dir
                                                        : output_dir + '/';
  if (!output_name.empty()) {
    std::string jpeg = folder + patterned_name(output_name, name, center_weight);
    std::string page = page_name_for(jpeg);
    return {word, std::move(jpeg), std::move(page)};
  }
  if (output_dir.empty()) return {word, jpeg_output_name(text, center_weight), ps_output_name(text)};
  return {word, folder + jpeg_output_name(name, center_weight), folder + ps_output_name(name)};
}

namespace {

// Files found by their key: by path, or by device and inode when the file exists,
// as same_file compares them.
class FileIndex {
 public:
  // The first entry for a file is kept.
  void add(const FileKey& key, std::size_t entry) {
    by_path_.emplace(key.path, entry);
    if (key.exists) by_inode_.emplace(std::make_pair(key.device, key.inode), entry);
  }
  // The entry replaces the file's earlier one.
  void set(const FileKey& key, std::size_t entry) {
    by_path_.insert_or_assign(key.path, entry);
    if (key.exists) by_inode_.insert_or_assign(std::make_pair(key.device, key.inode), entry);
  }
  // The entry of that file, or null.
  const std::size_t* find(const FileKey& key) const {
    if (const auto at = by_path_.find(key.path); at != by_path_.end()) return &at->second;
    if (!key.exists) return nullptr;
    const auto at = by_inode_.find(std::make_pair(key.device, key.inode));
    return at == by_inode_.end() ? nullptr : &at->second;
  }

 private:
  std::unordered_map<std::string, std::size_t> by_path_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> by_inode_;
};

struct NamedFile {
  std::string word;  // the first word that names it
  FileKey key;       // as it was when the run began
};

// What the run's words name, noted before any of them is worked; a word's text
// tells whether it named a file then, so that a batch, whose earlier words may not
// be finished, decides as a one-at-a-time run does.
bool named_files_noted = false;
std::vector<NamedFile> named_files;
FileIndex named_index;
std::unordered_map<std::string, std::size_t> named_words;

// The outputs claimed so far, and whose they are: an output's entry is the last
// word that claimed it.
struct Claim {
  FileKey output;  // as it was when claimed
  FileKey input;
  std::string word;
};
std::vector<Claim> claims;
FileIndex claim_index;

// True when the output is another file than when it was claimed: the word that
// claimed it wrote it (an output is renamed into place, so it is a new file; one
// that was not written, as for a word that named no picture, is as it was).
bool written_since(const FileKey& claimed, const FileKey& now) {
  return now.exists && (!claimed.exists || claimed.device != now.device || claimed.inode != now.inode);
}

bool names_a_file_now(const char* word) {
  struct stat info {};
  return ::stat(word, &info) == 0 && !S_ISDIR(info.st_mode);
}

// The key of the picture the word reads, or false when the word is no picture
// that writes anything: it named no file when the run began and names no output of
// an earlier word (a word that reads an earlier word's output is worked after it).
bool picture_key(const char* word, FileKey* input) {
  if (!named_files_noted) {
    if (!names_a_file_now(word)) return false;
    *input = key_of(word);
    return true;
  }
  if (const auto at = named_words.find(word); at != named_words.end()) {
    *input = named_files[at->second].key;
    return true;
  }
  *input = key_of(word);
  return claim_index.find(*input) != nullptr;
}

}  // namespace

void note_named_files(const char* const* words, int count) {
  named_files_noted = true;
  for (int n = 1; n < count; ++n) {
    if (named_words.contains(words[n]) || !names_a_file_now(words[n])) continue;
    const FileKey key = key_of(words[n]);
    const std::size_t* known = named_index.find(key);
    if (known == nullptr) {
      named_files.push_back({words[n], key});
      named_index.add(key, named_files.size() - 1);
      known = named_index.find(key);
    }
    named_words.emplace(words[n], *known);
  }
}

bool claim_outputs(const char* word) {
  FileKey input;
  if (!picture_key(word, &input)) return true;
  const PictureJob job = job_for_word(word);
  std::vector<std::string> outputs;
  if (postscript) outputs.push_back(job.ps_output);
  outputs.push_back(job.jpeg_output);
  std::vector<Claim> mine;
  for (const std::string& output : outputs) {
    const FileKey key = key_of(output);
    if (same_file(key, input)) continue;  // the pipeline refuses to write over its own picture
    if (const std::size_t* named = named_index.find(key)) {
      note_failure("not worked: its output %s would replace the picture %s of this run", output.c_str(),
                   named_files[*named].word.c_str());
      return false;
    }
    if (const std::size_t* claimed = claim_index.find(key);
        claimed != nullptr && !same_file(claims[*claimed].input, input) &&
        written_since(claims[*claimed].output, key)) {
      note_failure("not worked: its output %s would replace that of %s", output.c_str(),
                   claims[*claimed].word.c_str());
      return false;
    }
    for (const Claim& earlier : mine)
      if (same_file(earlier.output, key)) {
        note_failure("not worked: its EPS page and its JPEG would both be %s", output.c_str());
        return false;
      }
    mine.push_back({key, input, word});
  }
  for (Claim& claim : mine) {
    claims.push_back(std::move(claim));
    claim_index.set(claims.back().output, claims.size() - 1);
  }
  return true;
}
