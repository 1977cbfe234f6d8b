/*
 * Drives both line readers with scripted bytes and compares the status, the lines and, in most
 * cases, the exact text put on the screen. TypedBytes takes the place of a descriptor: it hands
 * out its string byte by byte and reports the end of input once the string is used up, so no test
 * has to wait for real time to pass.
 */
#include "loader/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

/// Bytes typed in advance; "~" stands for a pause longer than an escape sequence's.
class TypedBytes : public ByteSource {
 public:
  explicit TypedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  int Next(int timeoutMillis) override {
    // A timed read gets -1 and leaves the pause in place; a read without limit steps over it. In
    // "abc\x1b~d\r" the timed read after Esc sees the pause, which makes it a lone Escape, and the
    // next read returns d.
    if (at_ < bytes_.size() && bytes_[at_] == '~') {
      if (timeoutMillis >= 0) return -1;
      ++at_;
    }
    if (at_ == bytes_.size()) return -2;
    return static_cast<unsigned char>(bytes_[at_++]);
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

TEST(TerminalLineInput, EditingKeys) {
  struct Case {
    const char* name;
    std::string typed;
    std::string line;
    std::string screen;
  };
  const Case kCases[] = {
      {"plain", "12\r", "12", "12"},
      {"backspace", "12\x7F\r", "1", "12\b \b"},
      {"control-H", "12\b3\r", "13", "12\b \b3"},
      {"left arrow", "ab\x1b[D\r", "a", "ab\b \b"},
      {"left arrow, application mode", "ab\x1bOD\r", "a", "ab\b \b"},
      {"other arrows are ignored", "a\x1b[A\x1b[C\x1b[1;5Cb\r", "ab", "ab"},
      {"escape clears all", "abc\x1b~d\r", "d", "abc\b \b\b \b\b \bd"},
      {"escape right before a key keeps the key", "ab\x1bX\r", "X", "ab\b \b\b \bX"},
      {"backspace on nothing", "\x7F\x7Fz\r", "z", "z"},
      {"line feed ends too", "q\n", "q", "q"},
      {"control characters ignored", "a\x01\x02" "b\r", "ab", "ab"},
      {"blanks and tabs kept", " 2\t\r", " 2\t", " 2\t"},
  };
  for (const Case& c : kCases) {
    TypedBytes bytes(c.typed);
    TerminalLineInput input(bytes);
    std::string shown;
    Console console(&shown, true);
    std::string line;
    ASSERT_EQ(input.ReadLine(console, line), LineStatus::Ok) << c.name;
    console.Flush();
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(shown, c.screen) << c.name;
  }
}

TEST(TerminalLineInput, KeepsAtMost255CharactersAndIgnoresFurtherKeys) {
  // The first 255 keys fill the buffer and the other 45 are dropped; Backspace then removes one of
  // those kept, which leaves 254.
  TypedBytes bytes(std::string(300, 'k') + "\x7F" + "\r");
  TerminalLineInput input(bytes);
  std::string shown;
  Console console(&shown, true);
  std::string line;
  ASSERT_EQ(input.ReadLine(console, line), LineStatus::Ok);
  EXPECT_EQ(line, std::string(254, 'k'));
}

TEST(LineInput, EndOfInput) {
  std::string shown;
  Console console(&shown, false);
  std::string line;
  // No Enter follows, so the two characters already typed do not count as an answer.
  TypedBytes halfTyped("ab");
  EXPECT_EQ(TerminalLineInput(halfTyped).ReadLine(console, line), LineStatus::EndOfInput);
  TypedBytes nothing("");
  EXPECT_EQ(PlainLineInput(nothing).ReadLine(console, line), LineStatus::EndOfInput);
}

TEST(PlainLineInput, ReadsWholeLinesEchoedAfterThePrompt) {
  const std::string longLine(300, 'p');
  TypedBytes bytes("1 \r\n\x1b[D\n" + longLine + "\nlast");
  PlainLineInput input(bytes);
  std::string shown;
  Console console(&shown, false);
  std::vector<std::string> lines;
  std::string line;
  while (input.ReadLine(console, line) == LineStatus::Ok) {
    lines.push_back(line);
    console.EndLine();
  }
  console.Flush();
  // The carriage return goes but the blank before it stays, the arrow's bytes remain plain text,
  // 300 characters are cut to 255, and the last line counts without a line feed.
  const std::vector<std::string> kExpected = {"1 ", "\x1b[D", std::string(255, 'p'), "last"};
  EXPECT_EQ(lines, kExpected);
  EXPECT_EQ(shown, "1 \n\x1b[D\n" + std::string(255, 'p') + "\nlast\n");
}

}  // namespace
}  // namespace zq
