/*
 * Passes output to the console and keeps a row and column in step; text written elsewhere must be
 * reported through Account.
 */
#include "loader/screen.h"

namespace zq {

void Screen::ClearScreen() {
  console_.ClearScreen();
  row_ = 1;
  column_ = 1;
  wrapPending_ = false;
}

void Screen::MoveTo(int row, int column) {
  console_.MoveTo(row, column);
  row_ = row;
  column_ = column;
  wrapPending_ = false;
}

void Screen::Write(std::string_view text) {
  console_.Write(text);
  Account(text);
}

// From column 1, character 79 reaches column 80, the 80th only sets wrapPending_, and the 81st
// starts the next row and leaves column 2.
void Screen::Account(std::string_view text) {
  // A terminal holds the cursor on the last column until the next character arrives.
  for (size_t i = 0; i < text.size(); ++i) {
    if (wrapPending_) {
      ++row_;
      column_ = 1;
      wrapPending_ = false;
    }
    if (column_ == kScreenColumns) {
      wrapPending_ = true;
    } else {
      ++column_;
    }
  }
}

void Screen::EndLine() {
  console_.EndLine();
  ++row_;
  column_ = 1;
  wrapPending_ = false;
}

void Screen::ShowCursor() {
  if (console_.IsTerminal()) console_.Write("\x1b[?25h");
}

}  // namespace zq
