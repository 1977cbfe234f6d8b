#pragma once
// Expected boot images put together from the layout rule in tests: 0xFF, then
// the pieces (program bytes, gap zeros, padding).
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace zq::test_images {

/// `count` bytes counting up from `first` (modulo 256).
inline std::string Ascending(int first, int count) {
  std::string bytes;
  for (int k = 0; k < count; ++k) bytes.push_back(static_cast<char>((first + k) & 0xFF));
  return bytes;
}
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}
inline std::string Zeros(size_t count) { return std::string(count, '\0'); }
inline std::string Image(std::initializer_list<std::string> pieces) {
  std::string image = "\xFF";
  for (const std::string& piece : pieces) image += piece;
  return image;
}
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace zq::test_images
