#include "chip/spi.h"

#include "chip/ports.h"
#include "chip/spi_devices.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

constexpr uint64_t kSckDivider[4] = {2, 4, 16, 32};
constexpr uint8_t kSpiPins = 0x3C;  // PD2-PD5 in DDRD

bool Master(const Chip& chip) { return (chip.registers[kSpcr] & (kSpe | kMstr)) == (kSpe | kMstr); }

// SPIF and WCOL go when SPDR is accessed after a read of SPSR saw them.
void ClearSeenTransferFlags(Chip& chip) {
  chip.registers[kSpsr] &= static_cast<uint8_t>(~(chip.spi.seen & (kSpif | kWcol)));
  chip.spi.seen &= ~(kSpif | kWcol);
}

void StartTransfer(Chip& chip, uint8_t value) {
  Spi& spi = chip.spi;
  const uint8_t spcr = chip.registers[kSpcr];
  const uint64_t period = SckPeriod(spcr);
  const uint8_t ddrd = chip.registers[kDdrd];
  // Without SCK as an output no device sees a clock; without MOSI they see the line's rest level.
  uint8_t miso = 0xFF;
  if (ddrd & 0x10) {
    if (!(ddrd & 0x08)) ReportFault(chip, "SPI transfer with MOSI (PD3) an input: the devices receive $FF");
    miso = ExchangeWithDevices(chip, (ddrd & 0x08) ? value : 0xFF, spcr & (kCpol | kCpha));
  } else {
    ReportFault(chip, "SPI transfer with SCK (PD4) an input: no device sees it");
  }
  spi.transferring = true;
  spi.incoming = miso;
  spi.doneAt = chip.cycles + 8 * period;
  spi.lastMosiBit = value & 1;
  PinChange change;
  change.cycle = chip.cycles;
  change.signal = Signal::SpiTransfer;
  change.value = value;
  change.extra = miso;
  change.mode = spcr & (kCpol | kCpha);
  change.bitCycles = static_cast<uint32_t>(period);
  LogEntry(chip, change);
  ScheduleTimer(chip);
}

void WriteSpdr(Chip& chip, uint8_t value) {
  ClearSeenTransferFlags(chip);
  if (chip.spi.transferring) {
    chip.registers[kSpsr] |= kWcol;
    return;
  }
  if (Master(chip)) return StartTransfer(chip, value);
  chip.spi.slaveOut = value;  // shifted out at the outside master's next transfer
}

void WriteSpcr(Chip& chip, uint8_t value) {
  uint8_t& spsr = chip.registers[kSpsr];
  if (chip.spi.seen & kModf) spsr &= ~kModf;
  chip.spi.seen &= ~kModf;
  chip.registers[kSpcr] = value;
  CheckModeFault(chip);
  RefreshPins(chip, chip.cycles);
}

}  // namespace

uint64_t SckPeriod(uint8_t spcr) { return kSckDivider[spcr & 3]; }

bool IsSpiRegister(uint8_t offset) { return offset >= kSpcr && offset <= kSpdr; }

uint8_t PeekSpi(const Chip& chip, uint8_t offset) {
  if (offset == kSpdr) return chip.spi.received;
  return chip.registers[offset];
}

uint8_t ReadSpi(Chip& chip, uint8_t offset) {
  if (offset == kSpsr) chip.spi.seen = chip.registers[kSpsr] & (kSpif | kWcol | kModf);
  if (offset == kSpdr) ClearSeenTransferFlags(chip);
  return PeekSpi(chip, offset);
}

void WriteSpi(Chip& chip, uint8_t offset, uint8_t value) {
  switch (offset) {
    case kSpcr: return WriteSpcr(chip, value);
    case kSpdr: return WriteSpdr(chip, value);
    default: return;  // SPSR is read only
  }
}

void SpiEvent(Chip& chip) {
  Spi& spi = chip.spi;
  spi.transferring = false;
  spi.doneAt = UINT64_MAX;
  spi.received = spi.incoming;
  chip.registers[kSpsr] |= kSpif;
}

void CheckModeFault(Chip& chip) {
  if (!Master(chip) || (chip.registers[kDdrd] & 0x20)) return;
  if (PortLevels(chip, 3) & 0x20) return;
  chip.registers[kSpsr] |= kModf;
  chip.registers[kSpcr] &= ~(kMstr | kSpe);
  chip.registers[kDdrd] &= ~kSpiPins;
  RefreshPins(chip, chip.cycles);
}

uint8_t WithSpiPins(const Chip& chip, uint8_t levels) {
  if (!Master(chip)) return levels;
  const uint8_t ddrd = chip.registers[kDdrd];
  // Between transfers SCK rests at CPOL and MOSI keeps the last bit sent.
  if (ddrd & 0x10) levels = static_cast<uint8_t>((chip.registers[kSpcr] & kCpol) ? levels | 0x10 : levels & ~0x10);
  if (ddrd & 0x08) levels = static_cast<uint8_t>(chip.spi.lastMosiBit ? levels | 0x08 : levels & ~0x08);
  // MISO is the devices' between transfers too: with none driving it, it rests high.
  if (!(ddrd & 0x04)) levels |= 0x04;
  return levels;
}

uint8_t SlaveTransfer(Chip& chip, uint8_t mosi) {
  const uint8_t spcr = chip.registers[kSpcr];
  if (!(spcr & kSpe) || (spcr & kMstr) || (PortLevels(chip, 3) & 0x20)) return 0xFF;
  Spi& spi = chip.spi;
  const uint8_t out = spi.slaveOut;
  spi.received = mosi;
  spi.slaveOut = mosi;  // a slave's shift register holds what came in
  chip.registers[kSpsr] |= kSpif;
  return (chip.registers[kDdrd] & 0x04) ? out : 0xFF;
}

void ShiftSpi(Chip& chip, uint64_t delta) {
  if (chip.spi.transferring) chip.spi.doneAt += delta;
}

}  // namespace zqsim
