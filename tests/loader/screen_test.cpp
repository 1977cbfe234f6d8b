// romput's screen in a real terminal: the program runs in a tmux session of
// its own (private socket), keys are sent with send-keys and the rows are read
// back with capture-pane.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/loader/run_romput.h"
#include "tests/loader/test_target.h"

namespace zq::testing {
namespace {

constexpr int kRows = 25;

// Puts text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'; an empty text becomes ''.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the command through sh and returns what it wrote, errors included. The exit status is
// dropped and a failed popen gives an empty string, so callers judge by the text. pclose waits for
// the command, so a tmux command has finished when this returns.
std::string Shell(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[1024];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

/// One tmux server with one 80x25 window running `command`; killed at the end.
class Tmux {
 public:
  explicit Tmux(const std::string& command) {
    static std::atomic<int> serial{0};
    // The process id keeps test programs running side by side apart, the serial number the
    // sessions of one program, so that kill-server ends this session only.
    socket_ = "romput-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    Shell(Tmux_() + " -f /dev/null new-session -d -s romput -x 80 -y " + std::to_string(kRows) + " " +
          Quoted(command));
    socketPath_ = Shell(Tmux_() + " display-message -p '#{socket_path}'");
    while (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
  }
  ~Tmux() {
    Shell(Tmux_() + " kill-server");
    // The server leaves its socket file behind.
    if (socketPath_.find("romput-test-") != std::string::npos) std::remove(socketPath_.c_str());
  }

  // The keys go to tmux unquoted and are looked up by name: Enter is the key, not five letters,
  // and C-c is Ctrl-C. Text that must arrive as written goes through Type.
  void Keys(const std::string& keys) { Shell(Tmux_() + " send-keys -t romput " + keys); }
  /// Literal text typed as it stands.
  void Type(const std::string& text) { Shell(Tmux_() + " send-keys -t romput -l " + Quoted(text)); }

  /// The rows of the screen, trailing blanks removed; rows[1] is row 1.
  std::vector<std::string> Rows() {
    std::string text = Shell(Tmux_() + " capture-pane -p -t romput");
    std::vector<std::string> rows(1);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string row = text.substr(start, end - start);
      // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
      // is erased.
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
      start = end + 1;
    }
    // A failed capture gives few rows or none; filling up to 26 entries lets the tests index rows
    // 1 to 25 without checking the size.
    rows.resize(kRows + 1);
    return rows;
  }

  /// Waits (at most 15 s) until row `row` reads `text`; true when it did.
  bool WaitForRow(int row, const std::string& text) {
    return WaitFor([&](const std::vector<std::string>& rows) { return rows[row] == text; });
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready) {
    // 300 tries with a pause of 50 ms after each make up the 15 s. The rows given to ready come
    // from one capture, so a condition on several rows is judged at one moment.
    for (int tries = 0; tries < 300; ++tries) {
      if (ready(Rows())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string Dump() {
    std::string all;
    std::vector<std::string> rows = Rows();
    for (int row = 1; row <= kRows; ++row) all += std::to_string(row) + "|" + rows[row] + "\n";
    return all;
  }

 private:
  std::string Tmux_() const { return "tmux -L " + socket_; }
  std::string socket_;
  std::string socketPath_;
};

const char* const kBannerRows[] = {
    "  <<<<<<<<          ROMPUT Version 1.0                     >>>>>>>>",
    "  <<<<<<<< ZQ4729 Internal/External EEPROM loader/verifier >>>>>>>>",
    "",
    "==>  Before continuing, ensure ZQ4729 is in bootstrap mode,",
    "     RESET is off, and COM1,2,3, or 4 is connected to the SCI",
    "",
};

// arguments is pasted in unquoted, so it begins with a blank and does any quoting itself. The trap
// on INT runs an empty command rather than ignoring the signal: an ignored signal would be
// inherited by romput, while a trapped one goes back to its default there, so Ctrl-C reaches
// romput and the shell lives on. The status is saved in e first, because the stty test would
// overwrite it.
std::string RomputCommand(const ScratchFolder& folder, const std::string& device,
                          const std::string& program = ROMPUT_PATH, const std::string& arguments = "") {
  // The shell stays after romput ends, so that its last screen can be read,
  // and tells whether the terminal's settings came back unchanged.
  return "trap : INT; cd " + Quoted(folder.Path()) + " && s=$(stty -g) && ROMPUT_COM1=" + Quoted(device) + " " +
         Quoted(program) + arguments + "; e=$?; [ \"$(stty -g)\" = \"$s\" ] && r=restored || r=changed; echo \"[exit $e, " +
         "$r]\"; exec sleep 600";
}

/// True once the shell after romput has written its "[exit ...]" line, on any row.
bool ShellReportsExit(const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    if (row.rfind("[exit", 0) == 0) return true;
  }
  return false;
}

bool TmuxPresent() { return Shell("command -v tmux").find("tmux") != std::string::npos; }

TEST(Screen, MissingBootProgram) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux not installed";
  ScratchFolder folder;
  Tmux tmux(RomputCommand(folder, "/dev/null", LoneRomput(folder)));
  // The exit line is written last, so once it is on row 10 the rows above are final and can be
  // compared one by one.
  ASSERT_TRUE(tmux.WaitFor([](const auto& rows) { return rows[10].rfind("[exit", 0) == 0; })) << tmux.Dump();
  std::vector<std::string> rows = tmux.Rows();
  for (int row = 1; row <= 6; ++row) EXPECT_EQ(rows[row], kBannerRows[row - 1]) << row;
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(rows[8], "Can't find ZQBURNER.BOO");
  EXPECT_EQ(rows[9], "Program aborted");
  EXPECT_EQ(rows[10], "[exit 2, restored]");
}

TEST(Screen, QuestionsEditingKeysAndTheTransfer) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux not installed";
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  folder.Write("THREE.REC", ReadFixture("THREE.REC"));
  TestTarget target;
  Tmux tmux(RomputCommand(folder, target.DevicePath()));
  const std::string channel = "Enter COM channel number (1/2/3/4):";
  ASSERT_TRUE(tmux.WaitForRow(7, channel)) << tmux.Dump();
  std::vector<std::string> rows = tmux.Rows();
  for (int row = 1; row <= 6; ++row) EXPECT_EQ(rows[row], kBannerRows[row - 1]) << row;

  // Editing: Backspace and Left arrow take the last character, Esc all of them.
  tmux.Type("12");
  ASSERT_TRUE(tmux.WaitForRow(7, channel + "12")) << tmux.Dump();
  tmux.Keys("BSpace");
  ASSERT_TRUE(tmux.WaitForRow(7, channel + "1")) << tmux.Dump();
  tmux.Type("5");
  ASSERT_TRUE(tmux.WaitForRow(7, channel + "15")) << tmux.Dump();
  tmux.Keys("Left");
  ASSERT_TRUE(tmux.WaitForRow(7, channel + "1")) << tmux.Dump();
  tmux.Type("34");
  ASSERT_TRUE(tmux.WaitForRow(7, channel + "134")) << tmux.Dump();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitForRow(7, channel)) << tmux.Dump();

