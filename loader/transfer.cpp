/*
 * Opens the link to the target and sends it the user's file one character at a time, waiting for a
 * reply to each before the next goes out. OpenTargetLink has to succeed first: it leaves the file
 * and port open in TargetLink, with the handshake done. TransferFile then splits the file into
 * fields with ReadField, sends each field's characters through ExchangeCharacter, and closes the
 * link on success and failure alike. LoaderState carries the answers, the echo and verify
 * switches, and the retry and error counts across these steps.
 */
#include "loader/transfer.h"

#include <string>

#include "common/file_names.h"
#include "common/hex_text.h"
#include "common/whole_file.h"
#include "loader/file_check.h"

namespace zq {
namespace {

constexpr int kEndOfFileMark = 0x1A;
constexpr uint8_t kFirstHandshakeCharacter = 0x0D;
constexpr int kLinkBaud = 9600;
constexpr int64_t kProgressEveryMicros = 100 * 1000;

// Looks one character ahead by reading it and pushing it back. The C standard guarantees just one
// pushed-back character, so callers look no further ahead than that.
int Peek(std::FILE* file) {
  int c = std::getc(file);
  if (c != EOF) std::ungetc(c, file);
  return c;
}

bool EndsFile(int c) { return c == EOF || c == kEndOfFileMark; }

/// The rest of a line end whose first character (`first`) is already taken.
void ConsumeLineEnd(std::FILE* file, int first) {
  // A carriage return takes only the line feeds behind it. A line feed first takes one more
  // carriage return or line feed, then the line feeds after that, so "\n\r\r" leaves the second
  // carriage return to end an empty field.
  if (first == '\n') {
    int next = Peek(file);
    if (next == '\r' || next == '\n') std::getc(file);
  }
  while (Peek(file) == '\n') std::getc(file);
}

bool ReadQuotedField(std::FILE* file, Field& field) {
  std::getc(file);
  for (;;) {
    // Tested before reading, so a full field leaves the next character in the file. What remains
    // of a long quoted field, closing quote included, is then read as if a new field began there.
    if (field.Length == kFieldCapacity) return true;
    int c = std::getc(file);
    if (EndsFile(c)) return false;
    if (c == '"') break;
    field.Text[field.Length++] = static_cast<char>(c);
  }
  int next = Peek(file);
  while (next == ' ' || next == '\t') {
    std::getc(file);
    next = Peek(file);
  }
  // Anything but a comma or a line end here starts the next field.
  if (next == ',') {
    std::getc(file);
  } else if (next == '\r' || next == '\n') {
    ConsumeLineEnd(file, std::getc(file));
  }
  return true;
}

bool ReadPlainField(std::FILE* file, Field& field) {
  for (;;) {
    if (field.Length == kFieldCapacity) return true;
    int c = Peek(file);
    if (EndsFile(c)) return false;
    std::getc(file);
    if (c == ',') return true;
    if (c == '\r' || c == '\n') {
      ConsumeLineEnd(file, c);
      return true;
    }
    field.Text[field.Length++] = static_cast<char>(c);
  }
}

/// One row that tells how far a long transfer without echo has come.
class ProgressLine {
 public:
  ProgressLine(LoaderIo& io, std::FILE* file, bool wanted) : io_(io), active_(wanted) {
    if (active_) CountTotals(file);
  }

  void FieldSent(size_t length) {
    ++records_;
    characters_ += length;
    if (!active_) return;
    int64_t now = io_.Time.NowMicros();
    // Redraws at most once every 100 ms, except that the last record is drawn whatever the time,
    // so the full totals are shown.
    if (records_ != totalRecords_ && now - lastDrawn_ < kProgressEveryMicros) return;
    lastDrawn_ = now;
    Console& out = io_.Display.Out();
    out.Write("\rSent " + std::to_string(records_) + " of " + std::to_string(totalRecords_) + " records, " +
              std::to_string(characters_) + " of " + std::to_string(totalCharacters_) + " characters");
    out.ClearToEndOfLine();
    out.Flush();
  }

  /// Takes the row away again; it is not drawn after this.
  void Clear() {
    if (!active_) return;
    active_ = false;
    Console& out = io_.Display.Out();
    out.Write("\r");
    out.ClearToEndOfLine();
  }

