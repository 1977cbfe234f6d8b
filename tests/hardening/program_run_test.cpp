// The runner itself: a case that runs its program as nobody must not depend on
// where the checkout lies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/hardening/program_run.h"

namespace zq::hardening {
namespace {

namespace fs = std::filesystem;

// A checkout in a home folder of mode 700: nobody cannot enter it, so cannot
// execute a program built there, nor read the tables beside it.
TEST(ProgramRun, AsNobodyTheProgramRunsFromAFolderOthersCannotEnter) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as nobody";
  Scratch home;
  ASSERT_EQ(::chmod(home.Path().c_str(), 0700), 0);
  fs::create_directory(home.File("bin"));
  for (const char* name : {"zqtran", "CODES.ASC", "OFFSETS.ASC"})
    fs::copy_file(fs::path(ZQTRAN_PATH).parent_path() / name, home.File(std::string("bin/") + name));
  Scratch folder;
  folder.Write("PROG.ASC", " ORG $100\n FCB 1\n END\n");
  Launch launch{home.File("bin/zqtran"), {"PROG"}, folder.Path()};
  launch.AsNobody = true;
  Outcome run = RunProgram(launch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(folder.Read("PROG.REC").find("S1040100"), std::string::npos);
  // It ran as nobody: what it created belongs to nobody.
  struct stat info {};
  ASSERT_EQ(::stat(folder.File("PROG.REC").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
}

}  // namespace
}  // namespace zq::hardening
