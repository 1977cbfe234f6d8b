// Source lines longer than the line buffer: the cut stays as it was, but it is
// told, once for each line, where an editor finds the line.
#include <gtest/gtest.h>

#include <string>

#include "tests/hardening/program_run.h"

namespace zq::hardening {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(LongLines, EachCutLineIsToldOnceWithItsOwnFileAndLine) {
  std::string sixtyFour = " FCB 1";
  for (int value = 2; value <= 64; ++value) sixtyFour += "," + std::to_string(value);
  std::string exactly133 = " FCB 1";
  while (exactly133.size() < 130) exactly133 += ",1";
  exactly133 += std::string(133 - exactly133.size() - 3, ' ') + ",23";
  std::string longer134 = exactly133.substr(0, 130) + " ,23";
  std::string body = " FCB \\0";
  for (int use = 1; use < 24; ++use) body += ",\\0";
  Scratch folder;
  folder.Write("PROG.ASC", " ORG $100\n" + sixtyFour + "\n INCLUDE INC.ASC\nSHOW MACRO\n" + body +
                               "\n ENDM\n SHOW 00007\n" + exactly133 + "\n END\n");
  folder.Write("INC.ASC", " FCB 1\n" + longer134 + "\n");
  ASSERT_EQ(exactly133.size(), 133u);
  ASSERT_EQ(longer134.size(), 134u);
  Outcome run = RunProgram({ZQTRAN_PATH, {"PROG"}, folder.Path()});
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  // The cuts fall inside numbers, so that the lines still assemble: the 64 values
  // keep their first 46, the expanded line 22 values, the include file's line ends in ",2".
  const std::string warning = ": warning: line longer than 133 characters; the rest is ignored\n";
  EXPECT_NE(run.Output.find("PROG.ASC:2" + warning + "INC.ASC:2" + warning + "PROG.ASC:7" + warning),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(Count(run.Output, "warning:"), 3u) << run.Output;
  EXPECT_NE(run.Output.find("\n   3 LINE(S) CUT TO 133 CHARACTERS\n"), std::string::npos) << run.Output;
}

TEST(LongLines, NoLineCutNothingSaid) {
  Scratch folder;
  folder.Write("PROG.ASC", " FCB 1\n END\n");
  Outcome run = RunProgram({ZQTRAN_PATH, {"PROG"}, folder.Path()});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Output.find("warning"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("CUT"), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace zq::hardening
