/*
 * Exercises the read path from its smallest parts up to a whole failed read. Record parsing, range
 * splitting, the receiver, the file text and the output names are called directly on literal data,
 * while ReadMemory runs against a fake device and clock, and WriteFileWhole works in a fresh
 * folder under /tmp. The receiver tests depend on call order: what Take must answer follows from
 * the records the same object was given before.
 */
#include "loader/read_back.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/loader/fake_port.h"

namespace zq {
namespace {

// Length grows with each character and nothing checks it, so `text` may have at most
// kLineRecordCapacity (514) characters. Overlong stays false.
LineRecordText TextOf(const std::string& text) {
  LineRecordText line;
  for (char c : text) line.Text[line.Length++] = c;
  return line;
}

// The good S1 record shows both rules: its count $07 covers 2 address bytes, 4 data bytes and the
// checksum; $07+$B6+$00+$11+$22+$33+$44 is $167, whose low byte $67 inverted gives $98.
TEST(ReadBack, RecordsFromTheLineAreCheckedWhole) {
  struct Case {
    const char* text;
    const char* fault;  // "" when the record is good
  };
  // How the faults are told apart: $08 promises 20 characters where 18 came; 17 characters leave
  // half a byte; S9030000 is even but lacks its checksum; S5030000FC would be sound but for its
  // type.
  const Case kCases[] = {
      {"S107B6001122334498", ""},
      {"S9030000FC", ""},
      {"S107B6001122334499", "checksum $99, should be $98"},
      {"S108B6001122334498", "a count that does not match the record"},
      {"S107b6001122334498", "a character that is no upper-case hexadecimal digit"},
      {"S107B60011223344G8", "a character that is no upper-case hexadecimal digit"},
      {"S107B600112233449", "a record cut short"},
      {"S9030000", "a record cut short"},
      {"S5030000FC", "no S1 or S9 record"},
      {"X107B6001122334498", "no S1 or S9 record"},
      {"", "no S1 or S9 record"},
  };
  for (const Case& c : kCases) {
    LineRecord record;
    std::string fault;
    EXPECT_EQ(ParseLineRecord(c.text, record, fault), *c.fault == '\0') << c.text;
    EXPECT_EQ(fault, c.fault) << c.text;
  }
  LineRecord record;
  std::string fault;
  ASSERT_TRUE(ParseLineRecord("S107B6001122334498", record, fault));
  EXPECT_EQ(record.Type, '1');
  EXPECT_EQ(record.Address, 0xB600);
  ASSERT_EQ(record.Length, 4u);
  EXPECT_EQ(record.Data[3], 0x44);
}

TEST(ReadBack, TheExternalEepromIsReadAroundTheInternalOne) {
  struct Case {
    Memory memory;
    uint16_t first, last;
    std::vector<std::pair<uint32_t, uint32_t>> segments;
  };
  // `last` is included while End is one past it: $FFFF becomes 0x10000, which needs more than 16
  // bits. A range that crosses $B600-$B7FF leaves two segments, one that stays clear of it leaves
  // one.
  const Case kCases[] = {
      {Memory::Internal, 0xB600, 0xB7FF, {{0xB600, 0xB800}}},
      {Memory::Internal, 0xB700, 0xB70F, {{0xB700, 0xB710}}},
      {Memory::External, 0x8000, 0xFFFF, {{0x8000, 0xB600}, {0xB800, 0x10000}}},
      {Memory::External, 0xB5F0, 0xB80F, {{0xB5F0, 0xB600}, {0xB800, 0xB810}}},
      {Memory::External, 0xC000, 0xC000, {{0xC000, 0xC001}}},
  };
  for (const Case& c : kCases) {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const ReadSegment& s : SegmentsFor(c.memory, c.first, c.last)) got.emplace_back(s.First, s.End);
    EXPECT_EQ(got, c.segments) << std::hex << c.first;
  }
  // The line carries four digits for each address, so an end of 0x10000 goes out as 0000.
  EXPECT_EQ(RequestText(Memory::External, {0xB800, 0x10000}), "\rXB8000000");
  EXPECT_EQ(RequestText(Memory::Internal, {0xB600, 0xB800}), "\rIB600B800");
}

TEST(ReadBack, TheReceiverTakesRecordsInOrderAndAsksAgainForDamagedOnes) {
  // With the higher range first, the test shows that segments are read in the order given and that
  // Bytes() follows that order, not the addresses.
  ReadReceiver receiver({{0xB7F8, 0xB800}, {0xB600, 0xB602}});
  EXPECT_EQ(receiver.BytesTotal(), 10u);
  // Out of order, early end, a line error: each asked for again.
  EXPECT_EQ(receiver.Take(TextOf("S106B7FC01020340"), false), RecordAnswer::AskAgain);
  EXPECT_EQ(receiver.Fault(), "a record for $B7FC where $B7F8 was due");
  EXPECT_EQ(receiver.Take(TextOf("S9030000FC"), false), RecordAnswer::AskAgain);
  // The same text is accepted in the next call, so the line error alone makes it damaged. The
  // trailing CR is no fault.
  EXPECT_EQ(receiver.Take(TextOf("S107B7F8010203043F\r"), true), RecordAnswer::AskAgain);
  EXPECT_EQ(receiver.Take(TextOf("S107B7F8010203043F\r"), false), RecordAnswer::Accept);
  // The same record again: its '+' was lost, and it is answered again without being taken twice.
  EXPECT_EQ(receiver.Take(TextOf("S107B7F8010203043F\r"), false), RecordAnswer::Repeat);
  // The fifth byte from $B7FC would land on $B800, which is End and no longer part of the segment,
  // though address and checksum are right.
  EXPECT_EQ(receiver.Take(TextOf("S108B7FC040506070826"), false), RecordAnswer::AskAgain);  // past the end
  EXPECT_EQ(receiver.Take(TextOf("S107B7FC050607082B"), false), RecordAnswer::Accept);
  EXPECT_EQ(receiver.Take(TextOf("S9030000FC"), false), RecordAnswer::SegmentEnd);
  EXPECT_FALSE(receiver.Finished());
  EXPECT_EQ(receiver.Take(TextOf("S105B600AABBDF"), false), RecordAnswer::Accept);
  EXPECT_EQ(receiver.Take(TextOf("S9030000FC"), false), RecordAnswer::SegmentEnd);
  EXPECT_TRUE(receiver.Finished());
  EXPECT_EQ(receiver.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB}));
}

