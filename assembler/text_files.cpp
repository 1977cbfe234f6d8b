#include "assembler/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/whole_file.h"

namespace zq {
namespace {

constexpr char kEndOfFileMark = 26;  // Ctrl-Z ends a DOS text file

bool IsLineStop(unsigned char c) { return c == '\r' || c == '\n' || c == static_cast<unsigned char>(kEndOfFileMark); }

#if defined(__SSE2__)
// Sixteen characters looked at in one step where the processor has the
// instructions for it (every x86-64 does).
constexpr size_t kPlainBlock = 16;

size_t PlainBlockPrefix(const char* from) {
  const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  // Signed: the bytes above 127 count as negative, below 32.
  const __m128i plain = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8(31)), _mm_cmplt_epi8(chars, _mm_set1_epi8(127)));
  const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
  return others == 0 ? kPlainBlock : static_cast<size_t>(std::countr_zero(others));
}
#else
// The number of characters at the start of the eight in `w` (first in memory
// first) that lie inside 32..126: a run of them is copied as it stands, without
// a look at each character. (Any byte below 32 makes the subtraction borrow
// into its top bit; any byte above 126 has its top bit set before or after
// adding 1. A borrow only runs towards later bytes, so the first marked byte is
// a true one on a little-endian machine; elsewhere a marked word is looked at
// character by character.)
size_t PlainPrefix(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTops = 0x8080808080808080ull;
  const uint64_t below = (w - kOnes * 32) & ~w & kTops;
  const uint64_t above = ((w + kOnes) | w) & kTops;
  const uint64_t marks = below | above;
  if (marks == 0) return sizeof w;
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(marks)) / 8;
  return 0;
}

constexpr size_t kPlainBlock = sizeof(uint64_t);

size_t PlainBlockPrefix(const char* from) {
  uint64_t w;
  std::memcpy(&w, from, sizeof w);
  return PlainPrefix(w);
}
#endif

}  // namespace

SourceFile::~SourceFile() { Close(); }

bool SourceFile::Open(const std::string& path) {
  Close();
  // Only a regular file is a source: a folder would assemble as an empty file,
  // a device such as /dev/zero or a FIFO would be read for ever or wait.
  zq::RegularInput found = zq::RegularInput::CannotOpen;
  uintmax_t size = 0;
  fd_ = zq::OpenRegularInput(path, found, size);
  if (fd_ < 0) return false;
  readFailed_ = false;
  if (buffer_.size() != kInputBufferSize) buffer_.resize(kInputBufferSize);
  begin_ = end_ = 0;
  eof_ = false;
  return true;
}

void SourceFile::OpenText(std::string_view text) {
  Close();
  buffer_.assign(text.begin(), text.end());
  begin_ = 0;
  end_ = buffer_.size();
  eof_ = true;  // nothing more to fill the buffer from
  readFailed_ = false;
  inMemory_ = true;
}

bool SourceFile::Rewind() {
  if (inMemory_) {
    begin_ = 0;
    end_ = buffer_.size();
    eof_ = true;
    return true;
  }
  if (fd_ < 0) return false;
  begin_ = end_ = 0;
  eof_ = false;
  readFailed_ = false;
  return ::lseek(fd_, 0, SEEK_SET) == 0;
}

void SourceFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (inMemory_) buffer_.clear();
  inMemory_ = false;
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
      // A read error ends the file like its physical end, and is remembered.
      if (got < 0) readFailed_ = true;
      eof_ = true;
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
  lineCut_ = false;
  for (;;) {
    if (begin_ == end_ && !Fill()) return stored;
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const size_t room = static_cast<size_t>(capacity - stored);
    char* to = out + stored;
    const size_t limit = available < room ? available : room;
    size_t i = 0;
    // One pass: find the line end, copy what fits, turn every character
    // outside 32..126 into a blank. The stop characters all lie below 32.
    while (i < limit) {
      if (i + kPlainBlock <= limit) {
        std::memcpy(to + i, start + i, kPlainBlock);  // inside the room; only the plain ones count
        const size_t plain = PlainBlockPrefix(start + i);
        i += plain;
        if (plain == kPlainBlock) continue;
      }
      const unsigned char c = static_cast<unsigned char>(start[i]);
      if (static_cast<unsigned>(c - 32) > 94u) {
        if (IsLineStop(c)) break;
        to[i] = ' ';
      } else {
        to[i] = static_cast<char>(c);
      }
      ++i;
    }
    if (i == limit) {
      while (i < available && !IsLineStop(static_cast<unsigned char>(start[i]))) ++i;  // beyond the capacity
      if (i > room) lineCut_ = true;
    }
    stored += static_cast<int>(i < room ? i : room);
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

bool OutputFile::CouldCreate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return true;
  }
  if (errno != EEXIST) return false;
  fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void OutputFile::WriteInPieces(std::string_view text) {
  if (fd_ < 0) return;
  while (!text.empty()) {
    if (used_ == buffer_.size()) Drain();
    const size_t room = buffer_.size() - used_;
    const size_t take = text.size() < room ? text.size() : room;
    std::memcpy(buffer_.data() + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
  }
}

void OutputFile::PutBlanks(int count) {
  if (fd_ < 0) return;
  size_t left = count > 0 ? static_cast<size_t>(count) : 0;
  while (left > 0) {
    if (used_ == buffer_.size()) Drain();
    const size_t room = buffer_.size() - used_;
    const size_t take = left < room ? left : room;
    std::memset(buffer_.data() + used_, ' ', take);
    used_ += take;
    left -= take;
  }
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
