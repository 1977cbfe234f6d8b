#include "chip/memory_map.h"

#include <string>

#include "chip/adc.h"
#include "chip/eeprom.h"
#include "chip/probe.h"
#include "chip/interrupts.h"
#include "chip/ports.h"
#include "chip/pulse_accumulator.h"
#include "chip/spi.h"
#include "chip/timer.h"
#include "chip/watchdog.h"
#include "chip/sci.h"

namespace zqsim {
namespace {

// A register as a read sees it, without side effects.
uint8_t PeekRegister(const Chip& chip, uint8_t offset) {
  if (offset == kConfig) return chip.config;
  if (IsPortRegister(offset)) return ReadPort(chip, offset);
  if (IsTimerRegister(offset)) return ReadTimer(chip, offset);
  if (offset == kPacnt) return PeekPacnt(chip);
  if (IsSpiRegister(offset)) return PeekSpi(chip, offset);
  if (IsAdcRegister(offset)) return PeekAdc(chip, offset);
  return chip.registers[offset];
}

bool InRegisters(uint16_t a) { return a >= kRegisterBase && a < kRegisterBase + kRegisterCount; }
bool InInternalEeprom(uint16_t a) {
  return a >= kInternalEepromBase && a < kInternalEepromBase + kInternalEepromSize;
}
bool InBootRom(const Chip& chip, uint16_t a) {
  return a >= kBootRomBase && a < kBootRomBase + kBootRomSize && (chip.registers[kHprio] & kRboot);
}
bool InExternalEeprom(uint16_t a) { return a >= kExternalEepromBase; }

// An interrupt that the program has enabled and not masked will come: a
// program polling SCSR meanwhile is not only waiting for the line.
bool InterruptCanCome(const Chip& chip) {
  return chip.application && !(chip.cpu.ccr & kFlagI) && CanWake(chip, false);
}

// A program that reads SCSR again and again with nothing on the way and no
// other change (same instruction, same registers, no store in between) can
// only be waiting for the line: the caller then sleeps on the line instead.
void NoteStatusPoll(Chip& chip) {
  const bool quiet = !(chip.registers[kScsr] & kRdrf) && SciIdle(chip) && !ExternalBusy(chip) &&
                     !(chip.registers[kPprog] & kEepgm) && !InterruptCanCome(chip);
  if (!quiet) {
    chip.lastPoll.valid = false;
    return;
  }
  const WaitSnapshot now{true, chip.cpu, chip.instructionPc, chip.stores};
  if (now == chip.lastPoll) {
    chip.waitingForLine = true;
    chip.stopRequested = true;
  }
  chip.lastPoll = now;
}

uint8_t ReadRegister(Chip& chip, uint8_t offset) {
  switch (offset) {
    case kScsr: NoteStatusPoll(chip); return ReadScsr(chip);
    case kScdr: {
      const uint8_t value = ReadScdr(chip);
      UpdateInterrupts(chip);
      return value;
    }
    case kSpsr:
    case kSpdr: return ReadSpi(chip, offset);
    default: return PeekRegister(chip, offset);
  }
}

void WriteHprio(Chip& chip, uint8_t value) {
  // MDA selects the expanded bus, RBOOT keeps the bootstrap ROM on the map;
  // the promoted source (PSEL) changes only while I is set.
  const uint8_t old = chip.registers[kHprio];
  if (((old ^ value) & kPsel) && !(chip.cpu.ccr & kFlagI)) {
    ReportFault(chip, "HPRIO's PSEL written while I is clear: kept");
    value = static_cast<uint8_t>((value & ~kPsel) | (old & kPsel));
  }
  chip.registers[kHprio] = value;
  chip.expanded = value & kMda;
  MapPlainPages(chip);
}

void WriteRegister(Chip& chip, uint8_t offset, uint8_t value) {
  switch (offset) {
    case kScsr: return;  // read-only
    case kScdr: return WriteScdr(chip, value);
    case kPprog:
      WritePprog(chip, value);
      MapPlainPages(chip);
      return;
    case kBprot: chip.registers[kBprot] = value & 0x1F; return;
    case kHprio: return WriteHprio(chip, value);
    case kSccr2:
      chip.registers[kSccr2] = value;
      // The run loop hands an application its input from the moment RE is set.
      if (chip.application) chip.stopRequested = true;
      RefreshPins(chip, chip.cycles);
      return;
    case kOption:
      NoteAdcPower(chip, value & kAdpu);
      return WriteOption(chip, value);
    case kPacnt: return WritePacnt(chip, value);
    case kCoprst: return WriteCoprst(chip, value);
    case kConfig: return;  // an EEPROM cell, read at reset
    default:
      if (IsPortRegister(offset)) return WritePort(chip, offset, value);
      if (IsTimerRegister(offset)) return WriteTimer(chip, offset, value);
      if (IsSpiRegister(offset)) return WriteSpi(chip, offset, value);
      if (IsAdcRegister(offset)) return WriteAdc(chip, offset, value);
      chip.registers[offset] = value;
      return;
  }
}

void ReportNoMemory(Chip& chip, const char* access, uint16_t address) {
  ReportFault(chip, std::string(access) + " of " + Address(address) +
                        ", where there is no memory in single-chip mode");
}

}  // namespace

uint8_t BootRomByte(uint16_t address) {
  // The vectors point to jump slots in RAM, as bootstrap ROMs of this family do
  // ($00C4 upwards, three bytes each); the reset vector to the ROM's start.
  if (address >= 0xBFD6 && address <= 0xBFFD) {
    const uint16_t slot = 0x00C4 + 3 * ((address - 0xBFD6) / 2);
    return (address & 1) ? slot & 0xFF : slot >> 8;
  }
  if (address == 0xBFFE) return kBootRomBase >> 8;
  if (address == 0xBFFF) return kBootRomBase & 0xFF;
  return 0x00;  // the ROM's own code is not simulated: it reads as TEST opcodes
}

void MapPlainPages(Chip& chip) {
  auto& pages = chip.plainPages;
  pages = kNoPlainPages;
  const auto offset = [&chip](const uint8_t* bytes, uint16_t first) {
    return static_cast<int32_t>(bytes - reinterpret_cast<const uint8_t*>(&chip)) - first;
  };
  static_assert(kRamSize == 0x100, "RAM is page 0");
  pages[0] = offset(chip.ram.data(), 0);
  // In a write cycle the external EEPROM answers with data polling; its
  // pages come back at the first read after it (ReadOutsideRam).
  if (chip.expanded && !ExternalBusy(chip)) {
    const int32_t external = offset(chip.external.bytes.data(), kExternalEepromBase);
    for (unsigned page = kExternalEepromBase >> 8; page < 0x100; ++page) pages[page] = external;
  }
  // With EELAT set a read of the internal EEPROM is a fault.
  const int32_t internal = (chip.registers[kPprog] & kEelat)
                               ? kNotPlain
                               : offset(chip.eeprom.bytes.data(), kInternalEepromBase);
  for (unsigned page = kInternalEepromBase >> 8; page < (kInternalEepromBase + kInternalEepromSize) >> 8; ++page)
    pages[page] = internal;
  // The bootstrap ROM's page, on the map or not, always takes the walk.
  pages[kBootRomBase >> 8] = kNotPlain;
  // A watchpoint sees every access to its pages.
  if (chip.probe != nullptr && chip.probe->watchCount > 0)
    for (unsigned page = 0; page < 0x100; ++page)
      if (chip.probe->watchedPages[page]) pages[page] = kNotPlain;
  MapFetchPages(chip);
}

void MapFetchPages(Chip& chip) {
  chip.fetchPages = chip.plainPages;
  if (chip.probe == nullptr || chip.looks == nullptr) return;
  // Four words of bits to a page.
  for (unsigned page = 0; page < 0x100; ++page)
    if ((chip.looks[4 * page] | chip.looks[4 * page + 1] | chip.looks[4 * page + 2] | chip.looks[4 * page + 3]) != 0)
      chip.fetchPages[page] = kLookedPage;
}

uint8_t ReadOutsideRam(Chip& chip, uint16_t address) {
  if (chip.probe != nullptr) [[unlikely]] NoteAccess(chip, address, false, 0);
  if (address < kRamSize) return chip.ram[address];
  if (InRegisters(address)) return ReadRegister(chip, address - kRegisterBase);
  if (InInternalEeprom(address)) return ReadInternalEeprom(chip, address);
  if (InBootRom(chip, address)) return BootRomByte(address);
  if (chip.expanded) {
    if (!InExternalEeprom(address)) return 0xFF;
    // The write cycle is over: its pages are plain again.
    if (!ExternalBusy(chip) && chip.plainPages[kExternalEepromBase >> 8] == kNotPlain &&
        (chip.probe == nullptr || !chip.probe->watchedPages[kExternalEepromBase >> 8]))
      MapPlainPages(chip);
    return ReadExternalEeprom(chip, address);
  }
  ReportNoMemory(chip, "read", address);
  return 0xFF;
}

void WriteOutsideRam(Chip& chip, uint16_t address, uint8_t value) {
  if (chip.probe != nullptr) [[unlikely]] NoteAccess(chip, address, true, value);
  if (address < kRamSize) {
    chip.ram[address] = value;
    return;
  }
  if (InRegisters(address)) {
    WriteRegister(chip, address - kRegisterBase, value);
    UpdateInterrupts(chip);
    return;
  }
  if (InInternalEeprom(address)) return WriteInternalEeprom(chip, address, value);
  if (InBootRom(chip, address)) {
    ReportFault(chip, "write to the bootstrap ROM at " + Address(address) + ": ignored");
    return;
  }
  if (chip.expanded) {
    if (InExternalEeprom(address)) {
      WriteExternalEeprom(chip, address, value);
      MapPlainPages(chip);
    }
    return;  // nothing else answers on the external bus
  }
  ReportNoMemory(chip, "write", address);
}

uint8_t PeekByte(const Chip& chip, uint16_t address) {
  if (address < kRamSize) return chip.ram[address];
  if (InRegisters(address)) {
    const uint8_t offset = address - kRegisterBase;
    return offset == kScdr ? chip.sci.receiveData : PeekRegister(chip, offset);
  }
  if (InInternalEeprom(address)) return chip.eeprom.bytes[address - kInternalEepromBase];
  if (InBootRom(chip, address)) return BootRomByte(address);
  if (chip.expanded && InExternalEeprom(address)) return chip.external.bytes[address - kExternalEepromBase];
  return 0xFF;
}

bool IsMemory(const Chip& chip, uint16_t address) {
  return address < kRamSize || InRegisters(address) || InInternalEeprom(address) ||
         InBootRom(chip, address) || chip.expanded;
}

}  // namespace zqsim
