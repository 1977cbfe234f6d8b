#pragma once
// Which bytes of an image are code: followed from the entry points through
// branches, jumps and calls. An indirect jump, a return, TEST, an illegal
// opcode or an instruction that would run past its bytes ends a path.
#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "disassembler/decoder.h"
#include "disassembler/image.h"

namespace zqdis {

enum class Role : uint8_t {
  Data,         // FCB (or FILL) rows
  Code,         // the first byte of an instruction
  Operand,      // a later byte of an instruction
  Vector,       // the high byte of an interrupt or reset vector
  VectorLow,    // its low byte
};

struct Analysis {
  std::array<Role, kMemorySize> role{};
  /// Addresses that the code or a vector refers to: branch, jump and call
  /// targets, data that code addresses directly, vector values.
  std::bitset<kMemorySize> referenced;
  std::vector<uint16_t> entries;  // in the order they were found
};

/// The vectors of $FFD6-$FFFF present in the image, reset vector included.
constexpr uint16_t kFirstVector = 0xFFD6;

/// The entry points of `image`: the S9 start, $0000 for a boot image, $B600
/// for a programmed internal EEPROM, every vector present, then `extra`.
std::vector<uint16_t> EntryPoints(const Image& image, const std::vector<uint16_t>& extra);

/// Marks vectors, then follows the code from `entries`.
void Analyse(const Image& image, const std::vector<uint16_t>& entries, Analysis& analysis);

/// The instruction at `address` decoded from the image's bytes.
Instruction DecodeImage(const Image& image, uint16_t address);

}  // namespace zqdis
