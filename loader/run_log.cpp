#include "loader/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace zq {

RunLog::~RunLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool RunLog::Open(const std::string& path, std::string& error) {
  path_ = path;
  // A pipe no program reads would hold the open for ever: O_NONBLOCK refuses it at once.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  int failure = fd_ < 0 ? errno : 0;
  if (failure == 0 && ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) failure = errno;
  // A full disk would only fail the first line, after the boards were programmed.
  struct stat status {};
  struct statvfs space {};
  if (failure == 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && ::fstatvfs(fd_, &space) == 0 &&
      space.f_bavail == 0)
    failure = ENOSPC;
  if (failure == 0) return true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  error = "romput: cannot write the log " + path + ": " +
          (failure == ENXIO ? "a pipe that no program reads" : std::strerror(failure));
  return false;
}

bool RunLog::Append(const nlohmann::json& line, std::string& error) {
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write: with O_APPEND the kernel puts it whole at the end, whatever other runs write.
  ssize_t written = ::write(fd_, text.data(), text.size());
  if (written == static_cast<ssize_t>(text.size())) return true;
  error = "romput: cannot write the log " + path_ + ": " + (written < 0 ? std::strerror(errno) : "the disk is full");
  return false;
}

std::string LogTime(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

uint32_t Crc32(const uint8_t* bytes, size_t size) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(::crc32_z(crc, bytes, size));
}

}  // namespace zq
