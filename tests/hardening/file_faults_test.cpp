// srecpack and romput with inputs they cannot use and outputs that cannot be
// written: missing, unreadable, a folder, a name longer than the buffers, a
// disk that is full from the start or fills up on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/hardening/hostile_line.h"
#include "tests/hardening/program_run.h"

namespace zq::hardening {
namespace {

const std::string kRecords = "S1050000AABB95\r\nS1050002CCDD59\r\nS9030000FC\r\n";
const std::string kImage = std::string("\xFF\xAA\xBB\xCC\xDD", 5) + std::string(252, '\0');

// The folder of each case: PROG.REC to convert, folders, a file and a folder nobody may change or read, a FIFO.
void Prepare(const Scratch& folder) {
  folder.Write("PROG.REC", kRecords);
  folder.Write("SECRET.REC", kRecords);
  ::chmod(folder.File("SECRET.REC").c_str(), 0);
  ::mkdir(folder.File("FOLDER").c_str(), 0777);
  ::mkdir(folder.File("FOLDER.REC").c_str(), 0777);
  ::mkdir(folder.File("LOCKED").c_str(), 0555);
  ::mkfifo(folder.File("PIPE.REC").c_str(), 0666);
}

TEST(SrecpackFaults, UnusableFilesAreNamedAndNothingIsLeftBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
    int64_t fileSizeLimit;
  };
  const Case kCases[] = {
      {"unreadable source", {"SECRET.REC", "OUT.boo"}, "Impossible d'ouvrir le fichier source : SECRET.REC\n", -1},
      {"folder as source", {"FOLDER.REC", "OUT.boo"}, "Impossible de lire le fichier source : FOLDER.REC\n", -1},
      // Read for ever, or waiting for a writer: refused as a folder is.
      {"FIFO as source", {"PIPE.REC", "OUT.boo"}, "Impossible de lire le fichier source : PIPE.REC\n", -1},
      {"folder as destination", {"PROG.REC", "FOLDER"}, "Impossible d'ouvrir le fichier destination : FOLDER\n", -1},
      {"destination in a folder nobody may write", {"PROG.REC", "LOCKED/OUT.boo"},
       "Impossible d'ouvrir le fichier destination : LOCKED/OUT.boo\n", -1},
      {"disk fills up inside the image", {"PROG.REC", "OUT.boo"},
       "Impossible d'ecrire le fichier destination : OUT.boo\n", 100},
      {"disk full from the start", {"PROG.REC", "OUT.boo"}, "Impossible d'ecrire le fichier destination : OUT.boo\n",
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scratch folder;
    Prepare(folder);
    const std::vector<std::string> before = folder.Names();
    Launch launch{SRECPACK_PATH, c.arguments, folder.Path()};
    launch.AsNobody = true;
    launch.FileSizeLimit = c.fileSizeLimit;
    launch.TimeoutSeconds = 10;
    Outcome run = RunProgram(launch);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Output, c.message);
    EXPECT_EQ(run.ExitStatus, 255);
    EXPECT_EQ(folder.Names(), before);
    EXPECT_EQ(folder.Read("PROG.REC"), kRecords);
  }
}

TEST(SrecpackFaults, AFileThatFitsExactlyIsWritten) {
  Scratch folder;
  Prepare(folder);
  Launch launch{SRECPACK_PATH, {"PROG.REC"}, folder.Path()};
  launch.FileSizeLimit = 257;
  Outcome run = RunProgram(launch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(folder.Read("PROG.boo"), kImage);
}

TEST(RomputFiles, DownloadFilesThatCannotBeReadAreAskedForAgain) {
  Scratch folder;
  Prepare(folder);
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  HostileLine line(LineBehaviour{});
  // Run as nobody (when the tests run as root), the line must be theirs to open.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(line.DevicePath().c_str(), 65534, static_cast<gid_t>(-1)), 0);
  }
  const std::string tooLong(300, 'n');
  Launch launch{ROMPUT_PATH, {}, folder.Path(), "1\nN\nI\nFOLDER.REC\nPIPE.REC\nSECRET.REC\n" + tooLong + "\nPROG.REC\n",
                {"ROMPUT_COM1=" + line.DevicePath()}};
  launch.AsNobody = true;
  Outcome run = RunProgram(launch);
  const std::string prompt = "Enter filename to download:";
  const std::string blanks(40, ' ');
  // An answer keeps its first 255 characters.
  const std::string expected = prompt + "FOLDER.REC\nCan't find FOLDER.REC" + blanks + "\n" + prompt +
                               "PIPE.REC\nCan't find PIPE.REC" + blanks + "\n" + prompt + "SECRET.REC\nCan't find SECRET.REC" + blanks + "\n" + prompt + tooLong.substr(0, 255) +
                               "\nCan't find " + tooLong.substr(0, 255) + blanks + "\n" + prompt +
                               "PROG.REC\nStarting download of <PROG.REC> to: Internal Eeprom\n\nDownload Complete\n";
  ASSERT_GE(run.Output.size(), expected.size()) << run.Output;
  EXPECT_EQ(run.Output.substr(run.Output.size() - expected.size()), expected);
  EXPECT_EQ(run.ExitStatus, 0);
}

TEST(RomputFiles, ABootProgramThatIsNoFileIsNotFound) {
  Scratch folder;
  ::mkdir(folder.File("ZQBURNER.BOO").c_str(), 0777);
  // A copy of romput with no boot program beside it, where the search goes on.
  ::mkdir(folder.File("bin").c_str(), 0777);
  std::filesystem::copy_file(ROMPUT_PATH, folder.File("bin/romput"));
  Outcome run = RunProgram({folder.File("bin/romput"), {}, folder.Path(), "1\n"});
  EXPECT_NE(run.Output.find("\nCan't find ZQBURNER.BOO\nProgram aborted\n"), std::string::npos) << run.Output;
  EXPECT_EQ(run.ExitStatus, 2);
}

}  // namespace
}  // namespace zq::hardening
