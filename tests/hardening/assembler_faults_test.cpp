// zqtran with files it cannot use, disks that fill up under each of its
// outputs, and Ctrl-C at the error question and in the middle of a pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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
    Outcome run = RunProgram(launch);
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
}

// Writes `text` into the FIFO once the assembler opens it; gives up after ten seconds.
bool FeedFifo(const std::string& path, const std::string& text, bool keepOpen, int& held) {
  for (int tries = 0; tries < 1000; ++tries) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) {  // no reader yet
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (keepOpen) {
      held = fd;
    } else {
      ::close(fd);
    }
    return written;
  }
  return false;
}

TEST(AssemblerInterrupt, CtrlCInPassTwoLeavesNoCompleteOutput) {
  Scratch folder;
  folder.Write("PROG.ASC", " FCB 1\n INCLUDE PART.ASC\n FCB 3\n END\n");
  ASSERT_EQ(::mkfifo(folder.File("PART.ASC").c_str(), 0666), 0);
  TerminalRun terminal({ZQTRAN_PATH, {"PROG;B"}, folder.Path()});
  int held = -1;
  // Pass 1 reads the include file whole; pass 2 gets half of it, and waits for the rest.
  ASSERT_TRUE(FeedFifo(folder.File("PART.ASC"), " FCB 2\n FCB 2\n", false, held));
  // Time for pass 1 to close its end, so that the next open is pass 2's.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(FeedFifo(folder.File("PART.ASC"), " FCB 2\n", true, held));
  // The second open was pass 2's: the assembler now reads the part and waits for more.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  terminal.Type("\x03");
  Outcome run = terminal.Finish();
  if (held >= 0) ::close(held);
  EXPECT_EQ(run.Signal, SIGINT) << run.Output;
  EXPECT_TRUE(terminal.SettingsRestored());
  EXPECT_EQ(run.Output.find("PASS 2"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("Boot file"), std::string::npos) << run.Output;
  EXPECT_FALSE(folder.Exists("PROG.BOO"));
  // Whatever reached the S-record file lacks its end record.
  EXPECT_EQ(folder.Read("PROG.REC").find("S9"), std::string::npos);
}

}  // namespace
}  // namespace zq::hardening
