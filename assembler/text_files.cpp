#include "assembler/text_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zq {
namespace {

constexpr char kEndOfFileMark = 26;  // Ctrl-Z ends a DOS text file

}  // namespace

SourceFile::~SourceFile() { Close(); }

bool SourceFile::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  if (buffer_.empty()) buffer_.resize(kInputBufferSize);
  begin_ = end_ = 0;
  eof_ = false;
  return true;
}

bool SourceFile::Rewind() {
  if (fd_ < 0) return false;
  begin_ = end_ = 0;
  eof_ = false;
  return ::lseek(fd_, 0, SEEK_SET) == 0;
}

void SourceFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  begin_ = end_ = 0;
  eof_ = true;
}

bool SourceFile::Fill() {
  if (eof_ || fd_ < 0) return false;
  begin_ = 0;
  end_ = 0;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      eof_ = true;  // a read error ends the file like its physical end
      return false;
    }
    end_ = static_cast<size_t>(got);
    return true;
  }
}

bool SourceFile::AtEnd() {
  if (begin_ == end_ && !Fill()) return true;
  return buffer_[begin_] == kEndOfFileMark;
}

int SourceFile::ReadLine(char* out, int capacity) {
  if (AtEnd()) {
    eof_ = true;
    return -1;
  }
  int stored = 0;
  for (;;) {
    if (begin_ == end_ && !Fill()) return stored;
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    size_t i = 0;
    while (i < available && start[i] != '\r' && start[i] != '\n' && start[i] != kEndOfFileMark) ++i;
    const int room = capacity - stored;
    const size_t take = i < static_cast<size_t>(room) ? i : static_cast<size_t>(room);
    std::memcpy(out + stored, start, take);
    stored += static_cast<int>(take);
    begin_ += i;
    if (i == available) continue;  // the line goes on in the next buffer
    const char end = buffer_[begin_];
    if (end == kEndOfFileMark) {
      eof_ = true;
      begin_ = end_;
      return stored;
    }
    ++begin_;
    if (end == '\r') {
      if (begin_ == end_) Fill();
      if (begin_ < end_ && buffer_[begin_] == '\n') ++begin_;
    }
    return stored;
  }
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::string& path) {
  Close();
  failed_ = false;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  if (buffer_.empty()) buffer_.resize(kOutputBufferSize);
  used_ = 0;
  return true;
}

void OutputFile::Write(std::string_view text) {
  for (char c : text) Put(c);
}

void OutputFile::PutBlanks(int count) {
  for (int i = 0; i < count; ++i) Put(' ');
}

void OutputFile::Drain() {
  size_t done = 0;
  while (done < used_ && !failed_) {
    ssize_t written = ::write(fd_, buffer_.data() + done, used_ - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<size_t>(written);
  }
  used_ = 0;
}

bool OutputFile::Close() {
  if (fd_ < 0) return !failed_;
  Drain();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

}  // namespace zq
