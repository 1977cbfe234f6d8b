#pragma once
// The production log: one JSON line per board appended to a file that runs at
// once may share. Each line goes out in one write to a file opened for
// appending, so lines of two runs never mix.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zq {

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  /// Opens (or creates) `path` for appending; false with `error` set.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  /// Appends `line` and a line end in one write; false with `error` set.
  bool Append(const nlohmann::json& line, std::string& error);

 private:
  int fd_ = -1;
  std::string path_;
};

/// "2026-12-25T13:05:09Z": the time in ISO 8601, UTC.
std::string LogTime(std::chrono::system_clock::time_point when);

/// The CRC-32 of `size` bytes (the one of zlib, gzip and PNG).
uint32_t Crc32(const uint8_t* bytes, size_t size);

}  // namespace zq
