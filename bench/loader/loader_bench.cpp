// How much romput costs during a transfer, against a target that answers at
// the pace of a real 9600-baud line: one character time for the character
// sent, one for its reply. Prints, for a plain download and for a verify run,
// romput's share of one core and the transfer time over what the line's pace
// alone imposes.
//
// With --boards, romput programs and verifies 1, 4 and 16 zqsim boards at once
// (each --realtime, so the line and the EEPROM take their real time): the wall
// time of each run against the one of a single board, and romput's CPU time
// per board against the transfer time.
//
// With --read, romput reads 2 KiB of the external EEPROM back from 1, 4 and 16
// such boards: one board's time against the line time of the S-record text read
// plus the boot stage, many boards against one, and romput's CPU time.
//
//   loader_bench [KiB]            (default: a 16 KiB S-record file)
//   loader_bench --boards [KiB]   (default: a 2 KiB S-record file)
//   loader_bench --read [KiB]     (default: 2 KiB read back)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/loader/run_romput.h"
#include "tests/loader/test_target.h"
#include "tests/loader/zqsim_board.h"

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

struct BoardsRun {
  double WallSeconds = 0;
  double CpuSecondsPerBoard = 0;
  bool Ok = false;
};

BoardsRun MeasureBoards(size_t boards, const std::string& file) {
  ScratchFolder folder;
  folder.Write("BENCH.REC", file);
  std::vector<std::unique_ptr<zq::testing::ZqsimBoard>> chips;
  std::vector<std::string> arguments = {"-q", "-m", "external", "--verify"};
  for (size_t i = 0; i < boards; ++i) {
    chips.push_back(std::make_unique<zq::testing::ZqsimBoard>(folder.Path(), "board" + std::to_string(i), true));
    arguments.push_back("-p");
    arguments.push_back(chips.back()->Link());
  }
  arguments.push_back("BENCH.REC");
  RomputRun run = zq::testing::RunRomput(folder.Path(), "", {}, 1200, arguments);
  BoardsRun result;
  result.WallSeconds = run.WallMicros / 1e6;
  result.CpuSecondsPerBoard = run.CpuMicros / 1e6 / static_cast<double>(boards);
  result.Ok = run.ExitStatus == 0;
  if (result.Ok) return result;
  std::printf("%zu boards: romput failed (exit %d)\n%s", boards, run.ExitStatus, run.Output.c_str());
  for (auto& chip : chips) std::printf("%s:\n%s", chip->Link().c_str(), chip->Stop().c_str());
  return result;
}

int BenchBoards(size_t kib) {
  std::string file = SRecordFile(kib * 1024);
  std::printf("S-record file of %zu bytes, programmed into the external EEPROM and verified, "
              "zqsim --realtime boards\n", file.size());
  double single = 0;
  bool within = true;
  for (size_t boards : {1, 4, 16}) {
    BoardsRun run = MeasureBoards(boards, file);
    if (boards == 1) single = run.WallSeconds;
    double ratio = run.WallSeconds / single;
    double cpuShare = 100.0 * run.CpuSecondsPerBoard / run.WallSeconds;
    std::printf("%2zu boards  wall %7.2f s  %.3f x one board (limit 1.15)  romput CPU %.3f s a board = %.2f%% of "
                "the transfer time (limit 2%%)\n",
                boards, run.WallSeconds, ratio, run.CpuSecondsPerBoard, cpuShare);
    within = within && run.Ok && ratio <= 1.15 && cpuShare <= 2.0;
  }
  std::printf("%s\n", within ? "within limits" : "OUTSIDE LIMITS");
  return within ? 0 : 1;
}

/// 257 characters at 1200 baud: $FF and the boot program, each 10 bits.
constexpr double kBootStageSeconds = 257 * 10 / 1200.0;

struct ReadRun {
  double WallSeconds = 0;
  double CpuSeconds = 0;
  size_t FileSize = 0;  // the S-record text read, of the first board
  bool Ok = false;
};

ReadRun MeasureRead(size_t boards, size_t bytes) {
  ScratchFolder folder;
  std::vector<std::unique_ptr<zq::testing::ZqsimBoard>> chips;
  char range[32];
  std::snprintf(range, sizeof range, "8000-%04zX", 0x8000 + bytes - 1);
  std::vector<std::string> arguments = {"-q", "-m", "external", "--read", "--range", range, "-o", "BOARD-%n.REC"};
  for (size_t i = 0; i < boards; ++i) {
    chips.push_back(std::make_unique<zq::testing::ZqsimBoard>(folder.Path(), "board" + std::to_string(i), true));
    arguments.push_back("-p");
    arguments.push_back(chips.back()->Link());
  }
  RomputRun run = zq::testing::RunRomput(folder.Path(), "", {}, 1200, arguments);
  ReadRun result;
  result.WallSeconds = run.WallMicros / 1e6;
  result.CpuSeconds = run.CpuMicros / 1e6;
  result.Ok = run.ExitStatus == 0;
  std::FILE* file = std::fopen((folder.Path() + "/BOARD-1.REC").c_str(), "rb");
  if (file != nullptr) {
    std::fseek(file, 0, SEEK_END);
    result.FileSize = static_cast<size_t>(std::ftell(file));
    std::fclose(file);
  }
  if (!result.Ok) std::printf("%zu boards: romput failed (exit %d)\n%s", boards, run.ExitStatus, run.Output.c_str());
  return result;
}

/// Reading back: the wall time of one board against the line time of the S-record text read
/// (each character 10 bits at 9600 baud) and the boot stage; many boards against one.
int BenchRead(size_t kib) {
  std::printf("%zu KiB of the external EEPROM read back from zqsim --realtime boards\n", kib);
  double single = 0;
  bool within = true;
  for (size_t boards : {1, 4, 16}) {
    ReadRun run = MeasureRead(boards, kib * 1024);
    double cpuShare = 100.0 * run.CpuSeconds / static_cast<double>(boards) / run.WallSeconds;
    if (boards == 1) {
      single = run.WallSeconds;
      double text = static_cast<double>(run.FileSize) * kCharacterMicros / 1e6;
      double ratio = (run.WallSeconds - kBootStageSeconds) / text;
      std::printf(" 1 board   wall %6.2f s  S-record text %zu characters, %.2f s at 9600 baud, boot stage %.2f s: "
                  "read %.3f x the text (limit 1.1)  romput CPU %.3f s = %.2f%% (limit 2%%)\n",
                  run.WallSeconds, run.FileSize, text, kBootStageSeconds, ratio, run.CpuSeconds, cpuShare);
      within = within && run.Ok && ratio <= 1.1 && cpuShare <= 2.0;
      continue;
    }
    double ratio = run.WallSeconds / single;
    std::printf("%2zu boards  wall %6.2f s  %.3f x one board (limit 1.15)  romput CPU %.3f s a board = %.2f%% "
                "(limit 2%%)\n",
                boards, run.WallSeconds, ratio, run.CpuSeconds / static_cast<double>(boards), cpuShare);
    within = within && run.Ok && ratio <= 1.15 && cpuShare <= 2.0;
  }
  std::printf("%s\n", within ? "within limits" : "OUTSIDE LIMITS");
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--read") == 0) {
    size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
    return BenchRead(kib == 0 || kib > 31 ? 2 : kib);
  }
  if (argc > 1 && std::strcmp(argv[1], "--boards") == 0) {
    size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
    return BenchBoards(kib == 0 ? 2 : kib);
  }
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
