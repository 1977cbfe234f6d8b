/*
 * Draws one sample screen into a string in plain and in terminal form and compares the exact
 * bytes, then checks that installing the interrupt handlers leaves an ignored signal ignored.
 */
#include "common/console.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

void DrawSample(zq::Console& screen) {
  screen.ClearScreen();
  screen.MoveTo(1, 1);
  screen.Write("Banner");
  screen.EndLine();
  screen.MoveTo(4, 4);
  // Two writes without a move between them must come out as one line in plain form.
  screen.Write("Assembling  ");
  screen.Write("C:PROG.ASC");
  screen.MoveTo(5, 1);
  screen.Write("   0 ERRORS");
  screen.ClearToEndOfLine();
  screen.Flush();
}

TEST(Console, PlainFormHasOneLinePerTextAndNoEscapes) {
  std::string out;
  zq::Console screen(&out, false);
  DrawSample(screen);
  // The sample leaves its last line open; this supplies the final line feed that the expected text
  // ends with.
  screen.EndLine();
  screen.Flush();
  EXPECT_EQ(out, "Banner\nAssembling  C:PROG.ASC\n   0 ERRORS\n");
}

TEST(Console, TerminalFormPositionsTheCursor) {
  std::string out;
  zq::Console screen(&out, true);
  DrawSample(screen);
  EXPECT_EQ(out,
            "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[?25h\x1b[1;1HBanner\r\n\x1b[4;4HAssembling  C:PROG.ASC"
            "\x1b[5;1H   0 ERRORS\x1b[K");
}

}  // namespace

// A signal ignored when the program started (nohup, a background job) stays
// ignored when the handlers that restore the terminal and remove files come in.
TEST(Console, SignalsIgnoredAtTheStartStayIgnored) {
  struct sigaction before {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Must come before the call that installs the handlers, because the disposition is looked at
  // only then.
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  zq::RemoveFileOnInterrupt("/nonexistent/zq-console-test", "never shown");
  zq::ForgetFilesOnInterrupt();
  // The next call puts the earlier disposition back and reads the current one in a single step.
  struct sigaction now {};
  ::sigaction(SIGHUP, &before, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}
