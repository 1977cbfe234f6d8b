// Any bytes arriving on the line, in any grouping, with line errors and
// failed writes among them: the boot stage's comparison of the echoes, the
// handshake, its restarts and the transfer in verify mode with echo always
// come to an end with one of their outcomes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "loader/dialogue.h"
#include "loader/transfer.h"
#include "tests/loader/fake_port.h"

namespace {

class NoAnswers : public zq::LineInput {
 public:
  zq::LineStatus ReadLine(zq::Console&, std::string&) override { return zq::LineStatus::EndOfInput; }
};

/// A file made once per fuzzing process and removed at its end.
struct ScratchFile {
  explicit ScratchFile(const std::string& bytes) {
    char name[] = "/tmp/fuzz-loaderline-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) {
      ssize_t written = ::write(fd, bytes.data(), bytes.size());
      (void)written;
      ::close(fd);
    }
    Path = name;
  }
  ~ScratchFile() { ::unlink(Path.c_str()); }
  std::string Path;
};

/// The boot image: $FF, then every byte value once.
std::string BootImage() {
  std::string image(1, '\xFF');
  for (int i = 0; i < 256; ++i) image.push_back(static_cast<char>(i));
  return image;
}

zq::IoStatus StatusFor(uint8_t control) {
  switch ((control >> 2) & 7) {
    case 5: return zq::IoStatus::LineError;
    case 6: return zq::IoStatus::Failed;
    default: return zq::IoStatus::Ok;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zq::testing::FakeClock clock;
  zq::testing::FakeDevice device(clock);
  size_t at = 0;
  // Each byte written takes one control byte: how many characters come back
  // (0 to 3), how the first of them reads, whether the write itself fails and
  // whether CTS is up; the characters themselves follow it in the input.
  bool ctsUp = true;
  device.OnModemLines = [&](zq::testing::FakeDevice&) { return zq::ModemLines{true, ctsUp, true}; };
  device.OnWrite = [&](zq::testing::FakeDevice& fake, uint8_t) {
    if (at >= size) return zq::IoStatus::Ok;
    uint8_t control = data[at++];
    ctsUp = (control & 0x40) == 0;
    if (control == 0xFF) return zq::IoStatus::Failed;
    for (int count = control & 3; count > 0 && at < size; --count) {
      fake.Incoming.emplace_back(count == (control & 3) ? StatusFor(control) : zq::IoStatus::Ok, data[at++]);
    }
    return zq::IoStatus::Ok;
  };
  zq::SerialPort port(device, clock, false);
  std::string shown;
  zq::Console console(&shown, false);
  zq::Screen screen(console);
  NoAnswers answers;
  zq::LoaderIo io{screen, answers, port, clock};
  zq::LoaderState state;
  state.ChannelAnswer = "1";
  state.PortName = "COM1";
  state.OptionLetter = "V";
  state.TargetWord = "Verify";
  state.EchoAnswer = "Y";
  static const ScratchFile file("S1050000AABB95\r\n\"Q,R\",X\r\nS9030000FC\r\n");
  static const ScratchFile boot(BootImage());
  state.DownloadFileName = file.Path;
  state.BootProgramPath = boot.Path;
  // A line that answers the boot image otherwise than with its echoes goes no further.
  if (!zq::SendBootProgram(state, io)) return 0;
  zq::TargetLink link(port);
  switch (zq::OpenTargetLink(state, io, link, true)) {
    case zq::LinkOutcome::Ready: zq::TransferFile(state, io, link); break;
    case zq::LinkOutcome::Breakdown: zq::Breakdown(io, link); break;
    case zq::LinkOutcome::FileMissing:
    case zq::LinkOutcome::NoDataRecord:
    case zq::LinkOutcome::PortFailed: break;
  }
  if (state.RetryCount > zq::kRetryLimit + 1) std::abort();
  for (char c : shown) {
    // Nothing from the line reaches the screen as a control character.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') std::abort();
  }
  return 0;
}
