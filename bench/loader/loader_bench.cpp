// How much romput costs during a transfer, against a target that answers at
// the pace of a real 9600-baud line: one character time for the character
// sent, one for its reply. Prints, for a plain download and for a verify run,
// romput's share of one core and the transfer time over what the line's pace
// alone imposes.
//
//   loader_bench [KiB]      (default: a 16 KiB S-record file)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/loader/run_romput.h"
#include "tests/loader/test_target.h"

namespace {

using zq::testing::RomputRun;
using zq::testing::ScratchFolder;
using zq::testing::TargetBehaviour;
using zq::testing::TargetRecord;
using zq::testing::TestTarget;

// 10 bits (start, 8 data, stop) at 9600 baud.
constexpr double kCharacterMicros = 1e6 * 10 / 9600;

char Hex(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

void PutByte(std::string& line, unsigned value) {
  line += Hex(value >> 4);
  line += Hex(value);
}

/// S1 records of 30 bytes from $8000 up to about `size` bytes of file, then S9.
std::string SRecordFile(size_t size) {
  std::string file;
  const std::string end = "S9030000FC\r\n";
  for (unsigned address = 0x8000; file.size() + 72 + end.size() <= size; address += 30) {
    std::string line = "S1";
    unsigned sum = 33 + (address >> 8) + (address & 0xFF);
    PutByte(line, 33);
    PutByte(line, address >> 8);
    PutByte(line, address & 0xFF);
    for (unsigned i = 0; i < 30; ++i) {
      unsigned value = (address + i * 7) & 0xFF;
      PutByte(line, value);
      sum += value;
    }
    PutByte(line, ~sum & 0xFF);
    file += line + "\r\n";
  }
  return file + end;
}

bool Measure(const char* name, const char* option, const std::string& file, double limit) {
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", zq::testing::FixtureBootImage());
  folder.Write("BENCH.REC", file);
  TargetBehaviour behaviour;
  behaviour.CharacterMicros = static_cast<int64_t>(kCharacterMicros + 0.5);
  TestTarget target(behaviour);
  RomputRun run = zq::testing::RunRomput(folder.Path(), std::string("1\nN\n") + option + "\nBENCH.REC\n",
                                         {"ROMPUT_COM1=" + target.DevicePath()}, 600);
  target.Stop();
  TargetRecord record = target.Record();
  if (run.ExitStatus != 0 || record.LinkArrivals.size() < 3) {
    std::printf("%s: romput failed (exit %d)\n%s", name, run.ExitStatus, run.Output.c_str());
    return false;
  }
  size_t characters = record.LinkArrivals.size() - 2;
  // From the first character of the file on the line to the last reply, plus
  // the line time of that first character itself.
  double transfer = static_cast<double>(record.LastAnswerMicros - record.LinkArrivals[2]) + kCharacterMicros;
  double pace = static_cast<double>(characters) * 2 * kCharacterMicros;
  double cpuShare = 100.0 * static_cast<double>(run.CpuMicros) / static_cast<double>(run.WallMicros);
  double ratio = transfer / pace;
  std::printf("%-8s %6zu characters  transfer %7.2f s  line pace %7.2f s  ratio %.3f (limit %.1f)  "
              "romput CPU %.2f s of %.2f s = %.2f%% of one core (limit 5%%)\n",
              name, characters, transfer / 1e6, pace / 1e6, ratio, limit, run.CpuMicros / 1e6, run.WallMicros / 1e6,
              cpuShare);
  return ratio <= limit && cpuShare < 5.0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  if (kib == 0) kib = 16;
  std::string file = SRecordFile(kib * 1024);
  std::printf("S-record file of %zu bytes, target paced at 9600 baud (%.1f us a character)\n", file.size(),
              kCharacterMicros);
  bool plain = Measure("download", "I", file, 1.1);
  bool verify = Measure("verify", "V", file, 2.1);
  std::printf("%s\n", plain && verify ? "within limits" : "OUTSIDE LIMITS");
  return plain && verify ? 0 : 1;
}
