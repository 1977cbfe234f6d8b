// The bars, final lines and table of a script run, as the user reads them.
#include "loader/progress_display.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

TEST(ProgressDisplay, ABarShowsThePhaseTheShareAndTheTimeLeft) {
  // 4300 * 14 / 7066 is 8.5 and 4300 * 100 / 7066 is 60.9; both are rounded down, to 8 cells and
  // 60%.
  EXPECT_EQ(BarText("ttyUSB0", 8, Phase::Program, 4300, 7066, 11'000'000),
            "ttyUSB0  program [########------]  60%  4.2 KiB of 6.9 KiB  0:07 left");
  EXPECT_EQ(BarText("link1", 5, Phase::Boot, 0, 257, 0), "link1 boot    [--------------]   0%  0 B of 257 B  -:-- left");
  // The name, the phase and the bar alone take 84 characters here, so the limit holds only if the
  // line is cut.
  EXPECT_LE(BarText(std::string(60, 'n'), 60, Phase::Verify, 1, 2, 1).size(), 79u);
}

TEST(ProgressDisplay, FinalLinesAndTheTable) {
  // 14540 / 1024 gives 14.2 KiB, and 29.4 s rounds down to 0:29.
  SessionResult good{Outcome::ProgrammedAndVerified, 0, 14540, 29'400'000, "", 0, {}};
  SessionResult different{Outcome::Differences, 1, 14540, 29'000'000, "", 0, {}};
  SessionResult failed{Outcome::Failed, 0, 0, 1000, "Can't open /tmp/x: no such device", 0, {}};
  EXPECT_EQ(FinalLine("link1", good), "link1: programmed and verified, 14.2 KiB in 0:29");
  EXPECT_EQ(FinalLine("x", failed), "x: Can't open /tmp/x: no such device");
  // The error text of x is the longest result and sets that column's width; its 1000 microseconds
  // round to 0:00.
  EXPECT_EQ(ResultTable({"link1", "link2", "x"}, {good, different, failed}),
            "port   result                             bytes       time\n"
            "link1  programmed and verified            14.2 KiB    0:29\n"
            "link2  1 difference                       14.2 KiB    0:29\n"
            "x      Can't open /tmp/x: no such device  0 B         0:00\n");
}

}  // namespace
}  // namespace zq
