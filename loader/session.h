#pragma once
// One board driven from the command line: the boot program at 1200 baud, the
// handshake, the file, and with --verify a second handshake and the file
// again on the same open line. Sessions on several ports run side by side,
// each on its own thread with its own port, clock and time-outs; what they
// share is only their progress, read by the display.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loader/boot_program.h"
#include "loader/file_check.h"
#include "loader/loader_state.h"
#include "loader/read_back.h"

namespace zq {

enum class Phase { Waiting, Boot, Program, Verify, Read, Done };

/// What the display reads while a session runs (written by the session's thread only).
struct PortProgress {
  std::atomic<Phase> Current{Phase::Waiting};
  std::atomic<size_t> Done{0};
  std::atomic<size_t> Total{0};
  std::atomic<int64_t> PhaseStartMicros{0};
};

enum class Outcome { Programmed, ProgrammedAndVerified, Verified, Differences, Read, Failed };

struct SessionResult {
  Outcome Result = Outcome::Failed;
  uint32_t Differences = 0;
  /// The program's bytes done (programmed or compared) in the last phase reached.
  size_t ProgramBytes = 0;
  int64_t Micros = 0;
  std::string Error;  // the message when Failed
  size_t BytesSent = 0;  // every character sent to the board, the boot image's included
  /// A read: every byte, segment after segment; a write: the file sent (patched for this board).
  std::vector<uint8_t> ReadBytes;
  const CheckedFile* SentFile = nullptr;
};

/// A read instead of a write: the memory and the requests for ZQREADER.
struct ReadJob {
  Memory Target = Memory::Internal;
  std::vector<ReadSegment> Segments;
};

struct SessionJob {
  std::string Device;
  std::string PortName;
  const std::string* BootImage = nullptr;
  const CheckedFile* File = nullptr;
  const char* BootName = kBootProgramFile;  // as the messages name the boot image
  const ReadJob* Read = nullptr;            // set for a read
  uint8_t Letter = 'I';      // the operation of the first handshake
  bool VerifyAfter = false;  // --verify: a second handshake with "V"
  bool Echo = false;
  LoaderSettings Settings;
};

/// Called at the start of each phase, with its size in bytes (the boot image's, or the
/// program's: the data bytes, not the characters that carry them), and for --echo with every
/// reply (a line end at the end of each record); from the session's thread.
struct SessionEvents {
  std::function<void(Phase, size_t)> PhaseStarted;
  std::function<void(std::string_view)> Echoed;
  /// A write: called once the boot program has answered the handshake; gives the file to send
  /// to this board (its own serial number in it), or nullptr with the error that stops it.
  std::function<const CheckedFile*(std::string& error)> Linked;
};

/// Runs one board from the boot program to the last reply; never throws, never exits.
SessionResult RunSession(const SessionJob& job, PortProgress& progress, const SessionEvents& events);

/// The word of the result table: "programmed", "programmed and verified", "verified",
/// "N differences", or the error.
std::string OutcomeText(const SessionResult& result);

/// The exit status one session stands for.
int OutcomeStatus(const SessionResult& result);

}  // namespace zq
