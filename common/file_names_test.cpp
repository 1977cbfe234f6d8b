/*
 * Checks the name rules on fixed tables and on real files: drive removal, the case-blind lookup in
 * a temporary folder, and the directories derived from the program's place.
 */
#include "common/file_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct DropCase { const char* name; const char* path; };
// Only a letter before the colon makes a drive, so "1:X" stays whole; a path behind the drive is
// kept, "../" included.
constexpr DropCase kDropCases[] = {
    {"C:PROG.ASC", "PROG.ASC"}, {"a:prog", "prog"}, {"PROG.ASC", "PROG.ASC"},
    {"C:../src/prog.ASC", "../src/prog.ASC"}, {"1:X", "1:X"}, {"", ""},
};

TEST(FileNames, DropDrive) {
  for (const DropCase& c : kDropCases) EXPECT_EQ(zq::DropDrive(c.name), c.path) << c.name;
}

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/zq-names-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  std::string dir_;
};

// The order of the steps matters: the lone lower-case file must be found before the upper-case one
// is added. The second half needs a file system that tells the two names apart.
TEST_F(ScratchFolder, OpensExactNameFirstThenOneCaseInsensitiveMatch) {
  Touch("prog.asc");
  EXPECT_EQ(zq::ResolveInputPath(dir_ + "/PROG.ASC"), dir_ + "/prog.asc");
  Touch("PROG.ASC");
  EXPECT_EQ(zq::ResolveInputPath(dir_ + "/PROG.ASC"), dir_ + "/PROG.ASC");
  // prog.asc and PROG.ASC both match Prog.Asc: ambiguous, so the name stays as given.
  EXPECT_EQ(zq::ResolveInputPath(dir_ + "/Prog.Asc"), dir_ + "/Prog.Asc");
  EXPECT_EQ(zq::ResolveInputPath(dir_ + "/none.asc"), dir_ + "/none.asc");
}

TEST(FileNames, ProgramDirectoryEndsInSlash) {
  std::string dir = zq::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
}

TEST(FileNames, InstalledDataDirectoryIsShareBesideBin) {
  EXPECT_EQ(zq::InstalledDataDirectory("/usr/bin/"), "/usr/share/zq4729/");
  EXPECT_EQ(zq::InstalledDataDirectory("/opt/zq/bin/"), "/opt/zq/share/zq4729/");
  // The parent of the root is the root itself, so the ".." simply disappears.
  EXPECT_EQ(zq::InstalledDataDirectory("/"), "/share/zq4729/");
  EXPECT_EQ(zq::InstalledDataDirectory(""), "");
}

}  // namespace
