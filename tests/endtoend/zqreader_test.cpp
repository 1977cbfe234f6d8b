// ZQREADER.BOO on the simulated chip, talked to by a loader that sends each
// piece of a conversation only when the board's whole answer to the last one
// has come, as romput does: the request and its echoes, the records, the
// answers to them, with the exact replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chip/bootstrap.h"
#include "simulator/simulator.h"

namespace zqsim {
namespace {

/// What the loader sends, and all the board answers to it.
struct Step {
  std::string sent;
  std::string replies;
};

class ConversationLine : public Line {
 public:
  explicit ConversationLine(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      for (size_t i = 0; i < step.sent.size(); ++i) {
        // Within a step's text, each character goes after the echo of the one before.
        sends_.push_back({step.sent[i], expected_.size() + std::min(i, step.replies.size())});
      }
      expected_ += step.replies;
    }
  }
  uint32_t Speed() override { return 9600; }
  size_t Receive(uint8_t* out, size_t capacity) override {
    if (capacity == 0 || next_ == sends_.size() || replies.size() < sends_[next_].after) return 0;
    out[0] = static_cast<uint8_t>(sends_[next_++].character);
    return 1;
  }
  void Send(uint8_t value) override { replies += static_cast<char>(value); }
  bool FarEndOpen() override { return !closed_; }
  WaitResult Wait(int) override {
    closed_ = next_ == sends_.size() && replies.size() >= expected_.size();
    return closed_ ? WaitResult::Closed : WaitResult::Input;
  }
  const std::string& Expected() const { return expected_; }
  std::string replies;

 private:
  struct Outgoing {
    char character;
    size_t after;  // sent once this many replies have come
  };
  std::vector<Outgoing> sends_;
  std::string expected_;
  size_t next_ = 0;
  bool closed_ = false;
};

std::vector<uint8_t> ReaderImage() {
  std::ifstream in(ZQ_BIN_DIR "/ZQREADER.BOO", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A record as ZQREADER sends it: S1 or S9, the count, address, data and checksum, a line feed.
std::string Record(char type, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size() + 3), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string text = std::string("S") + type;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
    sum += b;
  }
  std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(~sum));
  return text + digits + "\n";
}

const std::string kEnd = "S9030000FC\n";

/// The bytes of the internal EEPROM from `first` on: each its address's low byte.
std::vector<uint8_t> Internal(uint16_t first, size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
  return bytes;
}

/// The request's characters, each echoed; the board's first record follows the last echo.
std::vector<Step> Request(const std::string& text, const std::string& first) {
  std::vector<Step> steps;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string c(1, text[i]);
    steps.push_back({c, i + 1 == text.size() ? c + first : c});
  }
  return steps;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(Zqreader, ImageStartsAtZeroAndFitsInRam) {
  const std::vector<uint8_t> image = ReaderImage();
  ASSERT_EQ(image.size(), 257u);
  EXPECT_EQ(image[0], 0xFF);
  // The stack, 10 bytes deep, lies in the zeros at the top of RAM.
  EXPECT_TRUE(std::all_of(image.end() - 10, image.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Zqreader, ProtocolRules) {
  const std::string b7f0 = Record('1', 0xB7F0, Internal(0xB7F0, 16));
  const Case kCases[] = {
      {"a range of one record, then S9, then a new request",
       Join({Request("\rIB7F0B800", b7f0), {{"+", kEnd}, {"+", ""}}, Request("\rIB7F0B800", b7f0),
             {{"+", kEnd}, {"+", ""}}})},
      {"records of 32 bytes and the rest",
       Join({Request("\rIB600B628", Record('1', 0xB600, Internal(0xB600, 32))),
             {{"+", Record('1', 0xB620, Internal(0xB620, 8))}, {"+", kEnd}, {"+", ""}}})},
      {"- sends the record again, other characters are ignored",
       Join({Request("\rIB7F0B800", b7f0),
             {{"-", b7f0}, {"?", ""}, {"-", b7f0}, {"+", kEnd}, {"-", kEnd}, {"+", ""}}})},
      {"the external EEPROM up to $FFFF: the end goes as 0000",
       Join({Request("\rXFFF80000", Record('1', 0xFFF8, {1, 2, 3, 4, 5, 6, 7, 8})), {{"+", kEnd}, {"+", ""}}})},
      {"after the external EEPROM, the internal one in expanded mode",
       Join({Request("\rX80008002", Record('1', 0x8000, {0xAA, 0xBB})), {{"+", kEnd}, {"+", ""}},
             Request("\rIB7F0B800", b7f0), {{"+", kEnd}, {"+", ""}}})},
      {"characters before the carriage return, a wrong letter, a wrong digit: echoed and ignored",
       Join({{{"?", "?"}, {"\r", "\r"}, {"Q", "Q"}, {"\r", "\r"}, {"I", "I"}, {"B", "B"}, {"g", "g"}},
             Request("\rIB7F0B800", b7f0), {{"+", kEnd}, {"+", ""}}})},
      {"a carriage return while a record waits for its answer starts a new request",
       Join({Request("\rIB7F0B800", b7f0), Request("\rIB7F8B800", Record('1', 0xB7F8, Internal(0xB7F8, 8))),
             {{"+", kEnd}, {"+", ""}}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Simulation sim;
    ResetChip(sim.chip);
    for (size_t i = 0; i < sim.chip.eeprom.bytes.size(); ++i) sim.chip.eeprom.bytes[i] = static_cast<uint8_t>(i);
    for (uint8_t i = 0; i < 8; ++i) sim.chip.external.bytes[0x7FF8 + i] = static_cast<uint8_t>(i + 1);
    sim.chip.external.bytes[0] = 0xAA;
    sim.chip.external.bytes[1] = 0xBB;
    std::string message;
    ASSERT_TRUE(LoadBootImage(sim.chip, ReaderImage(), message)) << message;
    ConversationLine line(c.steps);
    sim.line = &line;
    sim.hasLine = true;
    sim.once = true;
    EXPECT_EQ(zqsim::Run(sim), RunEnd::SessionEnded);
    EXPECT_EQ(line.replies, line.Expected());
    EXPECT_EQ(sim.chip.faults.total, 0u) << (sim.chip.faults.size ? sim.chip.faults.entries[0].text : "");
  }
}

}  // namespace
}  // namespace zqsim
