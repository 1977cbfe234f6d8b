// The tool set as programs on a Linux machine: --help and --version, zqtran's
// options before its word, and zqtran's tables found where an installation
// puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/version.h"
#include "tests/hardening/program_run.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using hardening::Launch;
using hardening::Outcome;
using hardening::RunProgram;
using hardening::Scratch;

// Standard output alone: what --help and --version owe is on it.
Outcome StandardOutputOf(const std::string& program, const std::string& option) {
  return RunProgram({"/bin/sh", {"-c", "exec \"$0\" \"$1\" 2>/dev/null", program, option}, "/"});
}

TEST(Programs, HelpAndVersionOnStandardOutput) {
  // zqtran and srecpack keep the command lines of the programs they stand in for: no -h.
  struct Case { const char* name; const char* path; bool shortHelp; };
  const Case cases[] = {{"zqtran", ZQTRAN_PATH, false}, {"srecpack", SRECPACK_PATH, false},
                        {"romput", ROMPUT_PATH, true},  {"zqsim", ZQSIM_PATH, true},
                        {"zqdis", ZQDIS_PATH, true},    {"zqls", ZQLS_PATH, true}};
  for (const Case& c : cases) {
    const Outcome version = StandardOutputOf(c.path, "--version");
    EXPECT_EQ(version.ExitStatus, 0) << c.name;
    EXPECT_EQ(version.Output, VersionLine(c.name) + "\n");
    const Outcome help = StandardOutputOf(c.path, "--help");
    EXPECT_EQ(help.ExitStatus, 0) << c.name;
    EXPECT_EQ(help.Output.rfind(std::string("usage: ") + c.name + " ", 0), 0u) << help.Output;
    EXPECT_TRUE(help.Output.ends_with(std::string("Manual: man ") + c.name + "\n")) << help.Output;
    EXPECT_NE(help.Output.find("--version"), std::string::npos) << help.Output;
    if (c.shortHelp) {
      const Outcome shortHelp = StandardOutputOf(c.path, "-h");
      EXPECT_EQ(shortHelp.ExitStatus, 0) << c.name;
      EXPECT_EQ(shortHelp.Output, help.Output) << c.name;
    }
    // It fits a terminal of 80 columns (a UTF-8 character is one column).
    std::istringstream lines(help.Output);
    for (std::string line; std::getline(lines, line);) {
      const auto columns = std::count_if(line.begin(), line.end(), [](char b) { return (b & 0xC0) != 0x80; });
      EXPECT_LE(columns, 80) << c.name << ": " << line;
    }
  }
}

TEST(Zqtran, WordsThatLookLikeOptionsAreRefusedNotAssembled) {
  Scratch folder;
  folder.Write("PROG.ASC", " NOP\n END\n");
  struct Case { std::vector<std::string> words; const char* problem; };
  const Case cases[] = {
      {{"--listing", "PROG"}, "unknown option --listing"},
      {{"--deps"}, "option --deps needs a file name"},
      {{"--map=", "PROG"}, "option --map needs a file name"},
  };
  for (const Case& c : cases) {
    const Outcome run = RunProgram({ZQTRAN_PATH, c.words, folder.Path()});
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(run.Output, std::string("zqtran: ") + c.problem +
                              "\nusage: zqtran [OPTION]... FILESPEC[;ITEM,...]\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"PROG.ASC"});
  }
}

TEST(Zqtran, TablesFromShareBesideTheProgramsFolder) {
  Scratch root;
  const fs::path built = fs::path(ZQTRAN_PATH).parent_path();
  fs::create_directories(root.File("usr/bin"));
  fs::create_directories(root.File("usr/share/zq4729"));
  fs::create_directories(root.File("work"));
  fs::copy_file(ZQTRAN_PATH, root.File("usr/bin/zqtran"));
  // The register file that BLINK includes comes from there too.
  for (const char* table : {"CODES.ASC", "OFFSETS.ASC", "ZQ4729.INC"})
    fs::copy_file(built / table, root.File(std::string("usr/share/zq4729/") + table));
  for (const char* file : {"BLINK.ASC", "BOARD.INC"}) {
    const fs::path source = fs::path(ZQ_SOURCE_DIR) / "examples" / file;
    fs::copy_file(source, root.File(std::string("work/") + file));
    fs::copy_file(source, root.File(file));
  }
  const Outcome installed = RunProgram({root.File("usr/bin/zqtran"), {"BLINK;B"}, root.File("work")});
  EXPECT_EQ(installed.ExitStatus, 0) << installed.Output;
  const Outcome fromBuild = RunProgram({ZQTRAN_PATH, {"BLINK;B"}, root.Path()});
  ASSERT_EQ(fromBuild.ExitStatus, 0) << fromBuild.Output;
  EXPECT_EQ(root.Read("work/BLINK.REC"), root.Read("BLINK.REC"));
  EXPECT_EQ(root.Read("work/BLINK.BOO"), root.Read("BLINK.BOO"));
}

}  // namespace
}  // namespace zq