 private:
  // Runs the file through the same ReadField that SendFile uses, so the totals match what will be
  // sent; a field cut short by the end of the file is left out. Without the rewind SendFile would
  // find the file already at its end.
  void CountTotals(std::FILE* file) {
    Field field;
    while (!AtFileEnd(file) && ReadField(file, field)) {
      ++totalRecords_;
      totalCharacters_ += field.Length;
      field.Length = 0;
    }
    std::rewind(file);
  }

  LoaderIo& io_;
  bool active_;
  int64_t lastDrawn_ = 0;
  // Characters, not the program's bytes: the dialogue sends the file as it is.
  size_t records_ = 0, characters_ = 0, totalRecords_ = 0, totalCharacters_ = 0;
};

/// One character out, its reply back, then in verify mode the look-out for a report.
bool SendCharacter(LoaderState& state, LoaderIo& io, uint8_t character, ProgressLine& progress) {
  Exchange exchange = ExchangeCharacter(io.Port, state.Settings, character, state.VerifyOn);
  // False means that the write or a read failed, not that the reply differs: the reply is shown
  // when echo is on but is not compared with the character sent.
  if (exchange.Status != IoStatus::Ok) return false;
  if (state.EchoOn) {
    io.Display.Write(std::string(1, ShownCharacter(exchange.Reply)));
    if (io.Display.IsTerminal()) io.Display.Flush();
  }
  if (!exchange.Reported) return true;
  ++state.VerifyErrorCount;
  // Reports are written where they fall, so the progress row gives way to them.
  progress.Clear();
  io.Display.Write(ReportText(exchange.Report));
  return true;
}

bool SendFile(LoaderState& state, LoaderIo& io, TargetLink& link, ProgressLine& progress) {
  Field field;
  while (!AtFileEnd(link.File)) {
    field.Length = 0;
    // A field cut off by the end of the file fails the whole transfer, and none of its characters
    // go out. Separating commas, enclosing quotes and line ends are consumed by ReadField and so
    // are not sent.
    if (!ReadField(link.File, field)) return false;
    for (char c : field.View()) {
      if (!SendCharacter(state, io, static_cast<uint8_t>(c), progress)) return false;
    }
    if (state.EchoOn) io.Display.EndLine();
    progress.FieldSent(field.Length);
  }
  return true;
}

enum class LinkStep { Ready, FileMissing, NoDataRecord, PortFailed, NoReply, Restart };

/// Writes one handshake character and takes its reply.
HandshakeResult HandshakeCharacter(SerialPort& port, const LoaderSettings& settings, uint8_t character) {
  // A write that times out leads to a restart, unlike a reply that times out, which gives NoReply
  // and is not retried.
  if (port.WriteChar(character) != IoStatus::Ok) return HandshakeResult::Restart;
  uint8_t reply = 0;
  IoStatus status = port.ReadChar(reply, settings.ReplyTimeoutMicros);
  if (status == IoStatus::TimedOut) return HandshakeResult::NoReply;
  return status == IoStatus::Ok ? HandshakeResult::Ready : HandshakeResult::Restart;
}

LinkStep TryOpenTargetLink(LoaderState& state, LoaderIo& io, TargetLink& link, bool firstEntry) {
  link.Close();
  std::string path = InputPathFor(state.DownloadFileName);
  std::string ignored;
  link.File = OpenRegularFile(path, ignored, SIZE_MAX);
  if (link.File == nullptr) return firstEntry ? LinkStep::FileMissing : LinkStep::Restart;
  // Checked on the file opened, before the port is: a listing or a source is not sent at all.
  if (firstEntry && !BootProgramFindsDataRecord(link.File)) return LinkStep::NoDataRecord;
  // ChannelAnswer must start with a digit from '1' up by now: "1" picks ComDevice[0] and "4" picks
  // ComDevice[3].
  const std::string& device = state.Settings.ComDevice[state.ChannelAnswer[0] - '1'];
  OpenResult opened = link.Port.Open(device, kLinkBaud);
  if (!opened.Ok()) {
    io.Display.Write(PortOpenErrorText(state.PortName, device, opened));
    io.Display.EndLine();
    return LinkStep::PortFailed;
  }
  switch (SendHandshake(link.Port, state.Settings, static_cast<uint8_t>(state.OptionLetter[0]))) {
    case HandshakeResult::Ready: return LinkStep::Ready;
    case HandshakeResult::NoReply: return LinkStep::NoReply;
    case HandshakeResult::Restart: break;
  }
  return LinkStep::Restart;
}

}  // namespace

std::string ReportText(uint8_t report) {
  std::string text = ":";
  if (report >= 0x10) text += HexDigit(report >> 4);
  text += HexDigit(report);
  return text;
}

Exchange ExchangeCharacter(SerialPort& port, const LoaderSettings& settings, uint8_t character, bool verify) {
  Exchange exchange;
  exchange.Status = port.WriteChar(character);
  if (exchange.Status != IoStatus::Ok) return exchange;
  exchange.Status = port.ReadChar(exchange.Reply, settings.ReplyTimeoutMicros);
  if (exchange.Status != IoStatus::Ok || !verify) return exchange;
  // A report is caught only when it follows its reply directly.
  IoStatus status = port.ReadChar(exchange.Report, settings.ReportWaitMicros);
  exchange.Reported = status == IoStatus::Ok;
  // A timeout here just means that no report came, so Status stays Ok. Any other failure makes the
  // exchange fail, although the reply itself arrived.
  if (status != IoStatus::TimedOut && status != IoStatus::Ok) exchange.Status = status;
  return exchange;
}

HandshakeResult SendHandshake(SerialPort& port, const LoaderSettings& settings, uint8_t letter) {
  HandshakeResult result = HandshakeCharacter(port, settings, kFirstHandshakeCharacter);
  if (result != HandshakeResult::Ready) return result;
  return HandshakeCharacter(port, settings, letter);
}

bool AtFileEnd(std::FILE* file) { return EndsFile(Peek(file)); }

bool ReadField(std::FILE* file, Field& field) {
  field.Length = 0;
  // Blanks before a field are skipped; tabs are not.
  while (Peek(file) == ' ') std::getc(file);
  int first = Peek(file);
  if (EndsFile(first)) return false;
  return first == '"' ? ReadQuotedField(file, field) : ReadPlainField(file, field);
}

// The destructor calls this as well as the transfer functions, so the null check and the reset
// keep the file from being closed twice.
void TargetLink::Close() {
  if (File != nullptr) std::fclose(File);
  File = nullptr;
  Port.Close();
}

LinkOutcome OpenTargetLink(LoaderState& state, LoaderIo& io, TargetLink& link, bool firstEntry) {
  for (;;) {
    switch (TryOpenTargetLink(state, io, link, firstEntry)) {
      case LinkStep::Ready: return LinkOutcome::Ready;
      case LinkStep::FileMissing: return LinkOutcome::FileMissing;
      case LinkStep::NoDataRecord: return LinkOutcome::NoDataRecord;
      case LinkStep::PortFailed: return LinkOutcome::PortFailed;
      case LinkStep::NoReply: return LinkOutcome::Breakdown;
      case LinkStep::Restart: break;
    }
    // The count is tested before it is raised: starting from 0, 1001 restarts are allowed, making
    // 1002 attempts. It stays in LoaderState and is not set back on success, so a later call has
    // fewer left.
    if (state.RetryCount > kRetryLimit) return LinkOutcome::Breakdown;
    ++state.RetryCount;
    firstEntry = false;
  }
}

int TransferFile(LoaderState& state, LoaderIo& io, TargetLink& link) {
  Screen& screen = io.Display;
  screen.Write("Starting download of <" + state.DownloadFileName + "> to: " + state.TargetWord + " Eeprom");
  screen.EndLine();
  state.EchoOn = state.EchoAnswer == "Y";
  state.VerifyOn = state.OptionLetter == "V";
  // Has to be built before SendFile starts, since its constructor may read the file through and
  // rewind it. With echo on, or away from a terminal, no row is drawn and the file is not counted
  // first.
  ProgressLine progress(io, link.File, screen.IsTerminal() && !state.EchoOn);
  bool sent = SendFile(state, io, link, progress);
  progress.Clear();
  if (!sent) return Breakdown(io, link);
  screen.EndLine();
  screen.Write("Download Complete");
  screen.EndLine();
  if (state.VerifyOn) {
    screen.Write(std::string(" ").append(std::to_string(state.VerifyErrorCount)).append(" "));
    screen.Write(" error(s) found");
    screen.EndLine();
  }
  link.Close();
  screen.Flush();
  return state.VerifyOn && state.VerifyErrorCount > 0 ? kExitVerifyDifferences : kExitComplete;
}

int Breakdown(LoaderIo& io, TargetLink& link) {
  io.Display.EndLine();
  io.Display.Write("Communication breakdown: Download aborted");
  io.Display.EndLine();
  link.Close();
  io.Display.Flush();
  return kExitFailure;
}

char ShownCharacter(uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' ? static_cast<char>(byte) : '.';
}

}  // namespace zq
