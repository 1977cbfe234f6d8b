// Arbitrary boot images on the simulated chip: the first 256 bytes go into
// RAM as the bootstrap ROM would leave them, the rest arrive on the line at
// 9600 baud. Every run must halt, wait or reach its step bound, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulator/bootstrap.h"
#include "simulator/sci.h"
#include "simulator/simulator.h"

namespace {

class DiscardLine : public zqsim::Line {
 public:
  uint32_t Speed() override { return 9600; }
  size_t Receive(uint8_t*, size_t) override { return 0; }
  void Send(uint8_t) override {}
  bool FarEndOpen() override { return false; }
  zqsim::WaitResult Wait(int) override { return zqsim::WaitResult::NoLine; }
};

constexpr uint64_t kSteps = 200'000;
constexpr uint64_t kTracedSteps = 2'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* devNull = std::fopen("/dev/null", "w");
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  std::vector<uint8_t> image = {zqsim::kBootStart};
  const size_t ram = size < zqsim::kBootImageData ? size : zqsim::kBootImageData;
  image.insert(image.end(), data, data + ram);
  std::string message;
  if (!zqsim::LoadBootImage(sim->chip, image, message)) return 0;
  for (size_t i = ram; i < size; ++i) zqsim::QueueLineCharacter(sim->chip, data[i], 9600);
  DiscardLine line;
  sim->line = &line;
  // Some runs are traced, so that the disassembler sees every opcode too.
  const bool traced = size > 0 && (data[0] & 1);
  sim->trace = traced ? devNull : nullptr;
  sim->stepLimit = traced ? kTracedSteps : kSteps;
  const zqsim::RunEnd end = zqsim::Run(*sim);
  const std::string report = zqsim::EndReport(*sim, end, message);
  return report.empty() ? 1 : 0;
}
