#pragma once
// The loader's view of the console: the cursor row is kept here, because a
// question is asked again on the row where it was first asked.
#include <string_view>

#include "common/console.h"

namespace zq {

/// The program assumes an 80-column text screen.
constexpr int kScreenColumns = 80;

class Screen {
 public:
  explicit Screen(Console& console) : console_(console) {}
  Console& Out() { return console_; }
  bool IsTerminal() const { return console_.IsTerminal(); }
  int Row() const { return row_; }

  void ClearScreen();
  void MoveTo(int row, int column);
  /// Writes text at the cursor; on an 80-column screen the 81st character starts the next row.
  void Write(std::string_view text);
  void EndLine();
  /// Counts `text` as written at the cursor when something else (the line editor) wrote it.
  void Account(std::string_view text);
  /// Makes the cursor visible (terminal only).
  void ShowCursor();
  /// Sends what is buffered.
  void Flush() { console_.Flush(); }

 private:
  Console& console_;
  int row_ = 1;
  int column_ = 1;
  bool wrapPending_ = false;
};

}  // namespace zq
