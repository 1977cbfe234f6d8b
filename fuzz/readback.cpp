// Any bytes a board sends back to a read, in any grouping, with line errors
// among them: the reader of ZQREADER's records ends the read with every byte
// of the range or with its error, never with a byte that did not come whole,
// and what it writes is a file the download check takes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "loader/file_check.h"
#include "loader/read_back.h"
#include "tests/loader/fake_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the memory and the range: internal, or external across $B600-$B7FF.
  zq::Memory memory = data[0] & 1 ? zq::Memory::External : zq::Memory::Internal;
  uint16_t first = memory == zq::Memory::Internal ? 0xB7E0 : 0xB5F8;
  uint16_t last = static_cast<uint16_t>(memory == zq::Memory::Internal ? 0xB7FF : 0xB807);
  zq::testing::FakeClock clock;
  zq::testing::FakeDevice device(clock);
  size_t at = 1;
  // Each byte written takes one control byte: whether it is echoed, how many characters of
  // the input follow it on the line (0 to 62, or 63: the next byte gives the number), and
  // whether the first of them has a line error.
  device.OnWrite = [&](zq::testing::FakeDevice& fake, uint8_t byte) {
    if (at >= size) return zq::IoStatus::Ok;
    uint8_t control = data[at++];
    if (control & 0x80) fake.Incoming.emplace_back(zq::IoStatus::Ok, byte);
    zq::IoStatus status = control & 0x40 ? zq::IoStatus::LineError : zq::IoStatus::Ok;
    int count = control & 0x3F;
    if (count == 0x3F && at < size) count = data[at++];
    for (; count > 0 && at < size; --count, status = zq::IoStatus::Ok)
      fake.Incoming.emplace_back(status, data[at++]);
    return zq::IoStatus::Ok;
  };
  zq::SerialPort port(device, clock, true);
  if (!port.Open("fuzz", 9600).Ok()) return 0;
  zq::LoaderSettings settings;
  zq::ReadReceiver receiver(zq::SegmentsFor(memory, first, last));
  zq::ReadCounts counts;
  std::string error;
  size_t progress = 0;
  bool read = zq::ReadMemory(port, settings, memory, receiver, [&](size_t done) { progress = done; }, counts, error);
  if (progress > receiver.BytesTotal() || receiver.Bytes().size() != receiver.BytesDone()) std::abort();
  if (!read) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!receiver.Finished() || receiver.Bytes().size() != receiver.BytesTotal()) std::abort();
  std::string text = zq::ReadFileText(receiver.Segments(), receiver.Bytes(), false);
  zq::CheckedFile file;
  if (!zq::CheckDownloadText("READ.REC", text, memory, file, error) || file.DataBytes != receiver.BytesTotal())
    std::abort();
  return 0;
}
