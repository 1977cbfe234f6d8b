#pragma once
// The serial peripheral interface: SPCR, SPSR and SPDR, master transfers of
// eight SCK periods at E/2, E/4, E/16 or E/32 with the devices on the bus,
// SPIF, WCOL and MODF with their clearing sequences, port D's pins, the
// interrupt, and a slave's transfer with an outside master's clock.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// E cycles of one SCK period for SPR1:SPR0.
uint64_t SckPeriod(uint8_t spcr);

/// True for SPCR, SPSR and SPDR.
bool IsSpiRegister(uint8_t offset);
/// A register as a read sees it, without side effects.
uint8_t PeekSpi(const Chip& chip, uint8_t offset);
/// A read with its side effects (the first half of the clearing sequences).
uint8_t ReadSpi(Chip& chip, uint8_t offset);
void WriteSpi(Chip& chip, uint8_t offset, uint8_t value);

/// The transfer whose end has come: SPDR takes the byte received, SPIF is set.
void SpiEvent(Chip& chip);

/// A mode fault when /SS is an input held low while the SPI is an enabled
/// master; to be called after a change of SPCR, DDRD or PD5.
void CheckModeFault(Chip& chip);

/// Port D's levels with the SPI master driving MOSI and SCK where DDRD makes
/// them outputs.
uint8_t WithSpiPins(const Chip& chip, uint8_t levels);

/// An outside master clocks `mosi` into the chip as a slave (SPE set, MSTR
/// clear, /SS low); returns the byte the chip shifts out on MISO, $FF when
/// it is no selected slave.
uint8_t SlaveTransfer(Chip& chip, uint8_t mosi);

/// The transfer running ends `delta` cycles later (the clocks stood in STOP).
void ShiftSpi(Chip& chip, uint64_t delta);

}  // namespace zqsim
