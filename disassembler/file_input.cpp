/*
 * Reads in 64 KiB blocks and checks the size after each append, so `content` can pass
 * kInputFileLimit by at most one block before the loop stops. After a failure `content` may be
 * untouched or hold the part read so far.
 */
#include "disassembler/file_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zqdis {

// With stdio: a stream's read error on a folder would throw.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    error = "cannot read " + path + ": it is a folder";
    return false;
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  content.clear();
  char block[65536];
  size_t got = 0;
  bool tooLarge = false;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
    content.append(block, got);
    if (content.size() > kInputFileLimit) {
      tooLarge = true;
      break;
    }
  }
  const bool failed = std::ferror(in) != 0;
  // Taken before fclose, which may change errno, so that the message gives the read's own error.
  const int readErrno = errno;
  std::fclose(in);
  if (tooLarge) error = "cannot read " + path + ": larger than " + std::to_string(kInputFileLimit) + " bytes";
  if (failed) error = "cannot read " + path + ": " + std::strerror(readErrno);
  return !failed && !tooLarge;
}

}  // namespace zqdis
