// The files for the tools around a run: the make dependencies and the symbol map,
// written by whole runs in a scratch folder and compared whole.
#include "assembler/make_outputs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "assembler/test_support.h"

namespace zq {
namespace {

using testing_support::kShippedTables;
using testing_support::ScratchDir;

struct Outputs {
  int Status = -1;
  std::string Screen;
};

// Runs the whole assembler on one command-line word, with the screen caught in a string. An empty
// `deps` or `map` asks for no such file. Without an `answer`, every question gets false, as at the
// end of the keyboard input.
Outputs AssembleWith(const std::string& word, const std::string& deps, const std::string& map,
                     const char* answer = nullptr) {
  Outputs result;
  Console screen(&result.Screen, false);
  AssemblerEnvironment environment;
  environment.TableDirectory = kShippedTables;
  environment.Screen = &screen;
  environment.ReadAnswer = [answer](std::string& line) {
    if (answer == nullptr) return false;
    line = answer;
    return true;
  };
  environment.DependencyFileName = deps;
  environment.SymbolMapFileName = map;
  result.Status = RunAssembler(word, environment);
  // The console writes into result.Screen, so it has to be flushed before the result is handed
  // back.
  screen.Flush();
  return result;
}

// The folder names hold a blank and a '#', so both escapes show in the expected text. Targets keep
// the typed spelling prog, while the prerequisites carry the names found on disk. INC2 is reached
// first through INC1 and again from PROG, yet it is listed once. The missing include fails the
// run, but the dependencies are still written.
TEST(Dependencies, OutputsWrittenDependOnEveryIncludeOpenedOnce) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("two words"));
  std::filesystem::create_directory(dir.File("inc#"));
  const std::string e = dir.Path() + "/two\\ words/";  // as make reads it
  const std::string i = dir.Path() + "/inc\\#/";
  const std::string inc = dir.File("inc#") + "/";
  // Named in lower case, opened by the names on disk; INC2 twice, MISSING never opened.
  dir.Write("two words/PROG.ASC", " INCLUDE " + inc + "inc1.asc\n INCLUDE " + inc + "INC2.ASC\n END\n");
  dir.Write("inc#/INC1.ASC", " NOP\n INCLUDE " + inc + "INC2.ASC\n INCLUDE " + inc + "MISSING.ASC\n");
  dir.Write("inc#/INC2.ASC", " NOP\n");
  const Outputs run = AssembleWith(dir.File("two words/prog.src;B"), dir.File("PROG.d"), "");
  EXPECT_EQ(run.Status, kExitFailure) << run.Screen;  // the missing include
  EXPECT_EQ(dir.Read("PROG.d"), e + "prog.REC " + e + "prog.LST " + e + "prog.BOO: " + e + "PROG.ASC \\\n  " +
                                    i + "INC1.ASC \\\n  " + i + "INC2.ASC\n\n" + i + "INC1.ASC:\n\n" + i +
                                    "INC2.ASC:\n");
}

// Each case switches outputs off by command-line items: -L drops the listing and -O the records.
// What is left must be the exact target list, in the order records, listing.
TEST(Dependencies, OnlyTheOutputsOfTheRun) {
  struct Case { const char* items; std::vector<const char*> targets; };
  const Case cases[] = {
      {"", {"P.REC", "P.LST"}},
      {"-L", {"P.REC"}},
      {"-O", {"P.LST"}},
      {"-L,-O", {}},  // nothing written, so no rule
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("P.ASC", " NOP\n END\n");
    const Outputs run = AssembleWith(dir.File("P;") + c.items, dir.File("P.d"), "");
    EXPECT_EQ(run.Status, kExitClean) << run.Screen;
    std::string expected;
    // The separator goes before every target but the first, so two targets give "P.REC P.LST" with
    // no blank at the end.
    for (const char* target : c.targets) expected.append(expected.empty() ? "" : " ").append(dir.File(target));
    if (!expected.empty()) expected += ": " + dir.File("P.ASC") + "\n";
    EXPECT_EQ(dir.Read("P.d"), expected) << c.items;
  }
}

// NOWHERE is undefined, which makes an error; with item H and the answer Y the run ends without
// its record file. The listing stays and is the only target.
TEST(Dependencies, AnAbortedRunNamesNotTheRecordsItRemoved) {
  ScratchDir dir;
  dir.Write("P.ASC", " FCB NOWHERE\n NOP\n END\n");
  const Outputs run = AssembleWith(dir.File("P;H"), dir.File("P.d"), "", "Y");
  EXPECT_EQ(run.Status, kExitErrors) << run.Screen;
  // Checked first, because the comparison below proves nothing unless the record file is really
  // gone.
  ASSERT_FALSE(dir.Exists("P.REC")) << run.Screen;
  EXPECT_EQ(dir.Read("P.d"), dir.File("P.LST") + ": " + dir.File("P.ASC") + "\n");
}

// LDAA #1 takes two bytes from $B600, which puts LOOP at $B602. TWICE is a macro and must be
// missing from the map, while LIMIT, set on the command line, appears like a symbol of the source.
TEST(SymbolMap, EverySymbolButMacroNames) {
  ScratchDir dir;
  dir.Write("P.ASC",
            "PORTA EQU $1000\n ORG $B600\nSTART LDAA #1\nTWICE MACRO\n NOP\n NOP\n ENDM\nLOOP TWICE\n BRA LOOP\n"
            "LONGNAME SET 7\n END START\n");
  const Outputs run = AssembleWith(dir.File("P;-L,LIMIT=$20"), "", dir.File("P.map"));
  EXPECT_EQ(run.Status, kExitClean) << run.Screen;
  EXPECT_EQ(dir.Read("P.map"), "LIMIT $0020\nLONGNAME $0007\nLOOP $B602\nPORTA $1000\nSTART $B600\n");
}

TEST(MakeOutputs, AFileThatCannotBeWrittenFailsTheRun) {
  ScratchDir dir;
  dir.Write("P.ASC", " NOP\n END\n");
  // One round points the dependencies into a folder that does not exist, the other the symbol map,
  // so each writer's failure to create its file is seen alone.
  for (const bool deps : {true, false}) {
    const std::string bad = dir.File("no/such/P.out");
    const Outputs run = AssembleWith(dir.File("P"), deps ? bad : "", deps ? "" : bad);
    EXPECT_EQ(run.Status, kExitFailure);
    EXPECT_NE(run.Screen.find("Can't write file " + bad + "\n"), std::string::npos) << run.Screen;
  }
  // /dev/full can be opened but refuses the data, so this reaches the failure after creation,
  // which the loop above cannot.
  const Outputs full = AssembleWith(dir.File("P"), "/dev/full", "");
  EXPECT_EQ(full.Status, kExitFailure);
}

}  // namespace
}  // namespace zq