TEST(ReadBack, ARecordDamagedEveryTimeEndsTheRead) {
  ReadReceiver receiver({{0xB600, 0xB604}});
  // kRecordRetryLimit counts the repeats asked for, not the attempts: four answers of AskAgain,
  // then the fifth damaged record fails.
  for (int i = 0; i < kRecordRetryLimit; ++i)
    EXPECT_EQ(receiver.Take(TextOf("S107B6001122334499"), false), RecordAnswer::AskAgain);
  EXPECT_EQ(receiver.Take(TextOf("S107B6001122334499"), false), RecordAnswer::Fail);
  EXPECT_EQ(receiver.Fault(), "checksum $99, should be $98 at $B600");
  ReadReceiver silent({{0xB600, 0xB604}});
  for (int i = 0; i < kRecordRetryLimit; ++i) EXPECT_EQ(silent.TimedOut(), RecordAnswer::AskAgain);
  EXPECT_EQ(silent.TimedOut(), RecordAnswer::Fail);
  EXPECT_EQ(silent.Fault(), "no reply");
}

TEST(ReadBack, ABoardThatNeverEndsALineEndsTheRead) {
  // The request echoed, then characters without a line feed (some with line errors), as many as
  // the reader could want.
  struct Case {
    int lineErrorEvery;
    const char* error;
  };
  const Case kCases[] = {
      {0, "Communication breakdown: Read aborted (a record too long at $B600, 5 times)"},
      {7, "Communication breakdown: Read aborted (a line error at $B600, 5 times)"},
  };
  for (const Case& c : kCases) {
    testing::FakeClock clock;
    testing::FakeDevice device(clock);
    const std::string request = RequestText(Memory::Internal, {0xB600, 0xB800});
    size_t writes = 0;
    // The request is 10 characters. Each is echoed as it is written, and from the tenth on every
    // write, the later '-' answers included, queues 100000 characters with no line feed, so the
    // reader does not run short.
    device.OnWrite = [&](testing::FakeDevice& fake, uint8_t byte) {
      if (writes++ < request.size()) fake.Incoming.emplace_back(IoStatus::Ok, byte);
      for (int i = 0; writes >= request.size() && i < 100000; ++i) {
        // With 7, characters 0, 7, 14 and so on of each batch carry the error; 0 switches errors
        // off and must not reach the remainder.
        bool lineError = c.lineErrorEvery > 0 && i % c.lineErrorEvery == 0;
        fake.Incoming.emplace_back(lineError ? IoStatus::LineError : IoStatus::Ok, 'A');
      }
      return IoStatus::Ok;
    };
    SerialPort port(device, clock, true);
    ASSERT_TRUE(port.Open("fake", 9600).Ok());
    ReadReceiver receiver(SegmentsFor(Memory::Internal, 0xB600, 0xB7FF));
    ReadCounts counts;
    std::string error;
    EXPECT_FALSE(ReadMemory(port, LoaderSettings{}, Memory::Internal, receiver, nullptr, counts, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(device.Written, request + "----");
  }
}

TEST(ReadBack, TheFileHoldsEveryByteOrLeavesErasedRecordsOut) {
  std::vector<ReadSegment> segments = {{0xB7C0, 0xB800}};
  std::vector<uint8_t> bytes(64, 0xFF);
  // One programmed byte at the very end keeps the second record whole, while the first holds only
  // $FF and may go. The second keeps its address $B7E0 either way.
  bytes[63] = 0x12;
  EXPECT_EQ(ReadFileText(segments, bytes, false),
            "S123B7C0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF85\r\n"
            "S123B7E0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1252\r\n"
            "S9030000FC\r\n");
  EXPECT_EQ(ReadFileText(segments, bytes, true),
            "S123B7E0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1252\r\n"
            "S9030000FC\r\n");
  // A short last record, and records that start again at the next segment.
  EXPECT_EQ(ReadFileText({{0xB5FF, 0xB600}, {0xB800, 0xB801}}, {0x01, 0x02}, false),
            "S104B5FF0146\r\nS104B8000241\r\nS9030000FC\r\n");
}

TEST(ReadBack, OutputNamesPerBoard) {
  struct Case {
    const char* pattern;
    const char* name;  // "" for an error
  };
  // %p takes only ttyUSB3 from the path, %% gives one percent sign, and both an unknown letter and
  // a % that ends the pattern are errors.
  const Case kCases[] = {
      {"BOARD-%p.REC", "BOARD-ttyUSB3.REC"}, {"B%n.REC", "B2.REC"}, {"%p-%n-100%%.REC", "ttyUSB3-2-100%.REC"},
      {"PLAIN.REC", "PLAIN.REC"},            {"B%x.REC", ""},       {"B%", ""},
  };
  for (const Case& c : kCases) {
    std::string name, error;
    EXPECT_EQ(OutputNameFor(c.pattern, "/dev/ttyUSB3", 2, name, error), *c.name != '\0') << c.pattern;
    if (*c.name != '\0') {
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(ReadBack, AFileThatCannotBeWrittenLeavesTheEarlierOneAndNoTemporaryFile) {
  char pattern[] = "/tmp/read-back-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string folder = pattern, path = folder + "/OUT.REC";
  std::string error;
  ASSERT_TRUE(WriteFileWhole(path, "first\r\n", error)) << error;
  // A folder in the way of the rename: the write fails, OUT.REC/ stays as it was.
  std::string blocked = folder + "/DIR.REC";
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_FALSE(WriteFileWhole(blocked, "second\r\n", error));
  EXPECT_TRUE(error.starts_with("Can't write " + blocked + ": ")) << error;
  ASSERT_TRUE(WriteFileWhole(path, "second\r\n", error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "second\r\n");
  // Only plain files directly in the folder count, so DIR.REC is passed over and a temporary file
  // left by the failed write would make it 2.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(folder);
}

TEST(ReadBack, AnEarlierFileKeepsItsPermissions) {
  char pattern[] = "/tmp/read-back-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/OUT.REC", error;
  ASSERT_TRUE(WriteFileWhole(path, "first\r\n", error)) << error;
  // The second write replaces the file by a rename, which would bring the new file's own mode
  // unless the earlier one is carried over.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(WriteFileWhole(path, "second\r\n", error)) << error;
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace zq
