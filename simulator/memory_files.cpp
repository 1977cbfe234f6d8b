#include "simulator/memory_files.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/whole_file.h"

namespace zqsim {

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::string content;
  if (!zq::ReadRegularFile(path, content, error, kFileLimit)) return false;
  bytes.assign(content.begin(), content.end());
  return true;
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
  return zq::WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

}  // namespace zqsim
