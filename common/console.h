#pragma once
// The text screen of the tool set's programs.
//
// On a terminal the screen is drawn with ANSI (VT100) sequences at fixed rows
// and columns. Anywhere else (a pipe, a file, CI) the same texts come out as
// plain lines in the order they appear, without escape sequences: a move to
// another position ends the line being written.
#include <string>
#include <string_view>

struct termios;

namespace zq {

class Console {
 public:
  /// A screen on file descriptor `fd`, drawn when `terminal` is true.
  Console(int fd, bool terminal);
  /// A screen whose output is collected in `capture` (for tests).
  Console(std::string* capture, bool terminal);
  /// The screen on standard output, drawn when standard output is a terminal.
  static Console ForStandardOutput();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  Console(Console&&) = default;

  bool IsTerminal() const { return terminal_; }
  /// Clears the screen and sets white on black with a visible cursor.
  void ClearScreen();
  /// Moves the cursor to a 1-based row and column.
  void MoveTo(int row, int column);
  void Write(std::string_view text);
  /// Clears from the cursor to the end of its row (nothing in plain form).
  void ClearToEndOfLine();
  /// Ends the current line.
  void EndLine();
  /// Sends what is buffered; false when the output failed.
  bool Flush();

 private:
  void Emit(std::string_view bytes);

  int fd_ = -1;
  std::string* capture_ = nullptr;
  bool terminal_ = false;
  bool linePending_ = false;
  std::string buffer_;
};

/// Remembers the settings of terminal `fd` so that they are put back when the
/// process is interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT), until
/// RestoreTerminalSettings puts them back itself. At most 40 terminals at a time.
void RememberTerminalSettings(int fd, const struct termios& saved);
/// Puts the settings of `fd` back and stops watching it.
void RestoreTerminalSettings(int fd);

/// Until ForgetFilesOnInterrupt, an interruption (the signals above) also deletes
/// `path` and, when it was there, writes `note` as a line on standard output: an
/// output file that the signal cuts short must not pass for a whole one. At most
/// two files at a time.
void RemoveFileOnInterrupt(const std::string& path, const std::string& note);
void ForgetFilesOnInterrupt();

/// Switches terminal `fd` to raw key input (no echo, no line editing, signals
/// kept) for the lifetime of the guard and restores it afterwards, also on Ctrl-C.
class RawKeyboard {
 public:
  explicit RawKeyboard(int fd);
  ~RawKeyboard();
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;
  /// True when `fd` is a terminal now in raw mode.
  bool Active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace zq
