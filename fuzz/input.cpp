// Arbitrary input files: the first byte chooses BAUD and SCCR2's interrupt
// enables, the rest reaches an application's receiver at that rate, which
// echoes it from its SCI handler (or does not read it, to overrun).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/application_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  const uint8_t baud = data[0] & 0x37;
  const uint8_t sccr2 = static_cast<uint8_t>(0x0C | (data[0] & 0xF0));
  // LDS #$00FF; BAUD := baud; SCCR2 := sccr2; CLI; WAI; BRA back. The SCI's
  // handler: LDAA SCSR; LDAA SCDR (unless the second byte is odd); wait for
  // TDRE; STAA SCDR; RTI.
  const bool reads = !(size > 1 && (data[1] & 1));
  const uint8_t code[] = {0x8E, 0x00, 0xFF, 0x86, baud, 0xB7, 0x10, 0x2B, 0x86, sccr2, 0xB7, 0x10, 0x2D, 0x0E, 0x3E, 0x20, 0xFD};
  uint8_t handler[] = {0xB6, 0x10, 0x2E, 0xB6, 0x10, 0x2F, 0xB6, 0x10, 0x2E, 0x2A, 0xFB, 0xB7, 0x10, 0x2F, 0x3B};
  if (!reads) handler[3] = handler[4] = handler[5] = 0x01;  // NOPs
  auto& rom = sim->chip.external.bytes;
  std::copy(std::begin(code), std::end(code), rom.begin());
  std::copy(std::begin(handler), std::end(handler), rom.begin() + 0x100);
  rom[0x7FD6] = 0x81;
  rom[0x7FD7] = 0x00;
  rom[0x7FFE] = 0x80;
  rom[0x7FFF] = 0x00;
  zqsim::StartApplication(sim->chip, zqsim::StartMode::External);
  zqsim::Stimulus stimulus;
  stimulus.input.assign(data + 1, data + size);
  sim->stimulus = &stimulus;
  return zqfuzz::RunApplication(*sim, 100'000, 4'000'000, false);
}
