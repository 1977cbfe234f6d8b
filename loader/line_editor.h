#pragma once
// Reading one typed answer: the editing keys on a terminal, plain lines from a
// pipe or a file.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/console.h"

namespace zq {

/// Longest answer kept; further keys are ignored.
constexpr size_t kAnswerCapacity = 255;

enum class KeyKind { Character, Backspace, Escape, Enter, Ignored, EndOfInput };

struct Key {
  KeyKind Kind = KeyKind::Ignored;
  char Code = 0;
};

/// The line being typed: at most 255 characters; Backspace (and Left arrow)
/// removes the last one, Esc removes all, Enter ends the line.
class LineEditor {
 public:
  /// Applies one key and returns what to echo for it on the screen.
  std::string Press(Key key);
  bool Done() const { return done_; }
  std::string_view Text() const { return std::string_view(text_.data(), length_); }

 private:
  std::array<char, kAnswerCapacity> text_{};
  size_t length_ = 0;
  bool done_ = false;
};

/// Where key bytes come from: the next byte, -1 when none came within
/// `timeoutMillis` (negative: wait for ever), -2 at end of input.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int Next(int timeoutMillis) = 0;
};

/// Bytes read from a file descriptor.
class FdByteSource : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  int Next(int timeoutMillis) override;

 private:
  int fd_;
};

/// Turns the bytes of a terminal into keys; arrow keys come as escape sequences.
class KeyDecoder {
 public:
  explicit KeyDecoder(ByteSource& source) : source_(source) {}
  Key NextKey();

 private:
  Key KeyForByte(int byte);
  Key EscapeSequence();

  ByteSource& source_;
  int pending_ = -1;
};

enum class LineStatus { Ok, EndOfInput };

/// One answer at a time, from wherever the answers come.
class LineInput {
 public:
  virtual ~LineInput() = default;
  /// Reads one line into `line` (untrimmed), showing it on `screen` as typed; the caller ends the line.
  virtual LineStatus ReadLine(Console& screen, std::string& line) = 0;
};

/// Keys from a terminal in raw mode, with the editing keys.
class TerminalLineInput : public LineInput {
 public:
  explicit TerminalLineInput(ByteSource& source) : decoder_(source) {}
  LineStatus ReadLine(Console& screen, std::string& line) override;

 private:
  KeyDecoder decoder_;
};

/// Lines from a pipe or a file, each echoed after the prompt so the output reads as a transcript.
class PlainLineInput : public LineInput {
 public:
  explicit PlainLineInput(ByteSource& source) : source_(source) {}
  LineStatus ReadLine(Console& screen, std::string& line) override;

 private:
  ByteSource& source_;
};

}  // namespace zq
