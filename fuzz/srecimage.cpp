// Any text as an S-record memory image: refused at a line of its own or read,
// and never a byte written outside the memory it is read onto.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "simulator/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The internal EEPROM between two guards that must stay as they are.
  std::array<uint8_t, 16 + 512 + 16> memory;
  memory.fill(0xA5);
  std::string error;
  const bool read = zqsim::ReadSRecordImage(text, "F", 0xB600, std::span<uint8_t>(memory).subspan(16, 512), error);
  if (!read && error.rfind("F:", 0) != 0) __builtin_trap();
  for (size_t k = 0; k < 16; ++k)
    if (memory[k] != 0xA5 || memory[16 + 512 + k] != 0xA5) __builtin_trap();
  return 0;
}
