/*
 * Turns bytes from a file descriptor into one answer line, by one of two routes. For a terminal,
 * KeyDecoder groups the bytes into keys and LineEditor applies each key to its buffer, returning
 * the text to echo, until Enter or the end of input. Plain input uses neither and collects bytes
 * up to a line feed. Both routes rely on the same codes from the source: 0 to 255 for a byte, -1
 * for a pause, -2 for the end.
 */
#include "loader/line_editor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zq {
namespace {

constexpr char kEscape = 0x1B;
// A lone Esc is told from the start of an arrow key's sequence by the pause after it.
constexpr int kEscapeSequenceMillis = 50;

}  // namespace

std::string LineEditor::Press(Key key) {
  switch (key.Kind) {
    case KeyKind::Character:
      if (length_ == text_.size()) return "";
      text_[length_++] = key.Code;
      return std::string(1, key.Code);
    case KeyKind::Backspace:
      if (length_ == 0) return "";
      --length_;
      // Steps back, blanks the cell and steps back again, so the cursor ends where the erased
      // character stood.
      return "\b \b";
    case KeyKind::Escape: {
      std::string erase;
      for (; length_ > 0; --length_) erase += "\b \b";
      return erase;
    }
    case KeyKind::Enter:
    case KeyKind::EndOfInput:
      done_ = true;
      return "";
    case KeyKind::Ignored: return "";
  }
  return "";
}

int FdByteSource::Next(int timeoutMillis) {
  if (timeoutMillis >= 0) {
    struct pollfd wanted {fd_, POLLIN, 0};
    int ready = ::poll(&wanted, 1, timeoutMillis);
    while (ready < 0 && errno == EINTR) ready = ::poll(&wanted, 1, timeoutMillis);
    if (ready == 0) return -1;
  }
  // Unsigned, so that byte 0xFF comes back as 255 and cannot be mistaken for -1 or -2.
  unsigned char byte = 0;
  for (;;) {
    ssize_t got = ::read(fd_, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -2;
  }
}

Key KeyDecoder::NextKey() {
  int byte = pending_;
  pending_ = -1;
  if (byte < 0) byte = source_.Next(-1);
  if (byte == -2) return {KeyKind::EndOfInput, 0};
  if (byte == kEscape) return EscapeSequence();
  return KeyForByte(byte);
}

Key KeyDecoder::KeyForByte(int byte) {
  if (byte == '\r' || byte == '\n') return {KeyKind::Enter, 0};
  if (byte == 0x08 || byte == 0x7F) return {KeyKind::Backspace, 0};
  // 0x7F has to be tested before this, or it would pass as a character. Bytes from 0x80 up are
  // kept one by one.
  if (byte == '\t' || byte >= 0x20) return {KeyKind::Character, static_cast<char>(byte)};
  return {KeyKind::Ignored, 0};
}

Key KeyDecoder::EscapeSequence() {
  int next = source_.Next(kEscapeSequenceMillis);
  if (next == -1) return {KeyKind::Escape, 0};
  if (next != '[' && next != 'O') {
    // Esc typed just before another key: the key is not lost.
    pending_ = next;
    return {KeyKind::Escape, 0};
  }
  // Parameters and intermediates up to the final byte; only Left arrow means something.
  for (int length = 0; length < 16; ++length) {
    int byte = source_.Next(kEscapeSequenceMillis);
    if (byte < 0) {
      if (byte == -2) pending_ = -2;
      return {KeyKind::Ignored, 0};
    }
    // In ESC [ 1 ; 5 C the bytes 1, ; and 5 lie below 0x40 and are passed over; C ends the
    // sequence.
    if (byte >= 0x40 && byte <= 0x7E) return {byte == 'D' ? KeyKind::Backspace : KeyKind::Ignored, 0};
  }
  return {KeyKind::Ignored, 0};
}

LineStatus TerminalLineInput::ReadLine(Console& screen, std::string& line) {
  LineEditor editor;
  screen.Flush();
  bool ended = false;
  while (!editor.Done()) {
    Key key = decoder_.NextKey();
    ended = key.Kind == KeyKind::EndOfInput;
    screen.Write(editor.Press(key));
    screen.Flush();
  }
  // Enter and the end of input both finish the editor, so only the last key tells them apart. At
  // the end of input `line` keeps what it held before.
  if (ended) return LineStatus::EndOfInput;
  line.assign(editor.Text());
  return LineStatus::Ok;
}

LineStatus PlainLineInput::ReadLine(Console& screen, std::string& line) {
  screen.Flush();
  line.clear();
  bool any = false;
  for (;;) {
    int byte = source_.Next(-1);
    if (byte == -2) {
      if (!any) return LineStatus::EndOfInput;
      break;
    }
    any = true;
    if (byte == '\n') break;
    // One byte beyond the capacity is kept, so that a carriage return after exactly 255 characters
    // is still seen and removed below.
    if (line.size() < kAnswerCapacity + 1) line.push_back(static_cast<char>(byte));
  }
  // A line end written as carriage return and line feed ends the line too.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kAnswerCapacity) line.resize(kAnswerCapacity);
  screen.Write(line);
  return LineStatus::Ok;
}

}  // namespace zq
