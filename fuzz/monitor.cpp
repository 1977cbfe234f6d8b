// Arbitrary monitor commands on a chip running arbitrary code: the first 64
// bytes are the program in RAM, the rest the lines of a commands file. Each
// command runs a bounded number of instructions. No crash, no overrun.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chip/bootstrap.h"
#include "simulator/monitor.h"
#include "simulator/simulator.h"

namespace {

constexpr size_t kProgramBytes = 64;
constexpr uint64_t kCommandSteps = 50'000;

const std::string& CommandsFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/zqsim-monitor-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* devNull = std::fopen("/dev/null", "w");
  const size_t program = size < kProgramBytes ? size : kProgramBytes;
  std::string commands(reinterpret_cast<const char*>(data + program), size - program);
  // Names of files stay out of it: "symbols" would read whatever is named.
  if (commands.find("sym") != std::string::npos) return 0;
  if (std::FILE* f = std::fopen(CommandsFile().c_str(), "wb")) {
    std::fwrite(commands.data(), 1, commands.size(), f);
    std::fclose(f);
  }
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  std::vector<uint8_t> image = {zqsim::kBootStart};
  image.insert(image.end(), data, data + program);
  std::string message;
  if (!zqsim::LoadBootImage(sim->chip, image, message)) return 0;
  zqsim::NoLine line(devNull);
  sim->line = &line;
  zqsim::MonitorOptions options;
  options.commands = CommandsFile();
  options.commandLimit = kCommandSteps;
  std::string error;
  zqsim::RunMonitor(*sim, options, devNull, error);
  zqsim::FinishRun(*sim);
  return 0;
}