  // A rejected answer is blanked and the question comes back on its row.
  tmux.Type(" 2");
  // The answer must be seen on the row before Enter is sent, or the next wait could pass on the
  // row as it was before typing.
  ASSERT_TRUE(tmux.WaitForRow(7, channel + " 2")) << tmux.Dump();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor([&](const auto& r) { return r[7] == channel && r[8].empty(); })) << tmux.Dump();

  // After the boot program: rows 7 to 10 blank, the echo question on row 7.
  tmux.Type("1");
  tmux.Keys("Enter");
  const std::string echo = "Do you want echo to screen (Y/N):";
  ASSERT_TRUE(tmux.WaitForRow(7, echo)) << tmux.Dump();
  rows = tmux.Rows();
  for (int row = 8; row <= 11; ++row) EXPECT_EQ(rows[row], "") << row;
  // TestTarget records the 256 bytes after the leading $FF, which only starts the boot, so the
  // first byte of the file is left out.
  EXPECT_EQ(target.Record().BootImage, FixtureBootImage().substr(1));

  // A lower-case y is refused and the question comes back empty; the Y below is taken.
  tmux.Type("y");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor([&](const auto& r) { return r[7] == echo && r[8].empty(); })) << tmux.Dump();
  tmux.Type("Y");
  tmux.Keys("Enter");
  const std::string option = "Select Internal,eXternal or Verify EEPROM option (I/X/V):";
  ASSERT_TRUE(tmux.WaitForRow(8, option)) << tmux.Dump();
  EXPECT_EQ(tmux.Rows()[7], echo + "Y");
  tmux.Type("i");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor([&](const auto& r) { return r[8] == option && r[9].empty(); })) << tmux.Dump();
  tmux.Type("I");
  tmux.Keys("Enter");
  const std::string file = "Enter filename to download:";
  ASSERT_TRUE(tmux.WaitForRow(9, file)) << tmux.Dump();

  // A name that does not open: the message below, the prompt again on its row.
  tmux.Type("NONE.REC");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor([&](const auto& r) { return r[9] == file && r[10] == "Can't find NONE.REC"; }))
      << tmux.Dump();
  tmux.Type("THREE.REC");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) { return r[16].rfind("[exit", 0) == 0; })) << tmux.Dump();
  rows = tmux.Rows();
  // Entry 0 is row 9, so row 16 is checked against entry 7. Row 10, where the message about
  // NONE.REC stood, must hold the start line now.
  const char* const kTail[] = {
      "Enter filename to download:THREE.REC",
      "Starting download of <THREE.REC> to: Internal Eeprom",
      "S1050000AABB95",
      "S1050002CCDD59",
      "S9030000FC",
      "",
      "Download Complete",
      "[exit 0, restored]",
  };
  for (int row = 9; row <= 16; ++row) EXPECT_EQ(rows[row], kTail[row - 9]) << row;
}

