/*
 * Answers the SPI master's bytes for the devices on the bus and carries out what they do when
 * their select pins change. NoteSelects turns pin levels into each device's selected mark, and
 * ExchangeWithDevices goes by that mark, so a pin change has to be noted before the next byte is
 * exchanged. Bytes collected during a selection take effect at its end, when the shift register
 * latches or the EEPROM programs its page. The state is kept in chip.spiBus, and what a device
 * cannot accept is reported as a fault while the simulation goes on.
 */
#include "chip/spi_devices.h"

#include <string>

#include "chip/chip.h"
#include "chip/ports.h"

namespace zqsim {
namespace {

// Indexed by the value of SpiDeviceKind, so the order must follow the enum and a new kind needs a
// name here.
constexpr const char* kKindNames[] = {"none", "script", "shift register", "serial EEPROM"};

// Pins are numbered eight to a port: pin 29 is port 3, bit 5, which is PD5.
bool PinLevel(const Chip& chip, int pin) { return PortLevels(chip, pin / 8) & (1u << (pin % 8)); }

// The shift register and the EEPROM sample MOSI on SCK's rising edge and
// change MISO on its falling edge: SPI modes 0 and 3 (CPOL = CPHA).
void CheckMode(Chip& chip, size_t index, uint8_t mode) {
  const bool cpol = mode & kCpol, cpha = mode & kCpha;
  // This only reports; the caller still hands the byte to the device.
  if (cpol != cpha)
    ReportFault(chip, SpiDeviceName(chip, index) + " takes SPI modes 0 and 3 only (CPOL = CPHA), not CPOL " +
                          std::to_string(cpol) + " CPHA " + std::to_string(cpha));
}

uint8_t ScriptExchange(Chip& chip, size_t index, uint8_t mosi) {
  SpiScript& s = chip.spiBus.devices[index].script;
  // The position stays at the end, so each further byte is reported again and answered with $FF.
  if (s.position >= s.size) {
    ReportFault(chip, SpiDeviceName(chip, index) + ": more bytes than its script's " + std::to_string(s.size) +
                          " (answered $FF)");
    return 0xFF;
  }
  // Sixteen bits wide because kAnyByte, $100, must differ from every real byte.
  const uint16_t expected = s.expected[s.position];
  if (expected != kAnyByte && expected != mosi)
    ReportFault(chip, SpiDeviceName(chip, index) + ": byte " + std::to_string(s.position + 1) + " expected " +
                          HexByteText(expected, 2) + ", received " + HexByteText(mosi, 2));
  // A mismatch does not hold the script up: it answers and moves on as if the byte had been right.
  return s.answers[s.position++];
}

// Blocks that BP1:BP0 protect: none, the upper quarter, the upper half, all.
bool EepromProtected(const SerialEeprom& e, uint16_t address) {
  // The first entry lies beyond the last address, so nothing is protected. Status $04 gives index
  // 1 and protects from 4096 / 4 * 3 = 3072, $0C00.
  constexpr uint16_t kFirstProtected[4] = {kSerialEepromSize, kSerialEepromSize / 4 * 3, kSerialEepromSize / 2, 0};
  return address >= kFirstProtected[(e.status & kSeBp) >> 2];
}

uint8_t EepromExchange(Chip& chip, size_t index, uint8_t mosi) {
  SerialEeprom& e = chip.spiBus.devices[index].eeprom;
  // The write cycle ends by comparison with the clock alone; no event is scheduled for it.
  const bool busy = chip.cycles < e.busyUntil;
  // A write cycle only starts with WEL set, and nothing can change WEL during
  // it, so it reads set until the cycle ends, as the part's status does.
  const uint8_t status = static_cast<uint8_t>(e.status | (busy ? kSeWip | kSeWel : 0));
  // Command 0 means that this byte is the instruction. An ignored one is stored as $FF, not 0, so
  // that the rest of the selection is swallowed instead of being read as new instructions.
  if (e.command == 0) {
    e.command = mosi;
    e.phase = 0;
    if (busy && mosi != kSeRdsr) {
      ReportFault(chip, SpiDeviceName(chip, index) + ": instruction " + HexByteText(mosi, 2) +
                            " during its write cycle: ignored");
      e.command = 0xFF;
    }
    switch (e.command) {
      case kSeWren: e.status |= kSeWel; break;
      case kSeWrdi: e.status &= ~kSeWel; break;
      case kSeRead: case kSeWrite: case kSeRdsr: case kSeWrsr: case 0xFF: break;
      default:
        ReportFault(chip, SpiDeviceName(chip, index) + ": unknown instruction " + HexByteText(mosi, 2) + ": ignored");
        e.command = 0xFF;
        break;
    }
    return 0xFF;
  }
  // The count stops at 255: if it wrapped, a long READ would come back to phases 1 and 2 and take
  // its data bytes for an address.
  const uint8_t phase = e.phase < 255 ? ++e.phase : e.phase;
  switch (e.command) {
    case kSeRdsr: return status;
    case kSeWrsr:
      if (phase == 1) e.page[0] = mosi;  // written at deselect
      return 0xFF;
    case kSeRead:
    case kSeWrite:
      if (phase == 1) {
        e.address = static_cast<uint16_t>(mosi << 8);
        return 0xFF;
      }
      if (phase == 2) {
        // The address wraps at 4 KiB, so the top four bits sent have no effect. Clearing the mask
        // keeps bytes left from an earlier WRITE out of this one.
        e.address = static_cast<uint16_t>((e.address | mosi) % kSerialEepromSize);
        e.pageMask = 0;
        return 0xFF;
      }
      if (e.command == kSeRead) {
        const uint8_t value = e.bytes[e.address];
        e.address = static_cast<uint16_t>((e.address + 1) % kSerialEepromSize);
        return value;
      }
      // A write stays in its page: the address wraps at the page's end.
      e.page[e.address % kSerialEepromPage] = mosi;
      // One bit for each of the 32 bytes marks what was sent, so that deselect leaves the others
      // alone. Past 32 bytes, later ones replace earlier ones.
      e.pageMask |= 1u << (e.address % kSerialEepromPage);
      // From $013F the page part becomes $140 % 32 = 0, so the next byte goes to $0120.
      e.address = static_cast<uint16_t>((e.address & ~(kSerialEepromPage - 1)) | ((e.address + 1) % kSerialEepromPage));
      return 0xFF;
    default: return 0xFF;
  }
}

// The end of a WRITE or WRSR selection starts the write cycle, when write
// enable was set; WEL is cleared after it.
void EepromDeselect(Chip& chip, size_t index) {
  SerialEeprom& e = chip.spiBus.devices[index].eeprom;
  const uint8_t command = e.command;
  // Cleared before the early returns, so that whichever way the selection ends, the next byte is
  // taken as an instruction.
  e.command = 0;
  if (command != kSeWrite && command != kSeWrsr) return;
  // WRITE needs two address bytes and at least one of data, WRSR its one byte; anything shorter
  // starts no cycle and leaves WEL set.
  if (e.phase < (command == kSeWrite ? 3 : 1)) return;
  if (!(e.status & kSeWel)) {
    ReportFault(chip, SpiDeviceName(chip, index) + ": " + (command == kSeWrite ? "WRITE" : "WRSR") +
                          " without write enable (WREN): ignored");
    return;
  }
  if (command == kSeWrsr) e.status = static_cast<uint8_t>((e.status & ~kSeBp) | (e.page[0] & kSeBp));
  if (command == kSeWrite) {
    // The address never left its page while bytes came in, so it gives the right base even after
    // wrapping.
    const uint16_t base = static_cast<uint16_t>(e.address & ~(kSerialEepromPage - 1));
    for (uint16_t i = 0; i < kSerialEepromPage; ++i) {
      if (!(e.pageMask & (1u << i))) continue;
      if (EepromProtected(e, base + i)) {
        ReportFault(chip, SpiDeviceName(chip, index) + ": WRITE into a block BP1:BP0 protect: ignored");
        continue;
      }
      e.bytes[base + i] = e.page[i];
      ++e.programmed;
    }
  }
  // Cleared in the record at once; EepromExchange adds WEL back to the status it shows while the
  // cycle runs.
  e.status &= ~kSeWel;
  e.busyUntil = chip.cycles + kSerialEepromWriteCycles;
}

void Deselect(Chip& chip, size_t index, uint64_t cycle) {
  SpiDevice& d = chip.spiBus.devices[index];
  switch (d.kind) {
    case SpiDeviceKind::ShiftRegister:
      // The select pin is the register's latch clock.
      if (d.shift.outputs != d.shift.shift) {
        // Latching the same value again changes no output and leaves no log entry.
        d.shift.outputs = d.shift.shift;
        PinChange change;
        change.cycle = cycle;
        change.signal = Signal::ShiftOutputs;
        change.value = d.shift.outputs;
        change.extra = static_cast<uint8_t>(index);
        LogEntry(chip, change);
      }
      break;
    case SpiDeviceKind::SerialEeprom: EepromDeselect(chip, index); break;
    default: break;
  }
}

}  // namespace

SpiDevice* AddSpiDevice(Chip& chip, SpiDeviceKind kind, int selectPin) {
  SpiBus& bus = chip.spiBus;
  if (bus.count == kSpiDeviceCapacity) return nullptr;
  SpiDevice& d = bus.devices[bus.count++];
  d = SpiDevice{};
  d.kind = kind;
  d.selectPin = selectPin;
  // NoteSelects acts on changes only, so a pin that is already low must count as a selection from
  // the start.
  d.selected = !PinLevel(chip, selectPin);
  return &d;
}

std::string SpiDeviceName(const Chip& chip, size_t index) {
  return "SPI device " + std::to_string(index + 1) + " (" +
         kKindNames[static_cast<size_t>(chip.spiBus.devices[index].kind)] + ")";
}

uint8_t ExchangeWithDevices(Chip& chip, uint8_t mosi, uint8_t mode) {
  // Answers are joined by AND, so a low bit wins when several devices drive MISO: $F0 and $3C give
  // $30.
  uint8_t miso = 0xFF;
  SpiBus& bus = chip.spiBus;
  for (size_t i = 0; i < bus.count; ++i) {
    SpiDevice& d = bus.devices[i];
    switch (d.kind) {
      case SpiDeviceKind::ShiftRegister:
        CheckMode(chip, i, mode);
        d.shift.shift = mosi;  // its serial output is not wired to MISO
        break;
      case SpiDeviceKind::Script:
        if (d.selected) miso &= ScriptExchange(chip, i, mosi);
        break;
      case SpiDeviceKind::SerialEeprom:
        // Tested before the mode, so a deselected EEPROM does not complain about transfers meant
        // for others.
        if (!d.selected) break;
        CheckMode(chip, i, mode);
        miso &= EepromExchange(chip, i, mosi);
        break;
      case SpiDeviceKind::None: break;
    }
  }
  return miso;
}

void NoteSelects(Chip& chip, uint64_t cycle) {
  SpiBus& bus = chip.spiBus;
  for (size_t i = 0; i < bus.count; ++i) {
    SpiDevice& d = bus.devices[i];
    const bool selected = !PinLevel(chip, d.selectPin);
    // Without this, a call in the middle of a selection would reset the EEPROM's instruction.
    if (selected == d.selected) continue;
    d.selected = selected;
    if (!selected) Deselect(chip, i, cycle);
    if (selected && d.kind == SpiDeviceKind::SerialEeprom) d.eeprom.command = 0;
  }
}

}  // namespace zqsim
