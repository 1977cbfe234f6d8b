#pragma once
// The link to the boot program on the target and the transfer of the user's
// file: handshake with restarts, one character out and one reply back at a
// time, echo, verify reports, the closing lines.
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "loader/loader_io.h"
#include "loader/loader_state.h"

namespace zq {

/// Longest text field taken from the user's file.
constexpr size_t kFieldCapacity = 255;
/// A handshake failure restarts the link while RetryCount is not above this.
constexpr int kRetryLimit = 1000;
/// After the boot image: the line counts as quiet after this long without a character...
constexpr int64_t kBootEchoQuietMicros = 50 * 1000;
/// ...and is drained for at most this long after the last byte went out.
constexpr int64_t kBootEchoDrainLimitMicros = 3 * 1000 * 1000;

struct Field {
  std::array<char, kFieldCapacity> Text{};
  size_t Length = 0;
  std::string_view View() const { return std::string_view(Text.data(), Length); }
};

/// True when no byte is left in `file` or the next one is 0x1A.
bool AtFileEnd(std::FILE* file);

/// Reads the next field of `file`; false when the end of the file (or 0x1A, or a
/// read error) comes inside the field, before its comma or line end.
bool ReadField(std::FILE* file, Field& field);

/// The open user's file and the port, closed again by Close or at the end of the run.
struct TargetLink {
  explicit TargetLink(SerialPort& port) : Port(port) {}
  ~TargetLink() { Close(); }
  TargetLink(const TargetLink&) = delete;
  TargetLink& operator=(const TargetLink&) = delete;
  void Close();

  SerialPort& Port;
  std::FILE* File = nullptr;
};

enum class LinkOutcome { Ready, FileMissing, NoDataRecord, PortFailed, Breakdown };

/// Opens the user's file and the port at 9600 baud and sends the handshake, restarting
/// under the retry rule. FileMissing only on the first entry, and NoDataRecord, before
/// anything is sent, for a file in which the boot program finds no S1 record
/// (BootProgramFindsDataRecord); PortFailed has written its message.
LinkOutcome OpenTargetLink(LoaderState& state, LoaderIo& io, TargetLink& link, bool firstEntry);

/// From the start line to the closing lines; returns the exit status.
int TransferFile(LoaderState& state, LoaderIo& io, TargetLink& link);

/// Writes the breakdown message, closes the link; returns the exit status.
int Breakdown(LoaderIo& io, TargetLink& link);

/// One character out and its reply back, and in verify mode the look-out for a report.
struct Exchange {
  IoStatus Status = IoStatus::Ok;  // of the write or of the reply; a missing report is no failure
  uint8_t Reply = 0;
  bool Reported = false;
  uint8_t Report = 0;
};
Exchange ExchangeCharacter(SerialPort& port, const LoaderSettings& settings, uint8_t character, bool verify);

/// The handshake on an open port: carriage return, then `letter`, each reply taken
/// (neither examined nor shown). NoReply: a reply did not come in time; Restart: the
/// line failed, and the link is to be opened again.
enum class HandshakeResult { Ready, NoReply, Restart };
HandshakeResult SendHandshake(SerialPort& port, const LoaderSettings& settings, uint8_t letter);

/// How a verify report shows: ':' and the byte found in hexadecimal (":41", ":7").
std::string ReportText(uint8_t report);

/// How a character from the line is shown: the character when printable (or a tab), else '.'
/// (a stray control character must not drive the terminal).
char ShownCharacter(uint8_t byte);

}  // namespace zq