TEST(Screen, ProgressLineWithoutEchoAndCtrlCRestoresTerminalAndPort) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux not installed";
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  std::string records;
  // A record is 8 + 40 + 2 = 50 characters before its line end, and 40 of them give the 2000 the
  // progress line must show; CR and LF are not counted.
  for (int record = 0; record < 40; ++record) records += "S1130000" + std::string(40, '0') + "EC\r\n";
  folder.Write("BIG.REC", records);
  TargetBehaviour paced;
  // One character of ten bits at 9600 baud lasts about 1042 us. Without this pace the transfer
  // could be over before a poll sees the progress line.
  paced.CharacterMicros = 1042;
  TestTarget target(paced);
  Tmux tmux(RomputCommand(folder, target.DevicePath()));
  ASSERT_TRUE(tmux.WaitForRow(7, "Enter COM channel number (1/2/3/4):")) << tmux.Dump();
  tmux.Type("1");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForRow(7, "Do you want echo to screen (Y/N):")) << tmux.Dump();
  // These answers are sent without waiting for their questions, so the test counts on romput
  // keeping what is typed ahead.
  for (const char* answer : {"N", "X", "BIG.REC"}) {
    tmux.Type(answer);
    tmux.Keys("Enter");
  }
  // 40 records of 50 characters, about two character times each at 9600 baud: 4 s.
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) {
    // How far the counts have got depends on the moment of the capture, so just the fixed parts of
    // the line are compared.
    return r[11].rfind("Sent ", 0) == 0 && r[11].find(" of 40 records, ") != std::string::npos &&
           r[11].find(" of 2000 characters") != std::string::npos;
  })) << tmux.Dump();
  EXPECT_EQ(tmux.Rows()[10], "Starting download of <BIG.REC> to: External Eeprom");
  tmux.Keys("C-c");
  ASSERT_TRUE(tmux.WaitFor(ShellReportsExit)) << tmux.Dump();
  std::string screen = tmux.Dump();
  // 130 is 128 plus 2, the number of SIGINT, the shell's way of reporting an end by Ctrl-C.
  EXPECT_NE(screen.find("[exit 130, restored]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Download Complete"), std::string::npos) << screen;
  target.Stop();
  struct termios line = target.LineSettings();
  // A new Linux pseudo-terminal starts at 38400 baud, so this speed shows that romput put back
  // what it found and did not leave its own.
  EXPECT_EQ(cfgetospeed(&line), B38400);
}

TEST(Screen, ProgressLineIsClearedBeforeTheClosingLines) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux not installed";
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  folder.Write("THREE.REC", ReadFixture("THREE.REC"));
  TestTarget target;
  Tmux tmux(RomputCommand(folder, target.DevicePath()));
  ASSERT_TRUE(tmux.WaitForRow(7, "Enter COM channel number (1/2/3/4):")) << tmux.Dump();
  tmux.Type("1");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForRow(7, "Do you want echo to screen (Y/N):")) << tmux.Dump();
  for (const char* answer : {"N", "V", "THREE.REC"}) {
    tmux.Type(answer);
    tmux.Keys("Enter");
  }
  ASSERT_TRUE(tmux.WaitFor([](const auto& r) { return r[14].rfind("[exit", 0) == 0; })) << tmux.Dump();
  std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(rows[9], "Enter filename to verify: THREE.REC");
  EXPECT_EQ(rows[10], "Starting download of <THREE.REC> to: Verify Eeprom");
  // Row 11 is where the progress line stands in a transfer without echo; it must be blank again
  // when Download Complete goes to row 12.
  EXPECT_EQ(rows[11], "");
  EXPECT_EQ(rows[12], "Download Complete");
  EXPECT_EQ(rows[13], " 0  error(s) found");
  EXPECT_EQ(rows[14], "[exit 0, restored]");
}

