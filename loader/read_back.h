#pragma once
// Reading an EEPROM back with the boot program ZQREADER: the request for a
// range, the S1 records that come back (each checked for its form, checksum
// and address, a damaged one asked for again), and the file written from them,
// whole or not at all.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/command_line.h"
#include "loader/loader_state.h"
#include "loader/serial_port.h"

namespace zq {

/// A damaged record is asked for again this many times before the read fails.
constexpr int kRecordRetryLimit = 4;
/// The longest record text taken from the line: S1 with a count of $FF (the rest is dropped).
constexpr size_t kLineRecordCapacity = 2 + 2 * 256;
/// ZQREADER's full record; also the records of the file written.
constexpr size_t kReadRecordBytes = 32;

/// Addresses first to End - 1 (End up to 0x10000), one request to ZQREADER.
struct ReadSegment {
  uint16_t First = 0;
  uint32_t End = 0;
  size_t Size() const { return End - First; }
};

/// The requests that read `first` to `last` of `memory`: the external EEPROM's range is split
/// around $B600-$B7FF, which the internal EEPROM covers.
std::vector<ReadSegment> SegmentsFor(Memory memory, uint16_t first, uint16_t last);

/// One record's text as it came, up to its line feed.
struct LineRecordText {
  std::array<char, kLineRecordCapacity> Text{};
  size_t Length = 0;
  bool Overlong = false;  // more came than Text holds
  std::string_view View() const { return std::string_view(Text.data(), Length); }
};

/// A record parsed from the line.
struct LineRecord {
  char Type = 0;  // '1' or '9'
  uint16_t Address = 0;
  std::array<uint8_t, 255> Data{};
  size_t Length = 0;
};

/// Parses a record ZQREADER sent: S1 or S9, upper-case digits, the count matching, the
/// checksum right. False with `fault` naming what is wrong.
bool ParseLineRecord(std::string_view text, LineRecord& record, std::string& fault);

/// What the loader answers to a record.
enum class RecordAnswer {
  Accept,     // '+': the next record
  AskAgain,   // '-': this one again
  Repeat,     // '+' again: the record accepted last came once more (its '+' was lost)
  SegmentEnd, // '+' to the S9: every byte of the request has come
  Fail,       // too many damaged records
};

/// The bytes read so far over all the segments, and which record is due next. Fed one
/// record at a time; no I/O, so that what a board sends can be tried on it directly.
class ReadReceiver {
 public:
  explicit ReadReceiver(std::vector<ReadSegment> segments);

  /// Judges the record text that came (a damaged line, `lineError`, is asked for again too).
  RecordAnswer Take(const LineRecordText& text, bool lineError);
  /// Nothing came in time: asked for again, under the same limit.
  RecordAnswer TimedOut();

  bool Finished() const { return segment_ == segments_.size(); }
  size_t Segment() const { return segment_; }
  const std::vector<ReadSegment>& Segments() const { return segments_; }
  /// Data bytes accepted so far.
  size_t BytesDone() const { return done_; }
  size_t BytesTotal() const;
  /// Every byte read, segment after segment.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  /// Why the read failed (after Fail).
  const std::string& Fault() const { return fault_; }

 private:
  RecordAnswer Damaged(std::string fault);

  std::vector<ReadSegment> segments_;
  size_t segment_ = 0;
  uint32_t next_ = 0;  // the address due next in the current segment
  std::vector<uint8_t> bytes_;
  size_t done_ = 0;
  int retries_ = 0;
  std::string last_;  // the record accepted last, to know it when it comes again
  std::string fault_;
};

/// The request for `segment` as it goes over the line: CR, the letter, first and end.
std::string RequestText(Memory memory, const ReadSegment& segment);

struct ReadCounts {
  size_t Sent = 0;      // characters sent: requests and answers
  size_t Received = 0;  // characters received
};

/// Reads every segment over `port`, open at 9600 baud with ZQREADER running; `progress`
/// is told the data bytes done after each record. False with `error` set to the message.
bool ReadMemory(SerialPort& port, const LoaderSettings& settings, Memory memory, ReadReceiver& receiver,
                const std::function<void(size_t)>& progress, ReadCounts& counts, std::string& error);

/// The S-record text of the bytes read: S1 records of 32 bytes from each segment's start,
/// CR LF, then S9; with `skipErased` the records that hold only $FF are left out.
std::string ReadFileText(const std::vector<ReadSegment>& segments, const std::vector<uint8_t>& bytes,
                         bool skipErased);

/// Writes `text` to `path` through a temporary file beside it, renamed at the end, so that
/// `path` is either the whole new file or as it was; an interruption meanwhile removes the
/// temporary file (one at a time: callers take turns). False with `error` set.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error);

/// The output file of board `number` (from 1) on `port` (its last name component): `pattern`
/// with %p, %n and %% replaced. False with `error` for another % sequence.
bool OutputNameFor(const std::string& pattern, const std::string& port, size_t number, std::string& name,
                   std::string& error);

}  // namespace zq
