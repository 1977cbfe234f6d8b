// Arbitrary monitor commands on a chip running arbitrary code: the first 64
// bytes are the program in RAM, the rest the lines of a commands file, and
// after a NUL byte the text of a names file. Each command runs a bounded
// number of instructions. No crash, no overrun.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chip/bootstrap.h"
#include "simulator/debug_target.h"
#include "simulator/simulator.h"

namespace {

constexpr size_t kProgramBytes = 64;
constexpr uint64_t kCommandSteps = 50'000;

std::string ScratchFile() {
  char pattern[] = "/tmp/zqsim-monitor-fuzz-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd >= 0) ::close(fd);
  return std::string(pattern);
}

const std::string& CommandsFile() {
  static const std::string path = ScratchFile();
  return path;
}

const std::string& NamesFile() {
  static const std::string path = ScratchFile();
  return path;
}

void WriteFile(const std::string& path, std::string_view text) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// A "symbols" or "lines" command reads whatever it names: every one reads the
// input's own names file instead, so the loading of names and line tables is
// fuzzed too.
std::string NamesFromOwnFile(std::string_view commands) {
  std::string out;
  for (size_t at = 0; at < commands.size();) {
    const size_t end = std::min(commands.find('\n', at), commands.size());
    std::string_view line = commands.substr(at, end - at);
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line.substr(first).starts_with("sym"))
      out += "symbols " + NamesFile();
    else if (first != std::string_view::npos && line.substr(first).starts_with("lin"))
      out += "lines " + NamesFile();
    else
      out += line;
    out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* devNull = std::fopen("/dev/null", "w");
  const size_t program = size < kProgramBytes ? size : kProgramBytes;
  const std::string_view rest(reinterpret_cast<const char*>(data + program), size - program);
  const size_t split = std::min(rest.find('\0'), rest.size());
  WriteFile(CommandsFile(), NamesFromOwnFile(rest.substr(0, split)));
  WriteFile(NamesFile(), split < rest.size() ? rest.substr(split + 1) : std::string_view());
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  std::vector<uint8_t> image = {zqsim::kBootStart};
  image.insert(image.end(), data, data + program);
  std::string message;
  if (!zqsim::LoadBootImage(sim->chip, image, message)) return 0;
  zqsim::NoLine line(devNull);
  sim->line = &line;
  zqdbg::MonitorOptions options;
  options.commands = CommandsFile();
  options.commandLimit = kCommandSteps;
  std::string error;
  zqsim::RunMonitor(*sim, options, devNull, error);
  zqsim::FinishRun(*sim);
  return 0;
}
