#pragma once
// The A/D converter: ADPU and its power-up wait, sequences of four 32-cycle
// conversions of one channel or a group of four, SCAN, CCF, the reference
// channels, and the analog levels on PE0-PE7 that port E also reads as
// digital inputs. Nothing is done per instruction: the results are brought
// up to date when they are read or an input changes.
#include <cstdint>
#include <string>

#include "chip/chip.h"

namespace zqsim {

/// E cycles of one conversion, and of the wait after ADPU is set.
constexpr uint64_t kConversionCycles = 32;
constexpr uint64_t kPowerUpCycles = 200;
/// VRH on the board, and the level above which port E reads 1.
constexpr int32_t kReferenceMicrovolts = 5'000'000;
constexpr int32_t kDigitalThresholdMicrovolts = 2'500'000;

/// True for ADCTL and ADR1-ADR4.
bool IsAdcRegister(uint8_t offset);
/// ADCTL or a result as the converter has it at the current cycle.
uint8_t PeekAdc(const Chip& chip, uint8_t offset);
/// A write to ADCTL starts a sequence (when ADPU is set); results are read only.
void WriteAdc(Chip& chip, uint8_t offset, uint8_t value);
/// OPTION's ADPU was written: `powered` is its new value.
void NoteAdcPower(Chip& chip, bool powered);

/// The level of `input` at `cycle` in microvolts.
int32_t AnalogLevel(const AnalogInput& input, uint64_t cycle);
/// The converter's result for `microvolts`: round(255 × V / 5 V), clamped.
uint8_t ConversionResult(int32_t microvolts);

/// The outside puts `input` on PE`channel` from the current cycle on (the
/// conversions up to now took the old level); port E's digital level follows.
void DriveAnalog(Chip& chip, int channel, const AnalogInput& input);

/// The ramp crossing of 2.5 V whose cycle has come: port E's pins follow.
void AdcEvent(Chip& chip, uint64_t at);

/// Writes the results due up to the current cycle into ADR1-ADR4 (before
/// the clocks stop, and before a register view).
void SettleAdc(Chip& chip);

}  // namespace zqsim