// romput from the command line with two ports: one bar a port, redrawn in place.
struct TwoPorts {
  explicit TwoPorts(int64_t charMicros) : first(Paced(charMicros)), second(Paced(charMicros)) {
    folder.Write("ZQBURNER.BOO", FixtureBootImage());
    // 40 records of 16 bytes from $8000, 42 characters each.
    std::string records;
    for (int record = 0; record < 40; ++record) {
      char text[64];
      unsigned address = 0x8000 + 16 * record;
      // $13 counts two address bytes, 16 data bytes and the checksum. The checksum is the
      // complement of the sum's low byte, and zero data adds nothing to it: for $8000 that is $13
      // + $80 + $00 = $93, giving $6C.
      std::snprintf(text, sizeof text, "S113%04X%s%02X\r\n", address, std::string(32, '0').c_str(),
                    ~(0x13 + (address >> 8) + (address & 0xFF)) & 0xFF);
      records += text;
    }
    folder.Write("BIG.REC", records);
    secondName = second.DevicePath().substr(second.DevicePath().rfind('/') + 1);
  }
  static TargetBehaviour Paced(int64_t charMicros) {
    TargetBehaviour paced;
    paced.CharacterMicros = charMicros;
    return paced;
  }
  // COM1 reaches the first target through ROMPUT_COM1 and the second is given by path, so both
  // ways of naming a port are on the screen.
  std::string Command() { return RomputCommand(folder, first.DevicePath(), ROMPUT_PATH, " -m external -p COM1 -p " + second.DevicePath() + " BIG.REC"); }
  ScratchFolder folder;
  TestTarget first, second;
  std::string secondName;
};

// The name is compared as plain text and only the rest goes to the pattern, so a name needs no
// escaping. The prefix test comes first because it also makes sure that substr stays inside the
// row.
bool IsBar(const std::string& row, const std::string& name) {
  // A row that fits, for the name COM1: COM1 program [###-----------] 21%  136 B of 640 B  0:02
  // left. The time may also read -:--.
  static const std::regex bar(" +program \\[[#-]{14}\\] +\\d+%  \\d+ B of 640 B  (\\d+:\\d\\d|-:--) left");
  return row.rfind(name, 0) == 0 && std::regex_match(row.substr(name.size()), bar);
}

TEST(Screen, ScriptShowsOneBarAPortRedrawnInPlace) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux not installed";
  // 1680 characters, two character times each: about 3.5 s.
  TwoPorts ports(1042);
  Tmux tmux(ports.Command());
  // Both bars must be in one capture with row 3 blank: a bar written on a further row, instead of
  // over the old one, would fail here.
  ASSERT_TRUE(tmux.WaitFor([&](const auto& r) {
    return IsBar(r[1], "COM1") && IsBar(r[2], ports.secondName) && r[3].empty();
  })) << tmux.Dump();
  // Two result lines, a heading and two table rows come first, which puts the exit line on row 6.
  ASSERT_TRUE(tmux.WaitForRow(6, "[exit 0, restored]")) << tmux.Dump();
  std::vector<std::string> rows = tmux.Rows();
  static const std::regex done(": programmed, 640 B in 0:0\\d");
  EXPECT_TRUE(std::regex_match(rows[1].substr(4), done)) << tmux.Dump();
  EXPECT_TRUE(std::regex_match(rows[2].substr(ports.secondName.size()), done)) << tmux.Dump();
  EXPECT_TRUE(rows[3].starts_with("port ") && rows[3].find("  result ") != std::string::npos) << tmux.Dump();
  EXPECT_TRUE(rows[4].starts_with("COM1 (" + ports.first.DevicePath() + ")  programmed  640 B")) << tmux.Dump();
  EXPECT_TRUE(rows[5].starts_with(ports.secondName));
}

TEST(Screen, ScriptCtrlCRestoresEveryPortAndTheTerminal) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux not installed";
  // 1680 characters at two times 5 ms each take about 17 s, so Ctrl-C falls well inside the
  // transfer.
  TwoPorts ports(5000);
  Tmux tmux(ports.Command());
  ASSERT_TRUE(tmux.WaitFor([&](const auto& r) { return IsBar(r[1], "COM1") && IsBar(r[2], ports.secondName); }))
      << tmux.Dump();
  tmux.Keys("C-c");
  ASSERT_TRUE(tmux.WaitFor(ShellReportsExit)) << tmux.Dump();
  std::string screen = tmux.Dump();
  EXPECT_NE(screen.find("[exit 130, restored]"), std::string::npos) << screen;
  // The bars say program and the result lines programmed, so this catches a port that claims to
  // have finished.
  EXPECT_EQ(screen.find("programmed"), std::string::npos) << screen;
  for (TestTarget* target : {&ports.first, &ports.second}) {
    target->Stop();
    struct termios line = target->LineSettings();
    EXPECT_EQ(cfgetospeed(&line), B38400);
  }
}

}  // namespace
}  // namespace zq::testing
