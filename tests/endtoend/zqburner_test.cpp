// ZQBURNER.BOO on the simulated chip, talked to by a loader that keeps one
// character outstanding as romput does: the protocol's rules one by one,
// with the exact replies and the EEPROM contents after each session.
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

// Sends its text one character at a time, the next only when a reply for
// the last one has come, at 9600 baud.
class LoaderLine : public Line {
 public:
  explicit LoaderLine(std::string text) : text_(std::move(text)) {}
  uint32_t Speed() override { return 9600; }
  size_t Receive(uint8_t* out, size_t capacity) override {
    if (capacity == 0 || sent_ == text_.size() || replies.size() < sent_) return 0;
    out[0] = static_cast<uint8_t>(text_[sent_++]);
    return 1;
  }
  void Send(uint8_t value) override { replies += static_cast<char>(value); }
  // The line closes when the chip has gone quiet with everything answered.
  bool FarEndOpen() override { return !closed_; }
  WaitResult Wait(int) override {
    closed_ = sent_ == text_.size() && replies.size() >= sent_;
    return closed_ ? WaitResult::Closed : WaitResult::Input;
  }
  std::string replies;

 private:
  std::string text_;
  size_t sent_ = 0;
  bool closed_ = false;
};

std::vector<uint8_t> BurnerImage() {
  std::ifstream in(ZQ_BIN_DIR "/ZQBURNER.BOO", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Session {
  std::string replies;
  RunEnd end;
  std::unique_ptr<Simulation> sim;
};

// One session of `text` with ZQBURNER, on a chip whose internal EEPROM holds
// `eeprom` (erased where shorter).
Session Talk(const std::string& text, const std::vector<uint8_t>& eeprom = {}) {
  Session s;
  s.sim = std::make_unique<Simulation>();
  Simulation& sim = *s.sim;
  ResetChip(sim.chip);
  std::copy(eeprom.begin(), eeprom.end(), sim.chip.eeprom.bytes.begin());
  std::string message;
  EXPECT_TRUE(LoadBootImage(sim.chip, BurnerImage(), message)) << message;
  LoaderLine line(text);
  sim.line = &line;
  sim.hasLine = true;
  sim.once = true;
  s.end = Run(sim);
  s.replies = line.replies;
  return s;
}

TEST(Zqburner, ImageStartsAtZeroAndFitsInRam) {
  const std::vector<uint8_t> image = BurnerImage();
  ASSERT_EQ(image.size(), 257u);
  EXPECT_EQ(image[0], 0xFF);
  // The stack, 12 bytes deep, lies in the zeros at the top of RAM.
  EXPECT_TRUE(std::all_of(image.end() - 12, image.end(), [](uint8_t b) { return b == 0; }));
}

struct Case {
  const char* what;
  std::string sent;
  std::string replies;  // the echo of every character, reports where they come
  std::vector<std::pair<uint16_t, uint8_t>> internal;  // bytes expected afterwards ($FF elsewhere)
  std::vector<std::pair<uint16_t, uint8_t>> external;
  std::vector<uint8_t> before = {};  // the internal EEPROM before
};

const Case kCases[] = {
    {"the handshake alone", "\rI", "\rI", {}, {}},
    {"one record; the checksum is not checked", "\rIS105B600A5C0FF", "\rIS105B600A5C0FF", {{0xB600, 0xA5}, {0xB601, 0xC0}}, {}},
    {"a repeated handshake is echoed and ignored", "\rI\rIS104B60112FF", "\rI\rIS104B60112FF", {{0xB601, 0x12}}, {}},
    {"a lower-case digit abandons the record", "\rIS105B600a5C0FFS104B60277FF", "\rIS105B600a5C0FFS104B60277FF",
     {{0xB602, 0x77}}, {}},
    {"an S inside a record starts the next", "\rIS105B6S104B60366FF", "\rIS105B6S104B60366FF", {{0xB603, 0x66}}, {}},
    {"other record types are skipped by their count", "\rIS00600B600111122S20800B600334455FFS104B60488FF",
     "\rIS00600B600111122S20800B600334455FFS104B60488FF", {{0xB604, 0x88}}, {}},
    {"records outside the internal EEPROM are skipped", "\rIS1058000AABBFFS104B5FF01FFS104B80002FF",
     "\rIS1058000AABBFFS104B5FF01FFS104B80002FF", {}, {}},
    {"a byte with a 0 where the value has a 1 is erased first", "\rIS104B61055FF", "\rIS104B61055FF",
     {{0xB610, 0x55}}, {}, std::vector<uint8_t>(0x20, 0x00)},
    {"external: bytes at $8000 upwards, not under the internal EEPROM", "\rXS1058000AABBFFS104B60011FFS104FFFFCCFF",
     "\rXS1058000AABBFFS104B60011FFS104FFFFCCFF", {}, {{0x8000, 0xAA}, {0x8001, 0xBB}, {0xFFFF, 0xCC}}},
    {"verify: the byte found follows the echo of the second digit", "\rVS105B6001234FF",
     std::string("\rVS105B60012\xFF") + "34\xFF" + "FF", {}, {}},
    {"verify: no report where the byte matches", "\rVS104B600FFFF", "\rVS104B600FFFF", {}, {}},
    {"characters before the first carriage return are echoed and ignored", "?S1\rIS104B60012FF", "?S1\rIS104B60012FF",
     {{0xB600, 0x12}}, {}},
    {"after an end record a second handshake: program, then verify", "\rIS104B60012FFS9030000FC\rVS104B60012FFS104B60134FF",
     std::string("\rIS104B60012FFS9030000FC\rVS104B60012FFS104B60134\xFF") + "FF", {{0xB600, 0x12}}, {}},
    {"external, then verify after the end record", "\rXS1048000AAFFS9030000FC\rVS1048000AAFF",
     "\rXS1048000AAFFS9030000FC\rVS1048000AAFF", {}, {{0x8000, 0xAA}}},
    {"after an end record, records are echoed and ignored up to the handshake", "\rIS9030000FCS104B60012FF",
     "\rIS9030000FCS104B60012FF", {}, {}},
};

TEST(Zqburner, ProtocolRules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Session s = Talk(c.sent, c.before);
    EXPECT_EQ(s.end, RunEnd::SessionEnded);
    EXPECT_EQ(s.replies, c.replies);
    const Chip& chip = s.sim->chip;
    EXPECT_EQ(chip.faults.total, 0u) << (chip.faults.size ? chip.faults.entries[0].text : "");
    std::vector<uint8_t> internal(512, 0xFF), external(0x8000, 0xFF);
    for (size_t i = 0; i < c.before.size(); ++i) internal[i] = c.before[i];
    for (auto [a, v] : c.internal) internal[a - 0xB600] = v;
    for (auto [a, v] : c.external) external[a - 0x8000] = v;
    EXPECT_TRUE(std::equal(internal.begin(), internal.end(), chip.eeprom.bytes.begin()));
    EXPECT_TRUE(std::equal(external.begin(), external.end(), chip.external.bytes.begin()));
  }
}

TEST(Zqburner, ProgrammingKeepsTheTenMillisecondRule) {
  // 16 bytes, each erased and programmed: 32 steps of at least 20 000 cycles.
  std::string text = "\rIS113B600";
  for (int i = 0; i < 16; ++i) text += "5A";
  text += "FF";
  const Session s = Talk(text, std::vector<uint8_t>(16, 0xA5));
  EXPECT_EQ(s.replies, text);
  EXPECT_EQ(s.sim->chip.faults.total, 0u);
  EXPECT_EQ(s.sim->chip.eeprom.counts.programmed, 16u);
  EXPECT_EQ(s.sim->chip.eeprom.counts.erased, 16u);
  EXPECT_GE(s.sim->chip.cycles, 32 * 20'000u);
}

}  // namespace
}  // namespace zqsim
