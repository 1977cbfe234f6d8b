#include "simulator/memory_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zqsim {

// With stdio rather than streams: a stream's read error throws out of the
// program (a folder named as the file ended it with an abort).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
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
  bytes.clear();
  uint8_t block[4096];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
  const bool failed = std::ferror(in) != 0;
  const int readErrno = errno;
  std::fclose(in);
  if (failed) error = "cannot read " + path + ": " + std::strerror(readErrno);
  return !failed;
}

bool LoadMemoryFile(const std::string& path, std::span<uint8_t> bytes, std::string& error) {
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return true;
  std::vector<uint8_t> content;
  if (!ReadFileBytes(path, content, error)) return false;
  if (content.size() != bytes.size()) {
    error = path + " holds " + std::to_string(content.size()) + " bytes, not " + std::to_string(bytes.size());
    return false;
  }
  std::memcpy(bytes.data(), content.data(), bytes.size());
  return true;
}

bool SaveMemoryFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
  const std::string temporary = path + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  bool ok = out != nullptr;
  if (ok) ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
  }
  return ok;
}

}  // namespace zqsim
