#include "simulator/memory_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zqsim {

bool LoadMemoryFile(const std::string& path, std::span<uint8_t> bytes, std::string& error) {
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
