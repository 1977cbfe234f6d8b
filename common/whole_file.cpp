/*
 * Reads files whole under a size limit and replaces files through a temporary one. Both readers
 * end in ReadOpenFile, which closes the stream on every path; they differ in how they open, since
 * the regular-file path inspects the descriptor before reading. Failures come back as false,
 * nullptr or -1, with a message naming the file except from OpenRegularInput, which reports a
 * category.
 */
#include "common/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

namespace {

// With stdio rather than streams: a stream's read error throws out of the
// program (a folder named as the file ended it with an abort).
bool ReadOpenFile(std::FILE* in, const std::string& path, std::string& content, std::string& error, size_t limit) {
  content.clear();
  char block[65536];
  size_t got = 0;
  bool tooLarge = false;
  while (!tooLarge && (got = std::fread(block, 1, sizeof block, in)) > 0) {
    content.append(block, got);
    // Tested after each block, so content can exceed the limit by up to one block before reading
    // stops; with a limit of 100, a long file ends the loop after its first 65536 bytes.
    tooLarge = content.size() > limit;
  }
  const bool failed = std::ferror(in) != 0;
  // Kept before fclose, which may change errno.
  const int readErrno = errno;
  std::fclose(in);
  if (tooLarge) error = "cannot read " + path + ": larger than " + std::to_string(limit) + " bytes";
  if (failed) error = "cannot read " + path + ": " + std::strerror(readErrno);
  return !failed && !tooLarge;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error, size_t limit) {
  std::error_code code;
  // On Linux fopen opens a folder for reading and only the read fails, so it is caught here. With
  // the error code overload a failed check does not throw; fopen then reports the reason.
  if (std::filesystem::is_directory(path, code)) {
    error = "cannot read " + path + ": it is a folder";
    return false;
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return ReadOpenFile(in, path, content, error, limit);
}

int OpenRegularInput(const std::string& path, RegularInput& found, uintmax_t& size) {
  size = 0;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    found = RegularInput::CannotOpen;
    return -1;
  }
  struct stat info {};
  // Once the file is known to be regular, F_SETFL with 0 clears O_NONBLOCK, so later reads behave
  // as usual.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    // If fstat failed, info is still all zero and the result is NotRegular.
    found = S_ISDIR(info.st_mode) ? RegularInput::Folder : RegularInput::NotRegular;
    ::close(fd);
    return -1;
  }
  found = RegularInput::Opened;
  size = static_cast<uintmax_t>(info.st_size);
  return fd;
}

std::FILE* OpenRegularFile(const std::string& path, std::string& error, size_t limit) {
  RegularInput found = RegularInput::CannotOpen;
  uintmax_t size = 0;
  const int fd = OpenRegularInput(path, found, size);
  const std::string prefix = "cannot read " + path + ": ";
  switch (found) {
    case RegularInput::CannotOpen: error = prefix + std::strerror(errno); return nullptr;
    case RegularInput::Folder: error = prefix + "it is a folder"; return nullptr;
    case RegularInput::NotRegular: error = prefix + "not a regular file"; return nullptr;
    case RegularInput::Opened: break;
  }
  if (size > limit) {
    error = prefix + "larger than " + std::to_string(limit) + " bytes";
  } else if (std::FILE* in = ::fdopen(fd, "rb"); in != nullptr) {
    return in;
  } else {
    error = prefix + std::strerror(errno);
  }
  ::close(fd);
  return nullptr;
}

bool ReadRegularFile(const std::string& path, std::string& content, std::string& error, size_t limit) {
  std::FILE* in = OpenRegularFile(path, error, limit);
  // The limit is applied again while reading, because the file may have grown since its size was
  // taken.
  return in != nullptr && ReadOpenFile(in, path, content, error, limit);
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error) {
  // Beside the target, so that both names lie in the same directory and the rename can replace the
  // old file in one step.
  const std::string temporary = path + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Buffered bytes may reach the disk only at the close, so a failure here counts as a failed
  // write and prevents the rename.
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
  }
  return ok;
}

}  // namespace zq
