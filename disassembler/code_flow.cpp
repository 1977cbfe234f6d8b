#include "disassembler/code_flow.h"

#include "common/memory_map.h"
#include "disassembler/decoder.h"

namespace zqdis {
namespace {

constexpr uint16_t kBootStart = 0x0000;
constexpr uint16_t kInternalStart = zq::kInternalEepromBase;
constexpr uint8_t kErased = 0xFF;

void MarkVectors(const Image& image, Analysis& analysis) {
  for (uint32_t v = kFirstVector; v < kMemorySize; v += 2) {
    if (!image.HasAll(v, 2)) continue;
    analysis.role[v] = Role::Vector;
    analysis.role[v + 1] = Role::VectorLow;
    analysis.referenced[static_cast<uint16_t>(image.bytes[v] << 8 | image.bytes[v + 1])] = true;
  }
}

// The instruction fits when all its bytes are there and no other instruction
// or vector has claimed any of them.
bool Fits(const Image& image, const Analysis& analysis, uint16_t address, int length) {
  if (!image.HasAll(address, static_cast<uint32_t>(length))) return false;
  for (int i = 0; i < length; ++i)
    if (analysis.role[address + i] != Role::Data) return false;
  return true;
}

bool AddressesMemory(Mode mode) { return mode == Mode::Dir || mode == Mode::Ext || mode == Mode::DirBit || mode == Mode::DirBitBranch; }

// Follows one path until it ends; the other ways out go on the work list.
void FollowPath(const Image& image, uint16_t address, Analysis& analysis, std::vector<uint16_t>& work) {
  for (;;) {
    if (analysis.role[address] == Role::Code) return;  // met code already followed
    const Instruction i = DecodeImage(image, address);
    if (!i.Legal() || !Fits(image, analysis, address, i.length)) return;
    analysis.role[address] = Role::Code;
    for (int b = 1; b < i.length; ++b) analysis.role[address + b] = Role::Operand;
    const Mode mode = i.info->mode;
    const Flow flow = FlowOf(i);
    const bool branches =
        mode == Mode::Rel || mode == Mode::DirBitBranch || mode == Mode::IdxBitBranch || mode == Mode::IdyBitBranch;
    const bool jumps = (flow == Flow::Jump || flow == Flow::Call) && (mode == Mode::Ext || mode == Mode::Dir);
    if (AddressesMemory(mode) && !jumps && image.Has(i.operand)) analysis.referenced[i.operand] = true;
    if (branches || jumps) {
      const uint16_t target = branches ? i.target : i.operand;
      analysis.referenced[target] = true;
      // BRN never goes there: its target gets a name, not a path.
      if (flow != Flow::Next) work.push_back(target);
    }
    if (flow == Flow::Jump || flow == Flow::IndirectJump || flow == Flow::Return || flow == Flow::Stop) return;
    const uint32_t next = uint32_t{address} + i.length;
    if (next >= kMemorySize) return;
    address = static_cast<uint16_t>(next);
  }
}

}  // namespace

Instruction DecodeImage(const Image& image, uint16_t address) {
  uint8_t bytes[kLongestInstruction] = {};
  for (int i = 0; i < kLongestInstruction && uint32_t{address} + i < kMemorySize; ++i) bytes[i] = image.bytes[address + i];
  return Decode(address, bytes);
}

std::vector<uint16_t> EntryPoints(const Image& image, const std::vector<uint16_t>& extra) {
  std::vector<uint16_t> entries;
  if (image.start) entries.push_back(*image.start);
  if (image.format == Format::Boo) entries.push_back(kBootStart);
  // The bootstrap ROM starts a program kept in the internal EEPROM at its first byte.
  if (image.place == RawPlace::Internal && image.Has(kInternalStart) && image.bytes[kInternalStart] != kErased)
    entries.push_back(kInternalStart);
  for (uint32_t v = kFirstVector; v < kMemorySize; v += 2)
    if (image.HasAll(v, 2)) entries.push_back(static_cast<uint16_t>(image.bytes[v] << 8 | image.bytes[v + 1]));
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

void Analyse(const Image& image, const std::vector<uint16_t>& entries, Analysis& analysis) {
  MarkVectors(image, analysis);
  analysis.entries = entries;
  for (uint16_t entry : entries) analysis.referenced[entry] = image.Has(entry) || analysis.referenced[entry];
  // The entry points first, then what their paths reach, and so on: a
  // target that would decode from the middle of an instruction is taken
  // after the paths that reach that instruction from its start.
  std::vector<uint16_t> generation = entries;
  while (!generation.empty()) {
    std::vector<uint16_t> next;
    for (uint16_t address : generation) FollowPath(image, address, analysis, next);
    generation.swap(next);
  }
}

}  // namespace zqdis
