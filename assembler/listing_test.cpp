// Whole listings: small sources assembled by the real program, their .LST files
// and the error lines on standard error compared with files written by hand.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assembler/test_support.h"

namespace zq {
namespace {

using namespace zq::testing_support;

const std::string kListingFixtures = std::string(ZQ_FIXTURE_DIR) + "listing/";

struct ProgramRun {
  int Status = -1;
  std::string ErrorLines;
  std::string Screen;
};

// Runs zqtran on `words` (options, then the command-line word) inside `dir`,
// so that the listing's header names the source as the user typed it
// (C:NAME.ASC) and not by a scratch path.
ProgramRun RunInFolder(const ScratchDir& dir, std::vector<std::string> words) {
  ProgramRun run;
  std::vector<char*> argv = {const_cast<char*>(ZQTRAN_PATH)};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string errors = dir.File("stderr.txt");
  const std::string screen = dir.File("stdout.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(dir.Path().c_str()) != 0) _exit(120);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(ZQTRAN_PATH, argv.data());
    _exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.ErrorLines = ReadFile(errors);
  run.Screen = ReadFile(screen);
  return run;
}

ProgramRun RunInFolder(const ScratchDir& dir, const std::string& word) {
  return RunInFolder(dir, std::vector<std::string>{word});
}

struct FixtureCase {
  const char* name;     // NAME.ASC and the expected NAME.LST
  const char* options;  // after ';', or empty
  int status;
  const char* errorLines;
};

const FixtureCase kFixtures[] = {
    // Fields longer than their width, comments, continuation lines after the
    // error lines, carets, "P" of the reserve directive, the space directive,
    // a macro definition, its call and expansion, seven symbols in four rows
    // with the macro name alone in the last.
    {"LAYOUT", "", kExitErrors,
     "LAYOUT.ASC:6:1: error 234: label already defined on another line\n"
     "LAYOUT.ASC:9:15: error 235: empty term or undefined symbol\n"
     "LAYOUT.ASC:10:16: error 251: value does not fit in a byte\n"
     "LAYOUT.ASC:11: error 255: division by zero\n"},
    // A page full at its 58th counted line (an error line), the page directive,
    // a page length of 5 raised to 10, space lines modulo 256 across a page end,
    // the listing switched off and on, a continuation line that fills a page.
    {"PAGES", "", kExitErrors,
     "PAGES.ASC:3:6: error 235: empty term or undefined symbol\n"
     "PAGES.ASC:11:6: error 235: empty term or undefined symbol\n"},
    // Only the source text; a macro definition marked with "*"; no symbol table.
    {"TEXTMODE", "T", kExitErrors, "TEXTMODE.ASC:6:1: error 204: this directive needs a label\n"},
    // An error of pass 1 on a line that the listing switched off still shows.
    {"NOEND", "", kExitErrors, "NOEND.ASC:2:2: error 205: no end directive\n"},
    // An include file that is nowhere: told under its line, the run goes on.
    {"NOINC", "", kExitFailure, "NOINC.ASC:3:10: error: cannot open include file NOWHERE.INC\n"},
};

TEST(ListingFixtureTest, ListingsAndErrorLinesAsWrittenByHand) {
  for (const FixtureCase& c : kFixtures) {
    ScratchDir dir;
    const std::string name = c.name;
    dir.Write(name + ".ASC", ReadFile(kListingFixtures + name + ".ASC"));
    const std::string word = *c.options ? name + ";" + c.options : name;
    const ProgramRun run = RunInFolder(dir, word);
    EXPECT_EQ(run.Status, c.status) << name;
    EXPECT_EQ(dir.Read(name + ".LST"), ReadFile(kListingFixtures + name + ".LST")) << name;
    EXPECT_EQ(run.ErrorLines, c.errorLines) << name;
  }
}

TEST(ListingFixtureTest, LineNumbersWiderThanFourColumnsPushTheLineRight) {
  ScratchDir dir;
  std::string source;
  for (int i = 0; i < 9999; ++i) source += "*\n";
  dir.Write("PROG.ASC", source + " NOP\n NOP\n END\n");
  EXPECT_EQ(RunInFolder(dir, "PROG").Status, kExitClean);
  const std::string listing = dir.Read("PROG.LST");
  EXPECT_NE(listing.find("\r\n9999 A                 * \r\n"), std::string::npos);
  EXPECT_NE(listing.find("\r\n10000 A 0000 01" + std::string(19, ' ') + "NOP"), std::string::npos);
}

TEST(ErrorLinesTest, FileLineAndColumnOfEachError) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* word;
    int status;
    const char* errorLines;
  };
  const Case cases[] = {
      {"an include file, found without regard to case, and the main file after it",
       {{"PROG.ASC", " NOP\n INCLUDE part.asc\n FCB 300\n END\n"}, {"PART.ASC", "* included\n\n   LDAA  ,Z\n"}},
       "C:PROG", kExitErrors,
       "PART.ASC:3:11: error 223: index register expected, or bit address beyond a byte\n"
       "PROG.ASC:3:6: error 251: value does not fit in a byte\n"},
      {"an expanded line: the line of the call, no column",
       {{"PROG.ASC", "TWICE MACRO\n FDB \\0\n ENDM\n NOP\n TWICE UNDEF\n END\n"}}, "PROG", kExitErrors,
       "PROG.ASC:5: error 235: empty term or undefined symbol\n"},
      {"a label error in column 1 and an operation error in column 11 of the rearranged line",
       {{"PROG.ASC", "1X NOP\n     BOGUS\n END\n"}}, "PROG", kExitErrors,
       "PROG.ASC:1:1: error 202: a label must begin with a letter, '_' or '.'\n"
       "PROG.ASC:2:6: error 260: not a macro, or macro directive out of place\n"
       "PROG.ASC:2:6: error 238: unknown operation or option\n"},
      {"no errors, no lines", {{"PROG.ASC", " NOP\n END\n"}}, "PROG", kExitClean, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    const ProgramRun run = RunInFolder(dir, c.word);
    EXPECT_EQ(run.Status, c.status) << c.what;
    EXPECT_EQ(run.ErrorLines, c.errorLines) << c.what;
  }
}

// Include files: as named from the current folder, else beside the file that
// includes them, else in the -I folders in their order, else beside the tables.
TEST(IncludeSearchTest, FoldersInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> words;
    int status;
    const char* records;  // the data bytes, or "" for none
    const char* errorLines;
  };
  const Case cases[] = {
      {"beside the main file in another folder",
       {{"src/PROG.ASC", " INCLUDE REGS.INC\n FCB ONE\n END\n"}, {"src/REGS.INC", "ONE EQU 1\n"}},
       {"src/PROG"}, kExitClean, "01", ""},
      {"beside an include file, found there for the file it includes",
       {{"src/PROG.ASC", " INCLUDE sub/A.INC\n END\n"}, {"src/sub/A.INC", " INCLUDE B.INC\n FCB 1\n"},
        {"src/sub/B.INC", " FCB 2\n"}},
       {"src/PROG"}, kExitClean, "0201", ""},
      {"the current folder before the including file's",
       {{"src/PROG.ASC", " INCLUDE REGS.INC\n FCB ONE\n END\n"}, {"src/REGS.INC", "ONE EQU 1\n"},
        {"REGS.INC", "ONE EQU 7\n"}},
       {"src/PROG"}, kExitClean, "07", ""},
      {"the -I folders in their order, after the including file's",
       {{"PROG.ASC", " INCLUDE REGS.INC\n INCLUDE MORE.INC\n FCB ONE,TWO\n END\n"}, {"a/REGS.INC", "ONE EQU 1\n"},
        {"b/REGS.INC", "ONE EQU 3\n"}, {"b/MORE.INC", "TWO EQU 2\n"}},
       {"-I", "a", "--include", "b", "PROG"}, kExitClean, "0102", ""},
      {"-IDIR and --include=DIR", {{"PROG.ASC", " INCLUDE REGS.INC\n FCB ONE\n END\n"}, {"inc/REGS.INC", "ONE EQU 1\n"}},
       {"-Iinc", "--include=none", "PROG"}, kExitClean, "01", ""},
      {"the chip's register file beside the tables",
       {{"PROG.ASC", " INCLUDE ZQ4729.INC\n FDB PORTA,TCNT,CONFIG\n FCB TOF,PA6\n END\n"}}, {"PROG"}, kExitClean,
       "1000100E103F8040", ""},
      {"nowhere: an error line at the directive's operand, the run goes on",
       {{"src/PROG.ASC", " NOP\n INCLUDE REGS.INC\n END\n"}}, {"-I", "a", "src/PROG"}, kExitFailure, "01",
       "src/PROG.ASC:2:10: error: cannot open include file REGS.INC\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& [name, text] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
      dir.Write(name, text);
    }
    const ProgramRun run = RunInFolder(dir, c.words);
    EXPECT_EQ(run.Status, c.status) << c.what;
    EXPECT_EQ(run.ErrorLines, c.errorLines) << c.what;
    const std::string base = c.words.back();
    EXPECT_EQ(DataBytes(dir.Read(base + ".REC")), c.records) << c.what;
  }
}

// --quiet: nothing on the screen, every message on standard error; a bad
// option item names itself there; a boot image of a program that does not
// start at $0000 is told that it will not run.
TEST(StandardErrorTest, QuietRunsBadItemsAndBootImagesElsewhere) {
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::string> words;
    int status;
    const char* errorLines;
    bool quiet;
  };
  const Case cases[] = {
      {"quiet, clean, with a boot image", " NOP\n END\n", {"--quiet", "PROG;B"}, kExitClean, "", true},
      {"quiet, with an error", " FCB 300\n END\n", {"--quiet", "PROG"}, kExitErrors,
       "PROG.ASC:1:6: error 251: value does not fit in a byte\n", true},
      {"quiet, no source", nullptr, {"--quiet", "NONE"}, kExitFailure, "Can't open file C:NONE.ASC\n", true},
      {"quiet, an include file nowhere: told once", " INCLUDE NONE.INC\n END\n", {"--quiet", "PROG"}, kExitFailure,
       "PROG.ASC:1:10: error: cannot open include file NONE.INC\n", true},
      {"quiet, a bad item", " NOP\n END\n", {"--quiet", "PROG;EXT=0,Q"}, kExitFailure,
       "*** Command line syntax error ***\nzqtran: unknown option item 'Q' in 'PROG;EXT=0,Q'\n", true},
      {"an unknown item", " NOP\n END\n", {"PROG;EXT=0,Q"}, kExitFailure,
       "zqtran: unknown option item 'Q' in 'PROG;EXT=0,Q'\n", false},
      {"-O after B", " NOP\n END\n", {"PROG;B,-O"}, kExitFailure,
       "zqtran: option item '-O' after 'B' in 'PROG;B,-O'\n", false},
      {"a symbol defined twice", " NOP\n END\n", {"PROG;N=1,N=2"}, kExitFailure,
       "zqtran: bad option item 'N=2' in 'PROG;N=1,N=2'\n", false},
      {"a boot image of a program at $B600", " ORG $B600\n NOP\n END\n", {"PROG;B"}, kExitClean,
       "zqtran: warning: C:PROG.BOO will not run: its code is assembled for $B600, and the bootstrap ROM loads "
       "it at $0000\n",
       false},
      {"a boot image of a program at $0000, its data further up", " NOP\n ORG $80\n FCB 1\n END\n", {"PROG;B"},
       kExitClean, "", false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.source != nullptr) dir.Write("PROG.ASC", c.source);
    const ProgramRun run = RunInFolder(dir, c.words);
    EXPECT_EQ(run.Status, c.status) << c.what;
    EXPECT_EQ(run.ErrorLines, c.errorLines) << c.what;
    if (c.quiet) EXPECT_EQ(run.Screen, "") << c.what;
    else EXPECT_NE(run.Screen, "") << c.what;
  }
}

}  // namespace
}  // namespace zq
