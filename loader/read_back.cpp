/*
 * Reads ranges of a board's memory over the serial port and turns them into an S-record file.
 * SegmentsFor splits the wanted range into segments; for each one ReadMemory sends a request, then
 * takes record after record and answers with '+' or '-' as ReadReceiver judges them, until an end
 * record closes the segment. The receiver holds the state of the read: the next address due, the
 * bytes so far and the failures in a row. ReadFileText makes records of the gathered bytes, and
 * WriteFileWhole stores the text under a temporary name before it takes the final one.
 */
#include "loader/read_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "common/hex_text.h"
#include "common/memory_map.h"

namespace zq {
namespace {

constexpr uint32_t kInternalEnd = kInternalEepromBase + kInternalEepromSize;
constexpr uint32_t kExternalEnd = kExternalEepromBase + kExternalEepromSize;
constexpr char kEndRecord[] = "S9030000FC\r\n";

/// Clips `first`..`end` to `from`..`to` and adds what is left.
void AddClipped(std::vector<ReadSegment>& segments, uint32_t first, uint32_t end, uint32_t from, uint32_t to) {
  first = std::max(first, from);
  end = std::min(end, to);
  // A range wholly outside the bounds leaves `first` at or above `end` and adds nothing.
  if (first < end) segments.push_back({static_cast<uint16_t>(first), end});
}

void PutByte(std::string& text, uint8_t value) {
  text += HexDigit(value >> 4);
  text += HexDigit(value);
}

std::string AddressText(uint32_t address) { return std::string("$").append(HexText(static_cast<uint16_t>(address), 4)); }

}  // namespace

std::vector<ReadSegment> SegmentsFor(Memory memory, uint16_t first, uint16_t last) {
  std::vector<ReadSegment> segments;
  // One past the last address, held in 32 bits: $FFFF + 1 is $10000, which 16 bits would wrap to
  // 0.
  uint32_t end = static_cast<uint32_t>(last) + 1;
  if (memory == Memory::Internal) {
    AddClipped(segments, first, end, kInternalEepromBase, kInternalEnd);
  } else {
    // An external read leaves out the internal EEPROM's addresses, so a range that spans them can
    // give two segments, one below and one above.
    AddClipped(segments, first, end, kExternalEepromBase, kInternalEepromBase);
    AddClipped(segments, first, end, kInternalEnd, kExternalEnd);
  }
  return segments;
}

bool ParseLineRecord(std::string_view text, LineRecord& record, std::string& fault) {
  if (text.size() < 2 || text[0] != 'S' || (text[1] != '1' && text[1] != '9')) {
    fault = "no S1 or S9 record";
    return false;
  }
  // Ten characters are the least a record can have: two for the type, two for the count, four for
  // the address and two for the checksum. The end record S9030000FC has just these.
  if (text.size() % 2 != 0 || text.size() < 10) {
    fault = "a record cut short";
    return false;
  }
  std::array<uint8_t, 256> bytes{};
  size_t count = (text.size() - 2) / 2;
  if (count > bytes.size()) {
    fault = "a record too long";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    int high = UpperHexDigitValue(text[2 + 2 * i]), low = UpperHexDigitValue(text[3 + 2 * i]);
    if (high < 0 || low < 0) {
      fault = "a character that is no upper-case hexadecimal digit";
      return false;
    }
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // The count byte covers the address, the data and the checksum but not itself: S9030000FC holds
  // four bytes, and the first says 3.
  if (bytes[0] + 1u != count) {
    fault = "a count that does not match the record";
    return false;
  }
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < count; ++i) sum += bytes[i];
  // The checksum is the complement of the sum's low byte: for S9030000FC the sum is 3, which gives
  // $FC.
  uint8_t expected = static_cast<uint8_t>(~sum);
  if (bytes[count - 1] != expected) {
    fault = "checksum $" + HexText(bytes[count - 1], 2) + ", should be $" + HexText(expected, 2);
    return false;
  }
  record.Type = text[1];
  record.Address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  // Takes off the count, two address bytes and the checksum. The length check above ensures at
  // least four bytes, so this cannot wrap.
  record.Length = count - 4;
  std::copy(bytes.begin() + 3, bytes.begin() + 3 + static_cast<ptrdiff_t>(record.Length), record.Data.begin());
  return true;
}

ReadReceiver::ReadReceiver(std::vector<ReadSegment> segments) : segments_(std::move(segments)) {
  if (!segments_.empty()) next_ = segments_[0].First;
  bytes_.reserve(BytesTotal());
}

size_t ReadReceiver::BytesTotal() const {
  size_t total = 0;
  for (const ReadSegment& segment : segments_) total += segment.Size();
  return total;
}

RecordAnswer ReadReceiver::Damaged(std::string fault) {
  fault_ = std::move(fault);
  // An accepted record or the end of a segment sets the count back to 0, so the limit applies to
  // failures in a row. Timeouts, damaged records and repeats share it, and the read fails on the
  // one after the limit.
  if (++retries_ > kRecordRetryLimit) return RecordAnswer::Fail;
  return RecordAnswer::AskAgain;
}

RecordAnswer ReadReceiver::TimedOut() { return Damaged("no reply"); }

RecordAnswer ReadReceiver::Take(const LineRecordText& text, bool lineError) {
  // The checks run from the raw line to its meaning: line errors and length, form and checksum,
  // then type, repeat, address and size. Data is stored only after the last of them, so a refused
  // record leaves the bytes and the address due as they were.
  if (Finished()) return Damaged("a record after the last");
  std::string_view view = text.View();
  if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
  std::string at = " at " + AddressText(next_);
  if (lineError) return Damaged("a line error" + at);
  if (text.Overlong) return Damaged("a record too long" + at);
  LineRecord record;
  std::string fault;
  if (!ParseLineRecord(view, record, fault)) return Damaged(fault + at);
  const ReadSegment& segment = segments_[segment_];
  if (record.Type == '9') {
    // `next_` reaches the segment's end only when all its bytes have been stored, so an early end
    // record cannot pass for a complete read.
    if (next_ != segment.End) return Damaged("the end record" + at + ", before the range was complete");
    ++segment_;
    if (!Finished()) next_ = segments_[segment_].First;
    retries_ = 0;
    last_.clear();
    return RecordAnswer::SegmentEnd;
  }
  // This has to come before the address check: a repeated record carries the earlier address and
  // would be refused there. ReadMemory answers a repeat with '+', and its bytes are not stored
  // twice.
  if (!last_.empty() && view == last_) {
    // The board did not take the answer to the record before: it sent that one again.
    fault_ = "a record sent again" + at;
    if (++retries_ > kRecordRetryLimit) return RecordAnswer::Fail;
    return RecordAnswer::Repeat;
  }
  if (record.Address != next_)
    return Damaged("a record for " + AddressText(record.Address) + " where " + AddressText(next_) + " was due");
  // A record without data would never move `next_` on, and one that reaches past the end would
  // store more than the range holds.
  if (record.Length == 0 || next_ + record.Length > segment.End)
    return Damaged("a record of " + std::to_string(record.Length) + " bytes" + at + " for the range up to " +
                   AddressText(segment.End - 1));
  bytes_.insert(bytes_.end(), record.Data.begin(), record.Data.begin() + static_cast<ptrdiff_t>(record.Length));
  next_ += static_cast<uint32_t>(record.Length);
  done_ += record.Length;
  retries_ = 0;
  last_.assign(view);
  return RecordAnswer::Accept;
}

std::string RequestText(Memory memory, const ReadSegment& segment) {
  // An internal segment from $1000 to $11FF goes out as a carriage return and then I10001200: the
  // second address is one past the last byte.
  std::string text = "\r";
  text += memory == Memory::Internal ? 'I' : 'X';
  text += HexText(segment.First, 4);
  text += HexText(static_cast<uint16_t>(segment.End), 4);  // $10000 goes as $0000
  return text;
}

namespace {

const char* kBreakdown = "Communication breakdown: Read aborted";

/// Sends the request, each character answered by its echo.
bool SendRequest(SerialPort& port, const LoaderSettings& settings, const std::string& request, ReadCounts& counts,
                 std::string& error) {
  // Each character goes out only after the echo of the one before has matched. A wrong, damaged or
  // late echo ends the request at once, without a retry.
  for (char c : request) {
    uint8_t sent = static_cast<uint8_t>(c), echo = 0;
    if (port.WriteChar(sent) != IoStatus::Ok) {
      error = std::string(kBreakdown) + " (CTS or DSR down, or the device takes no data)";
      return false;
    }
    ++counts.Sent;
    IoStatus status = port.ReadChar(echo, settings.ReplyTimeoutMicros);
    if (status == IoStatus::Ok) ++counts.Received;
    if (status == IoStatus::Ok && echo == sent) continue;
    if (status == IoStatus::Failed) {
      error = std::string(kBreakdown) + " (the line hung up)";
    } else if (status == IoStatus::Ok || status == IoStatus::LineError) {
      error = std::string(kBreakdown) + " (a wrong answer to the request: is ZQREADER.BOO the boot program?)";
    } else {
      error = std::string(kBreakdown) + " (no reply to the request)";
    }
    return false;
  }
  return true;
}

/// One record's text, up to its line feed. TimedOut when the line feed does not come in time.
/// A line longer than any record ends where the text is full (a board that never sends a line
/// feed must not keep the read going), and so does a run of line errors as long.
IoStatus ReadRecordText(SerialPort& port, const LoaderSettings& settings, LineRecordText& text, bool& lineError,
                        ReadCounts& counts) {
  text.Length = 0;
  text.Overlong = false;
  lineError = false;
  for (size_t taken = 0;; ++taken) {
    if (taken == text.Text.size()) {
      text.Overlong = true;
      return IoStatus::Ok;
    }
    uint8_t c = 0;
    IoStatus status = port.ReadChar(c, settings.ReplyTimeoutMicros);
    if (status == IoStatus::LineError) {
      // Reading goes on to the line feed, so that the rest of a damaged record is not taken for
      // the start of the next one. The flag makes the receiver refuse the whole line.
      lineError = true;
      continue;
    }
    if (status != IoStatus::Ok) return status;
    ++counts.Received;
    if (c == '\n') return IoStatus::Ok;
    // Only characters without an error are stored. `Length` can thus never pass `taken`, which
    // keeps the index inside the buffer.
    text.Text[text.Length++] = static_cast<char>(c);
  }
}

}  // namespace

bool ReadMemory(SerialPort& port, const LoaderSettings& settings, Memory memory, ReadReceiver& receiver,
                const std::function<void(size_t)>& progress, ReadCounts& counts, std::string& error) {
  LineRecordText text;
  while (!receiver.Finished()) {
    if (!SendRequest(port, settings, RequestText(memory, receiver.Segments()[receiver.Segment()]), counts, error))
      return false;
    size_t segment = receiver.Segment();
    // Only a valid end record moves the receiver to its next segment, which ends this loop; the
    // outer loop then requests that segment, if there is one.
    while (receiver.Segment() == segment) {
      bool lineError = false;
      IoStatus status = ReadRecordText(port, settings, text, lineError, counts);
      if (status == IoStatus::Failed) {
        error = std::string(kBreakdown) + " (the line hung up)";
        return false;
      }
      // A record that does not arrive in time counts as a failure like a damaged one and is asked
      // for again.
      RecordAnswer answer = status == IoStatus::Ok ? receiver.Take(text, lineError) : receiver.TimedOut();
      if (answer == RecordAnswer::Fail) {
        error = std::string(kBreakdown) + " (" + receiver.Fault() + ", " + std::to_string(kRecordRetryLimit + 1) +
                " times)";
        return false;
      }
      // New records, repeats and end records are all answered with '+'; '-' asks for the same
      // record once more.
      uint8_t reply = answer == RecordAnswer::AskAgain ? '-' : '+';
      if (port.WriteChar(reply) != IoStatus::Ok) {
        error = std::string(kBreakdown) + " (CTS or DSR down, or the device takes no data)";
        return false;
      }
      ++counts.Sent;
      if (progress) progress(receiver.BytesDone());
    }
  }
  return true;
}

std::string ReadFileText(const std::vector<ReadSegment>& segments, const std::vector<uint8_t>& bytes,
                         bool skipErased) {
  std::string text;
  size_t at = 0;
  for (const ReadSegment& segment : segments) {
    // `at` runs on through the bytes of all segments laid end to end, while `address` starts anew
    // with each segment. If there are fewer bytes than the segments cover, the records stop where
    // the bytes do.
    for (uint32_t address = segment.First; address < segment.End && at < bytes.size();) {
      size_t length = std::min<size_t>({kReadRecordBytes, segment.End - address, bytes.size() - at});
      bool erased = true;
      for (size_t i = 0; i < length; ++i) erased = erased && bytes[at + i] == 0xFF;
      // A skipped stretch of $FF still moves `address` and `at` on, so the records after it keep
      // their right addresses.
      if (!skipErased || !erased) {
        std::string line = "S1";
        // The 3 stands for two address bytes and the checksum. One byte $FF at $1000 gives a count
        // of 4 and a sum of 4 + $10 + 0 + $FF = $113, so the checksum is $EC and the record
        // S1041000FFEC.
        unsigned sum = static_cast<unsigned>(length + 3) + (address >> 8) + (address & 0xFF);
        PutByte(line, static_cast<uint8_t>(length + 3));
        PutByte(line, static_cast<uint8_t>(address >> 8));
        PutByte(line, static_cast<uint8_t>(address));
        for (size_t i = 0; i < length; ++i) {
          PutByte(line, bytes[at + i]);
          sum += bytes[at + i];
        }
        PutByte(line, static_cast<uint8_t>(~sum));
        text += line + "\r\n";
      }
      address += static_cast<uint32_t>(length);
      at += length;
    }
  }
  return text + kEndRecord;
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file lies in the same directory as the target, so the rename replaces the target
  // in one step: a reader finds either the earlier file or the complete new one, and a failed
  // write leaves the earlier one alone.
  std::string temporary = path + ".tmp" + std::to_string(::getpid());
  // With O_EXCL the open fails if the temporary name is already there, instead of writing into
  // that file.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "Can't write " + path + ": " + std::strerror(errno);
    return false;
  }
  RemoveFileOnInterrupt(temporary, "romput: " + path + " not written: the read was stopped");
  size_t written = 0;
  int failure = 0;
  // A copy of a board kept private stays private when it is read anew.
  struct stat earlier {};
  if (::stat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode) && ::fchmod(fd, earlier.st_mode & 07777) != 0)
    failure = errno;
  while (written < text.size()) {
    ssize_t got = ::write(fd, text.data() + written, text.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A write that returns 0 sets no errno, so a code is supplied here; otherwise the short file
      // would count as a success.
      failure = got < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<size_t>(got);
  }
  // The data is synced before the rename, so that the final name is not given to contents that
  // have yet to reach the disk.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed even after a failure, but the first error is the one kept for the
  // message.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temporary.c_str());
  ForgetFilesOnInterrupt();
  if (failure != 0) error = "Can't write " + path + ": " + std::strerror(failure);
  return failure == 0;
}

bool OutputNameFor(const std::string& pattern, const std::string& port, size_t number, std::string& name,
                   std::string& error) {
  name.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      name += pattern[i];
      continue;
    }
    // A '%' at the very end has no letter after it; it becomes '\0' and falls through to the error
    // below.
    char what = i + 1 < pattern.size() ? pattern[++i] : '\0';
    if (what == 'p') {
      // Keeps what follows the last slash, so /dev/ttyUSB0 gives ttyUSB0. Without a slash, rfind
      // returns npos, and npos + 1 wraps to 0, which takes the whole name.
      name += port.substr(port.rfind('/') + 1);
    } else if (what == 'n') {
      name += std::to_string(number);
    } else if (what == '%') {
      name += '%';
    } else {
      error = "option -o takes %p (the port), %n (the board's number) or %%, not \"%" +
              std::string(what == '\0' ? "" : std::string(1, what)) + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace zq
