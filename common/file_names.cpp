/*
 * Turns DOS-style names into paths that can be opened, and finds the program's own directory and
 * its data directory. InputPathFor chains the two main steps: the drive is cut off, then the name
 * is looked up exactly and, failing that, without regard to case. Lookups that find nothing return
 * the name as given, leaving the error to the later open.
 */
#include "common/file_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <filesystem>

namespace zq {
namespace {

// The cast matters: isalpha is undefined for negative values, which a plain char can hold.
bool IsDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string DropDrive(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && IsDriveLetter(name[0])) name.remove_prefix(2);
  return std::string(name);
}

std::string ResolveInputPath(std::string_view path) {
  std::string exact(path);
  if (exact.empty() || Exists(exact)) return exact;
  size_t slash = exact.rfind('/');
  // Without a slash the current directory is searched, but the prefix stays empty so that the
  // result does not gain a "./". For "src/PROG.ASC" both are "src/" and only "PROG.ASC" is
  // matched; directory names must be exact.
  std::string directory = slash == std::string::npos ? "." : exact.substr(0, slash + 1);
  std::string prefix = slash == std::string::npos ? "" : directory;
  std::string_view last = std::string_view(exact).substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.empty()) return exact;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return exact;
  std::string found;
  int matches = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (SameWithoutCase(entry->d_name, last)) {
      // Copied at once, since the next readdir may overwrite the entry.
      found = entry->d_name;
      ++matches;
    }
  }
  ::closedir(dir);
  // Two names that differ only in case are ambiguous: open neither.
  return matches == 1 ? prefix + found : exact;
}

std::string InputPathFor(std::string_view dosName) { return ResolveInputPath(DropDrive(dosName)); }

std::string ProgramDirectory() {
  std::array<char, 4096> buffer{};
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  // readlink adds no terminator, so the text is built from the returned length.
  std::string path(buffer.data(), static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string InstalledDataDirectory(const std::string& programDirectory) {
  if (programDirectory.empty()) return "";
  const std::filesystem::path data = std::filesystem::path(programDirectory) / "../share/zq4729/";
  // Purely textual: "/usr/bin/../share/zq4729/" becomes "/usr/share/zq4729/" whether or not the
  // directory exists.
  return data.lexically_normal().string();
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace zq
