#include "loader/session.h"

#include "loader/boot_program.h"
#include "loader/clock.h"
#include "loader/serial_port.h"
#include "loader/transfer.h"

namespace zq {
namespace {

constexpr int kBootBaud = 1200;
constexpr int kLinkBaud = 9600;
// Bytes written before each wait for the line: the boot phase's progress follows the line, not the buffer.
constexpr size_t kBootChunk = 16;
// The echoes come at 1200 baud, behind what is still in the buffers: room for all of them.
constexpr int64_t kBootEchoWaitMicros = 3 * 1000 * 1000;

/// One session's port and clock, and where it stands.
struct Board {
  explicit Board(const SessionJob& job)
      : Job(job), Port(Device, Time, job.Settings.IgnoreModemLines) {}
  const SessionJob& Job;
  SteadyClock Time;
  PosixSerialDevice Device;
  SerialPort Port;
  SessionResult Result;
  const CheckedFile* File = nullptr;  // the file sent: the job's, or this board's own copy
};

void StartPhase(Board& board, PortProgress& progress, const SessionEvents& events, Phase phase, size_t total) {
  progress.Done = 0;
  progress.Total = total;
  progress.PhaseStartMicros = board.Time.NowMicros();
  progress.Current = phase;
  if (events.PhaseStarted) events.PhaseStarted(phase, total);
}

bool Fail(Board& board, std::string text) {
  board.Result.Result = Outcome::Failed;
  board.Result.Error = std::move(text);
  board.Port.Close();
  return false;
}

// The lines of a session already start with its port's name (with the device a COMn
// stands for): the messages name the device.
std::string BootFailure(const Board& board, const char* reason) {
  return std::string("Can't send ") + board.Job.BootName + " to " + board.Job.Device + ": " + reason;
}

std::string OpenFailure(const Board& board, const OpenResult& opened) {
  return PortOpenErrorText(board.Job.Device, board.Job.Device, opened);
}

/// The bootstrap loader echoes each of the 256 bytes after $FF, and starts the boot program
/// once the last echo has gone out. Counting them, rather than waiting for a quiet line, does
/// not depend on how fast the far end passes them on, and finds a board not in bootstrap mode;
/// so does an echo that is not the byte sent (a boot program still running from an earlier
/// run answers too), which ends the boot phase at once.
/// The boot phase's progress is the count: it follows the chip, not the buffers on the way.
bool TakeBootEchoes(Board& board, PortProgress& progress, size_t& echoes, int64_t waitMicros) {
  const std::string& image = *board.Job.BootImage;
  while (echoes < image.size() - 1) {
    uint8_t echo = 0;
    IoStatus status = board.Port.ReadChar(echo, waitMicros);
    if (status == IoStatus::TimedOut) return waitMicros == 0;
    if (status == IoStatus::Failed) return Fail(board, BootFailure(board, "the line hung up"));
    if (!IsBootEcho(image, echoes, echo)) return Fail(board, BootFailure(board, kNotInBootstrapMode));
    progress.Done = 1 + ++echoes;
  }
  return true;
}

bool SendBoot(Board& board, PortProgress& progress, const SessionEvents& events) {
  const std::string& image = *board.Job.BootImage;
  // Opened first: a port that does not open is all there is to tell of it.
  OpenResult opened = board.Port.Open(board.Job.Device, kBootBaud);
  if (!opened.Ok()) return Fail(board, OpenFailure(board, opened));
  StartPhase(board, progress, events, Phase::Boot, image.size());
  size_t echoes = 0;
  for (size_t at = 0; at < image.size(); at += kBootChunk) {
    for (size_t i = at; i < image.size() && i < at + kBootChunk; ++i) {
      if (board.Port.WriteChar(static_cast<uint8_t>(image[i])) != IoStatus::Ok)
        return Fail(board, BootFailure(board, "the device takes no data"));
    }
    if (board.Port.Drain() != IoStatus::Ok) return Fail(board, BootFailure(board, "the device takes no data"));
    board.Result.BytesSent = std::min(image.size(), at + kBootChunk);
    if (!TakeBootEchoes(board, progress, echoes, 0)) return false;
  }
  if (!TakeBootEchoes(board, progress, echoes, board.Job.Settings.ReplyTimeoutMicros + kBootEchoWaitMicros)) {
    if (!board.Result.Error.empty()) return false;  // the line hung up
    return Fail(board, BootFailure(board, "no echo from the bootstrap loader (bootstrap mode? RESET off?)"));
  }
  board.Port.Close();
  return true;
}

const char* kBreakdown = "Communication breakdown: Download aborted";

/// Opens the link at 9600 baud and sends the handshake, opening it again after a line failure
/// under the same rule as the dialogue.
bool OpenLink(Board& board) {
  for (int retries = 0;; ++retries) {
    OpenResult opened = board.Port.Open(board.Job.Device, kLinkBaud);
    if (!opened.Ok()) return Fail(board, OpenFailure(board, opened));
    switch (SendHandshake(board.Port, board.Job.Settings, board.Job.Letter)) {
      case HandshakeResult::Ready: return true;
      case HandshakeResult::NoReply: return Fail(board, std::string(kBreakdown) + " (no reply to the handshake)");
      case HandshakeResult::Restart: break;
    }
    board.Port.Close();
    if (retries >= kRetryLimit) return Fail(board, std::string(kBreakdown) + " (the line fails at every handshake)");
  }
}

const char* BreakdownReason(IoStatus status) {
  switch (status) {
    case IoStatus::TimedOut: return " (no reply)";
    case IoStatus::DeviceTimeout: return " (CTS or DSR down, or the device takes no data)";
    case IoStatus::LineError: return " (a line error)";
    default: return " (the line hung up)";
  }
}

/// The file once over the open link; reports are counted when `verify`.
bool SendFile(Board& board, PortProgress& progress, const SessionEvents& events, Phase phase) {
  const CheckedFile& file = *board.File;
  bool verify = phase == Phase::Verify || board.Job.Letter == 'V';
  StartPhase(board, progress, events, phase, file.DataBytes);
  board.Result.ProgramBytes = 0;
  size_t record = 0;
  std::string echo;
  for (size_t i = 0; i < file.Characters.size(); ++i) {
    Exchange exchange = ExchangeCharacter(board.Port, board.Job.Settings, static_cast<uint8_t>(file.Characters[i]), verify);
    if (exchange.Status != IoStatus::Ok) return Fail(board, std::string(kBreakdown) + BreakdownReason(exchange.Status));
    if (exchange.Reported) ++board.Result.Differences;
    ++board.Result.BytesSent;
    size_t& done = board.Result.ProgramBytes;
    while (done < file.ByteEnds.size() && file.ByteEnds[done] <= i + 1) ++done;
    progress.Done = done;
    if (!board.Job.Echo || !events.Echoed) continue;
    echo += ShownCharacter(exchange.Reply);
    if (exchange.Reported) echo += ReportText(exchange.Report);
    if (record < file.RecordEnds.size() && i + 1 == file.RecordEnds[record]) {
      ++record;
      echo += '\n';
      events.Echoed(echo);
      echo.clear();
    }
  }
  return true;
}

/// A read: ZQREADER's requests and records on the line opened at 9600 baud.
bool ReadBack(Board& board, PortProgress& progress, const SessionEvents& events) {
  const ReadJob& job = *board.Job.Read;
  ReadReceiver receiver(job.Segments);
  StartPhase(board, progress, events, Phase::Read, receiver.BytesTotal());
  OpenResult opened = board.Port.Open(board.Job.Device, kLinkBaud);
  if (!opened.Ok()) return Fail(board, OpenFailure(board, opened));
  ReadCounts counts;
  std::string error;
  auto done = [&](size_t bytes) { progress.Done = bytes; };
  bool read = ReadMemory(board.Port, board.Job.Settings, job.Target, receiver, done, counts, error);
  board.Result.BytesSent += counts.Sent;
  board.Result.ProgramBytes = receiver.BytesDone();
  if (!read) return Fail(board, error);
  board.Result.ReadBytes = receiver.Bytes();
  return true;
}

bool Transfer(Board& board, PortProgress& progress, const SessionEvents& events) {
  if (!SendBoot(board, progress, events)) return false;
  if (board.Job.Read != nullptr) return ReadBack(board, progress, events);
  if (!OpenLink(board)) return false;
  if (events.Linked) {
    std::string error;
    board.File = events.Linked(error);
    if (board.File == nullptr) return Fail(board, error);
    board.Result.SentFile = board.File;
  }
  if (!SendFile(board, progress, events, board.Job.Letter == 'V' ? Phase::Verify : Phase::Program)) return false;
  if (!board.Job.VerifyAfter) return true;
  // The boot program waits for a handshake again after the end record: no reset, no reopening.
  if (SendHandshake(board.Port, board.Job.Settings, 'V') != HandshakeResult::Ready)
    return Fail(board, std::string(kBreakdown) + " (no reply to the verify handshake)");
  return SendFile(board, progress, events, Phase::Verify);
}

}  // namespace

SessionResult RunSession(const SessionJob& job, PortProgress& progress, const SessionEvents& events) {
  Board board(job);
  board.File = job.File;
  board.Result.SentFile = job.File;
  int64_t started = board.Time.NowMicros();
  if (Transfer(board, progress, events)) {
    bool verified = job.VerifyAfter || job.Letter == 'V';
    if (job.Read != nullptr) {
      board.Result.Result = Outcome::Read;
    } else if (board.Result.Differences > 0) {
      board.Result.Result = Outcome::Differences;
    } else if (job.Letter == 'V') {
      board.Result.Result = Outcome::Verified;
    } else {
      board.Result.Result = verified ? Outcome::ProgrammedAndVerified : Outcome::Programmed;
    }
  }
  board.Port.Close();
  board.Result.Micros = board.Time.NowMicros() - started;
  progress.Current = Phase::Done;
  return board.Result;
}

std::string OutcomeText(const SessionResult& result) {
  switch (result.Result) {
    case Outcome::Programmed: return "programmed";
    case Outcome::ProgrammedAndVerified: return "programmed and verified";
    case Outcome::Verified: return "verified";
    case Outcome::Read: return "read";
    case Outcome::Differences:
      return std::to_string(result.Differences) + (result.Differences == 1 ? " difference" : " differences");
    case Outcome::Failed: break;
  }
  return result.Error;
}

int OutcomeStatus(const SessionResult& result) {
  switch (result.Result) {
    case Outcome::Differences: return kExitVerifyDifferences;
    case Outcome::Failed: return kExitFailure;
    default: return kExitComplete;
  }
}

}  // namespace zq
