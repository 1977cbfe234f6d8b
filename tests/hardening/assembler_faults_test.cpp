// zqtran with files it cannot use, disks that fill up under each of its
// outputs, and Ctrl-C at the error question and in the middle of a pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/hardening/program_run.h"

namespace zq::hardening {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = " ORG $100\n FCB 1,2,3\n END\n";

// A program whose listing and S-record file are tens of kilobytes.
std::string LongProgram() {
  std::string text = " ORG $100\n";
  for (int line = 0; line < 3000; ++line) text += " FCB " + std::to_string(line % 256) + ",2,3\n";
  return text + " END\n";
}

struct Case {
  const char* name;
  std::string word;                   // the command-line word
  std::string source;                 // PROG.ASC ("" for none)
  void (*prepare)(const Scratch&);    // what else the folder holds
  int64_t fileSizeLimit;
  int status;
  std::vector<std::string> shown;     // lines the screen must hold, in this order
  std::vector<std::string> absent;    // files that must not be there afterwards
};

void Nothing(const Scratch&) {}
void FullRecordFile(const Scratch& f) { fs::create_symlink("/dev/full", f.File("PROG.REC")); }
void FolderSource(const Scratch& f) { fs::create_directory(f.File("PROG.ASC")); }
void FolderRecordFile(const Scratch& f) { fs::create_directory(f.File("PROG.REC")); }
void UnreadableSource(const Scratch& f) {
  f.Write("PROG.ASC", kProgram);
  ::chmod(f.File("PROG.ASC").c_str(), 0);
}
void FifoSource(const Scratch& f) { ::mkfifo(f.File("PROG.ASC").c_str(), 0666); }
void FifoInclude(const Scratch& f) { ::mkfifo(f.File("PIPE.ASC").c_str(), 0666); }
// Reading a process's memory at address 0 fails: a file that opens, then cannot be read.
void UnreadableMemorySource(const Scratch& f) { fs::create_symlink("/proc/self/mem", f.File("PROG.ASC")); }
void Includes(const Scratch& f) {
  fs::create_directory(f.File("SUB"));
  f.Write("SECRET.ASC", " FCB 9\n");
  ::chmod(f.File("SECRET.ASC").c_str(), 0);
  f.Write(std::string(120, 'i') + ".ASC", " FCB 4\n");
}

TEST(AssemblerFaults, EachFailureIsToldAndNoBootFileClaimsSuccess) {
  const std::string longName(200, 'p');
  const Case kCases[] = {
      {"S-record file on a full disk", "PROG;B", kProgram, FullRecordFile, -1, 2,
       {"Disc overflow - assembly aborting", "Boot file not created"}, {"PROG.BOO"}},
      // The listing's buffer overflows the disk in pass 2: the run stops there.
      {"disk fills up in pass 2", "PROG;B", LongProgram(), Nothing, 30000, 2,
       {"ERROR(S) DETECTED AFTER PASS 1", "Disc overflow - assembly aborting", "Boot file not created"}, {"PROG.BOO"}},
      {"disk fills up inside the boot file", "PROG;B=30000", kProgram, Nothing, 20000, 2,
       {"0 ERROR(S) DETECTED AFTER PASS 2", "Disc overflow writing boot file", "C:PROG.BOO not created"},
       {"PROG.BOO"}},
      {"source is a folder", "PROG;B", "", FolderSource, -1, 2, {"Can't open file C:PROG.ASC"},
       {"PROG.LST", "PROG.REC", "PROG.BOO"}},
      {"source nobody may read", "PROG;B", "", UnreadableSource, -1, 2, {"Can't open file C:PROG.ASC"},
       {"PROG.LST", "PROG.REC", "PROG.BOO"}},
      {"S-record file name taken by a folder", "PROG;B", kProgram, FolderRecordFile, -1, 2,
       {"Can't open file C:PROG.LST or C:PROG.REC"}, {"PROG.BOO"}},
      // Include files that cannot be read are told; the assembly goes on and fails.
      {"include files that are a folder or unreadable", "PROG;B",
       " INCLUDE SUB\n INCLUDE SECRET.ASC\n INCLUDE " + std::string(120, 'i') + ".ASC\n END\n", Includes, -1, 2,
       {"Can't open include file SUB", "Can't open include file SECRET.ASC", "Boot file:  C:PROG.BOO"}, {}},
      // A device or a FIFO would be read for ever, or wait for a writer: no file to assemble.
      {"source is a FIFO", "PROG;B", "", FifoSource, -1, 2, {"Can't open file C:PROG.ASC"},
       {"PROG.LST", "PROG.REC", "PROG.BOO"}},
      {"include files that are a device or a FIFO", "PROG;B", " INCLUDE /dev/zero\n INCLUDE PIPE.ASC\n FCB 1\n END\n",
       FifoInclude, -1, 2, {"Can't open include file /dev/zero", "Can't open include file PIPE.ASC", "Boot file:  C:PROG.BOO"},
       {}},
      // A file that fails while it is read is not taken for a shorter file.
      {"read error in an include file", "PROG;B", " FCB 1\n INCLUDE /proc/self/mem\n FCB 2\n END\n", Nothing, -1, 2,
       {"Read error on file /proc/self/mem", "ERROR(S) DETECTED AFTER PASS 1", "Boot file not created"}, {"PROG.BOO"}},
      {"read error in the source", "PROG;B", "", UnreadableMemorySource, -1, 2,
       {"Read error on file C:PROG.ASC", "ERROR(S) DETECTED AFTER PASS 1", "Boot file not created"}, {"PROG.BOO"}},
      // Names are not cut to a buffer: a long name opens the file it names.
      {"long source name", longName + ";B", "", [](const Scratch& f) { f.Write(std::string(200, 'p') + ".ASC", kProgram); },
       -1, 0, {"Boot file:  C:" + longName + ".BOO"}, {}},
      {"name longer than any file", std::string(300, 'q'), "", Nothing, -1, 2,
       {"Can't open file C:" + std::string(300, 'q') + ".ASC"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scratch folder;
    if (!c.source.empty()) folder.Write("PROG.ASC", c.source);
    c.prepare(folder);
    Launch launch{ZQTRAN_PATH, {c.word}, folder.Path()};
    launch.FileSizeLimit = c.fileSizeLimit;
    launch.AsNobody = true;
    launch.TimeoutSeconds = 10;
    Outcome run = RunProgram(launch);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitStatus, c.status) << run.Output;
    size_t at = 0;
    for (const std::string& line : c.shown) {
      size_t found = run.Output.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << run.Output;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(folder.Exists(name)) << name;
  }
}

// Runs that stop before the end record: the S-record file would pass for a whole
// program (and a boot file built from it), so it is removed; the listing shows how
// far the run came. A run that reaches the end directive keeps its file, errors or not.
TEST(AssemblerFaults, ARunThatDoesNotFinishLeavesNoRecordFile) {
  struct Stop {
    const char* name;
    std::string source;
    std::string answers;  // typed at the "H" question
    int64_t fileSizeLimit;
    int status;
    bool kept;  // the S-record file stays, with its end record
  };
  std::string manyErrors = " ORG $100\n FCB 1,2,3\n";
  for (int line = 0; line < 120; ++line) manyErrors += " FCB UNDEFINED\n";
  std::string manySymbols;
  for (int symbol = 0; symbol < 1001; ++symbol) manySymbols += "S" + std::to_string(symbol) + " FCB 1\n";
  const Stop kStops[] = {
      {"abort answered to the question", " FCB 1\n FCB UNDEFINED\n END\n", "Y\n", -1, 1, false},
      {"error limit in pass 2", manyErrors + " END\n", "n\n", -1, 1, false},
      {"symbol table full", manySymbols + " END\n", "n\n", -1, 1, false},
      {"disk fills up in pass 2", LongProgram(), "n\n", 30000, 2, false},
      {"read error in an include file", " FCB 1\n INCLUDE /proc/self/mem\n END\n", "n\n", -1, 2, false},
      {"errors, but the end is reached", " FCB 1\n FCB UNDEFINED\n END\n", "n\n", -1, 1, true},
  };
  for (const Stop& c : kStops) {
    SCOPED_TRACE(c.name);
    Scratch folder;
    folder.Write("PROG.ASC", c.source);
    Launch launch{ZQTRAN_PATH, {"PROG;H,B"}, folder.Path(), c.answers};
    launch.FileSizeLimit = c.fileSizeLimit;
    Outcome run = RunProgram(launch);
    EXPECT_EQ(run.ExitStatus, c.status) << run.Output;
    EXPECT_EQ(folder.Exists("PROG.REC"), c.kept);
    EXPECT_EQ(folder.Exists("PROG.BOO"), c.kept);
    EXPECT_TRUE(folder.Exists("PROG.LST"));
    const size_t removed = run.Output.find("\nC:PROG.REC removed: the assembly did not finish\nBoot file not created\n");
    if (c.kept) {
      EXPECT_EQ(removed, std::string::npos) << run.Output;
      EXPECT_NE(folder.Read("PROG.REC").find("\r\nS9"), std::string::npos);
    } else {
      EXPECT_NE(removed, std::string::npos) << run.Output;
    }
  }
}

TEST(AssemblerFaults, TablesThatAreNoFilesAreMissingTables) {
  Scratch folder;
  // zqtran takes its tables from beside its own program file.
  fs::create_directory(folder.File("bin"));
  fs::copy_file(ZQTRAN_PATH, folder.File("bin/zqtran"));
  fs::permissions(folder.File("bin/zqtran"), fs::perms::all);
  fs::create_directory(folder.File("bin/CODES.ASC"));
  fs::copy_file(fs::path(ZQTRAN_PATH).parent_path() / "OFFSETS.ASC", folder.File("bin/OFFSETS.ASC"));
  folder.Write("PROG.ASC", kProgram);
  Outcome run = RunProgram({folder.File("bin/zqtran"), {"PROG"}, folder.Path()});
  EXPECT_EQ(run.Output, "Can't find mnemonic tables in " + folder.File("bin/") + " or " + folder.File("share/zq4729/") + "\n");
  EXPECT_EQ(run.ExitStatus, 2);
}

TEST(AssemblerInterrupt, CtrlCAtTheErrorQuestionRestoresTheTerminal) {
  Scratch folder;
  folder.Write("PROG.ASC", " FCB UNDEFINED\n END\n");
  TerminalRun terminal({ZQTRAN_PATH, {"PROG;H,B"}, folder.Path()});
  ASSERT_TRUE(terminal.WaitFor("(Y/N)")) << terminal.Output();
  terminal.Type("\x03");
  Outcome run = terminal.Finish();
  EXPECT_EQ(run.Signal, SIGINT) << run.Output;
  EXPECT_TRUE(terminal.SettingsRestored());
  EXPECT_FALSE(folder.Exists("PROG.BOO"));
  EXPECT_FALSE(folder.Exists("PROG.REC"));
  EXPECT_TRUE(folder.Exists("PROG.LST"));
}

TEST(AssemblerInterrupt, CtrlCInPassTwoLeavesNoCompleteOutput) {
  Scratch folder;
  folder.Write("PROG.ASC", LongProgram());
  // The listing goes into a FIFO that nobody reads: pass 2 stops when the pipe is
  // full and waits there, with part of the S-record file written, until Ctrl-C.
  ASSERT_EQ(::mkfifo(folder.File("#LISTING").c_str(), 0666), 0);
  const int reader = ::open(folder.File("#LISTING").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  TerminalRun terminal({ZQTRAN_PATH, {"PROG;B,L=#LISTING"}, folder.Path()});
  ASSERT_TRUE(terminal.WaitFor("DETECTED AFTER PASS 1")) << terminal.Output();
  terminal.Type("\x03");
  Outcome run = terminal.Finish();
  ::close(reader);
  EXPECT_EQ(run.Signal, SIGINT) << run.Output;
  EXPECT_TRUE(terminal.SettingsRestored());
  EXPECT_EQ(run.Output.find("PASS 2"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("Boot file"), std::string::npos) << run.Output;
  EXPECT_FALSE(folder.Exists("PROG.BOO"));
  // What reached the S-record file lacks its end record: it is removed, and said so.
  EXPECT_FALSE(folder.Exists("PROG.REC"));
  EXPECT_NE(run.Output.find("\nC:PROG.REC removed: the assembly did not finish\r"), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace zq::hardening
