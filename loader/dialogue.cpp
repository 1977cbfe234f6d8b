/*
 * Leads the user through a download: RunLoader prints the banner, finds the boot program, asks for
 * the channel, sends the boot program, asks the remaining questions and hands an open link to the
 * transfer. Answers are kept in LoaderState, where later steps read them, so the order of the
 * questions matters: the channel picks the device and the option letter picks the file prompt.
 * PromptRow is the row each question is asked on and is moved down between questions. End of input
 * at a question ends the run with a failure status.
 */
#include "loader/dialogue.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/file_names.h"
#include "loader/boot_program.h"
#include "loader/transfer.h"

namespace zq {
namespace {

constexpr int kBootBaud = 1200;
constexpr std::string_view kChannelPrompt = "Enter COM channel number (1/2/3/4):";
constexpr std::string_view kEchoPrompt = "Do you want echo to screen (Y/N):";
constexpr std::string_view kOptionPrompt = "Select Internal,eXternal or Verify EEPROM option (I/X/V):";
constexpr std::string_view kVerifyFilePrompt = "Enter filename to verify: ";
constexpr std::string_view kDownloadFilePrompt = "Enter filename to download:";
constexpr std::string_view kNotFoundTail = "                                        ";  // 40 blanks

std::string BlankLine() { return std::string(kScreenColumns, ' '); }

// The match is exact, so "y" or "1 " is refused and the question comes again.
bool IsOneOf(const std::string& answer, std::initializer_list<std::string_view> accepted) {
  for (std::string_view text : accepted) {
    if (answer == text) return true;
  }
  return false;
}

void WriteLine(Screen& screen, std::string_view text) {
  screen.Write(text);
  screen.EndLine();
}

void WriteBanner(LoaderIo& io) {
  Screen& screen = io.Display;
  WriteLine(screen, std::string("  <<<<<<<<          ROMPUT Version ") + kVersionText + "                     >>>>>>>>");
  WriteLine(screen, "  <<<<<<<< ZQ4729 Internal/External EEPROM loader/verifier >>>>>>>>");
  screen.EndLine();
  WriteLine(screen, "==>  Before continuing, ensure ZQ4729 is in bootstrap mode,");
  WriteLine(screen, "     RESET is off, and COM1,2,3, or 4 is connected to the SCI");
  screen.EndLine();
}

// Opens the file as a test that it can be read, before anything is asked. The path stays in the
// state, where SendBootProgram opens it again.
bool BootProgramPresent(LoaderState& state) {
  state.BootProgramPath = FindBootProgram();
  if (state.BootProgramPath.empty()) return false;
  std::FILE* file = std::fopen(state.BootProgramPath.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

int EndOfInput(LoaderIo& io) {
  io.Display.EndLine();
  WriteLine(io.Display, "romput: end of input at a question; run stopped");
  io.Display.Flush();
  return kExitFailure;
}

/// Asks `prompt` on the prompt row until the answer is one of `accepted`.
bool AskUntilAccepted(LoaderState& state, LoaderIo& io, std::string_view prompt, std::string& answer,
                      std::initializer_list<std::string_view> accepted) {
  // The answer is tested before the first question: one that is already acceptable on entry is
  // kept and nothing is asked.
  while (!IsOneOf(answer, accepted)) {
    ClearPromptRow(state, io);
    if (!AskLine(io, prompt, answer)) return false;
  }
  return true;
}

/// The screen after the boot transfer: the prompt row and the three rows below it blank.
void CleanUpAfterBoot(LoaderState& state, LoaderIo& io) {
  ClearPromptRow(state, io);
  // Plain output has no rows to blank.
  if (!io.Display.IsTerminal()) return;
  std::string blanks = BlankLine();
  for (int row = 0; row < 4; ++row) io.Display.Write(blanks);
  io.Display.EndLine();
}

/// The file prompt, again after every name that does not open; then the transfer.
int AskForFileAndTransfer(LoaderState& state, LoaderIo& io) {
  TargetLink link(io.Port);
  // TargetWord must be set by now; RunLoader derives it from the option letter.
  std::string_view prompt = state.TargetWord == "Verify" ? kVerifyFilePrompt : kDownloadFilePrompt;
  for (;;) {
    ClearPromptRow(state, io);
    if (!AskFirstField(io, prompt, state.DownloadFileName)) return EndOfInput(io);
    // One link serves every attempt. A missing file or one without a data record leads back to the
    // prompt; the other outcomes end the loop.
    LinkOutcome outcome = OpenTargetLink(state, io, link, true);
    if (outcome == LinkOutcome::Ready) return TransferFile(state, io, link);
    if (outcome == LinkOutcome::Breakdown) return Breakdown(io, link);
    if (outcome == LinkOutcome::PortFailed) {
      io.Display.Flush();
      return kExitFailure;
    }
    if (outcome == LinkOutcome::NoDataRecord) {
      WriteLine(io.Display, "No S1 record in " + state.DownloadFileName + ", nothing sent" + std::string(kNotFoundTail));
      continue;
    }
    WriteLine(io.Display, "Can't find " + state.DownloadFileName + std::string(kNotFoundTail));
  }
}

// Always returns false, so that SendBootProgram can write its message and fail in one statement.
bool BootFailure(LoaderIo& io, const std::string& text) {
  WriteLine(io.Display, text);
  io.Display.Flush();
  return false;
}

}  // namespace

void ClearPromptRow(LoaderState& state, LoaderIo& io) {
  Screen& screen = io.Display;
  screen.MoveTo(state.PromptRow, 1);
  screen.ShowCursor();
  // Plain output has no rows to blank: each question simply comes on a line of its own.
  if (!screen.IsTerminal()) return;
  screen.Write(BlankLine());
  screen.EndLine();
  // The blanks have moved the cursor on, so it goes back to where the prompt is to start.
  screen.MoveTo(state.PromptRow, 1);
}

bool AskLine(LoaderIo& io, std::string_view prompt, std::string& answer) {
  io.Display.Write(prompt);
  std::string line;
  // At end of input the caller's answer is left as it was.
  if (io.Answers.ReadLine(io.Display.Out(), line) != LineStatus::Ok) return false;
  io.Display.Account(line);
  io.Display.EndLine();
  answer = line;
  return true;
}

bool AskFirstField(LoaderIo& io, std::string_view prompt, std::string& field) {
  std::string line;
  if (!AskLine(io, prompt, line)) return false;
  field = FirstField(line);
  return true;
}

std::string FirstField(std::string_view line) {
  size_t start = line.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return "";
  line.remove_prefix(start);
  if (line.front() == '"') {
    line.remove_prefix(1);
    // Without a closing quote, find gives npos and the whole rest of the line is the field.
    return std::string(line.substr(0, line.find('"')));
  }
  // Blanks before the comma stay in the field: "TEST.REC  " keeps both of its own. A line that
  // starts with a comma gives an empty field.
  return std::string(line.substr(0, line.find(',')));
}

BootEchoes TakeBootEchoes(SerialPort& port, Clock& clock, std::string_view sent, size_t& echoes,
                          int64_t quietMicros, int64_t limitMicros) {
  int64_t deadline = clock.NowMicros() + limitMicros;
  for (;;) {
    int64_t remaining = deadline - clock.NowMicros();
    // With a limit of 0 the deadline has passed at once, so it is not applied; the loop then ends
    // when nothing more is waiting.
    if (limitMicros > 0 && remaining <= 0) return BootEchoes::Matching;
    uint8_t echo = 0;
    // Waits for the quiet time or what is left of the limit, whichever is shorter. Once the
    // remaining time is negative the wait is 0, a mere look at what has arrived.
    IoStatus status = port.ReadChar(echo, std::clamp(remaining, int64_t{0}, quietMicros));
    if (status == IoStatus::TimedOut) return BootEchoes::Matching;
    if (status == IoStatus::Failed) return BootEchoes::HungUp;
    // The bootstrap loader's last echo starts the boot program, which sends nothing of its own.
    if (echoes >= kBootEchoCount) continue;
    // This comes after the count test, so a line error counts as a differing echo only among the
    // first 256.
    if (status != IoStatus::Ok || !IsBootEcho(sent, echoes, echo)) return BootEchoes::Differing;
    ++echoes;
  }
}

bool SendBootProgram(LoaderState& state, LoaderIo& io) {
  // ChannelAnswer must already be one of "1" to "4": "3" gives index 2, the third device.
  const std::string& device = state.Settings.ComDevice[state.ChannelAnswer[0] - '1'];
  std::FILE* file = std::fopen(state.BootProgramPath.c_str(), "rb");
  if (file == nullptr) return BootFailure(io, std::string("Can't find ") + kBootProgramFile);
  OpenResult opened = io.Port.Open(device, kBootBaud);
  if (!opened.Ok()) {
    std::fclose(file);
    return BootFailure(io, PortOpenErrorText(state.PortName, device, opened));
  }
  // The bytes the echoes answer: the $FF and the 256 after it.
  std::string sent;
  size_t echoes = 0;
  BootEchoes heard = BootEchoes::Matching;
  std::array<unsigned char, 256> chunk{};
  bool written = true;
  // The conditions stand before fread, so after a failed write or a wrong echo no further chunk is
  // read.
  for (size_t got; written && heard == BootEchoes::Matching && (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
    for (size_t i = 0; written && heard == BootEchoes::Matching && i < got; ++i) {
      written = io.Port.WriteChar(chunk[i]) == IoStatus::Ok;
      // The test is made before the push, so sent grows to 257 bytes: the first, which has no
      // echo, and the 256 that have one.
      if (sent.size() <= kBootEchoCount) sent.push_back(static_cast<char>(chunk[i]));
      // Echoes already back are looked at as the copy goes: a board that answers
      // otherwise gets no more of the boot program.
      heard = TakeBootEchoes(io.Port, io.Time, sent, echoes, 0, 0);
    }
  }
  // The error flag has to be read before fclose, after which the stream is gone.
  bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  // Drain is skipped when the echoes have already failed; there is no point in waiting for that
  // output.
  written = written && !readFailed && (heard != BootEchoes::Matching || io.Port.Drain() == IoStatus::Ok);
  // None of the echoes may be taken for a reply later; a line that fails meanwhile
  // has lost the boot program: better said now than after three more questions.
  if (written && heard == BootEchoes::Matching)
    heard = TakeBootEchoes(io.Port, io.Time, sent, echoes, kBootEchoQuietMicros, kBootEchoDrainLimitMicros);
  io.Port.Close();
  if (!written || heard != BootEchoes::Matching) {
    // What was heard on the line goes before file and write errors, since a wrong echo or a
    // hang-up can come together with a failed write.
    const char* reason = heard == BootEchoes::Differing ? kNotInBootstrapMode
                         : heard == BootEchoes::HungUp  ? "the line hung up"
                         : readFailed                   ? "the file cannot be read"
                                                        : "the device takes no data";
    return BootFailure(io, std::string("Can't send ") + kBootProgramFile + " to " + state.PortName + " (" + device +
                               "): " + reason);
  }
  return true;
}

int RunLoader(LoaderState& state, LoaderIo& io) {
  Screen& screen = io.Display;
  state.VerifyErrorCount = 0;
  screen.ClearScreen();
  WriteBanner(io);
  if (!BootProgramPresent(state)) {
    screen.EndLine();
    WriteLine(screen, std::string("Can't find ") + kBootProgramFile);
    WriteLine(screen, "Program aborted");
    screen.Flush();
    return kExitFailure;
  }
  // The row after the banner serves both the channel and the echo question; PromptRow moves on
  // after the echo answer.
  state.PromptRow = screen.Row();
  if (!AskUntilAccepted(state, io, kChannelPrompt, state.ChannelAnswer, {"1", "2", "3", "4"})) return EndOfInput(io);
  state.PortName = "COM" + state.ChannelAnswer;
  if (!SendBootProgram(state, io)) return kExitFailure;
  CleanUpAfterBoot(state, io);
  if (!AskUntilAccepted(state, io, kEchoPrompt, state.EchoAnswer, {"Y", "N"})) return EndOfInput(io);
  state.PromptRow = screen.Row();
  if (!AskUntilAccepted(state, io, kOptionPrompt, state.OptionLetter, {"X", "I", "V"})) return EndOfInput(io);
  state.TargetWord = "Verify";
  if (state.OptionLetter == "I") state.TargetWord = "Internal";
  if (state.OptionLetter == "X") state.TargetWord = "External";
  state.PromptRow = screen.Row();
  state.RetryCount = 0;
  return AskForFileAndTransfer(state, io);
}

}  // namespace zq
