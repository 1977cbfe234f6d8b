#pragma once
// The serial communications interface in simulated time. A character takes
// ten bit times on the wire: at the far end's speed towards the chip, at the
// rate of the BAUD register from it. The receiver garbles a character whose
// speed does not match BAUD, and loses one that arrives while the last is unread.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// The receive and transmit rate that BAUD selects at the board's E clock.
double BaudRate(uint8_t baud);
/// E cycles one character of ten bits takes at `baud` bits per second.
uint64_t CharacterCycles(double baud);
/// True when a receiver at `chipRate` reads characters sent at `lineBaud` correctly.
bool RatesMatch(double chipRate, uint32_t lineBaud);

/// What a receiver at the wrong speed assembles from the bits of `value`.
uint8_t GarbledCharacter(uint8_t value);

/// Puts a character read from the line into the queue towards the receiver;
/// false when the queue is full (the caller reads it later).
bool QueueLineCharacter(Chip& chip, uint8_t value, uint32_t lineBaud);
/// Puts the input file's next character into the queue: it is sent at the
/// rate BAUD sets; false when the queue is full.
bool QueueInputCharacter(Chip& chip, uint8_t value);
/// Free places in the queue towards the receiver.
size_t LineQueueSpace(const Chip& chip);

/// Carries out what is due at the current cycle: characters that finish
/// arriving or leaving. Sets chip.nextEvent to the next such moment.
void AdvanceSci(Chip& chip);

/// True when nothing is on the way in either direction.
bool SciIdle(const Chip& chip);

uint8_t ReadScsr(Chip& chip);
uint8_t ReadScdr(Chip& chip);
/// A character for the transmitter (the CPU's write of SCDR).
void WriteScdr(Chip& chip, uint8_t value);

/// Takes the characters that have left the chip since the last call.
size_t TakeSentCharacters(Chip& chip, uint8_t* out, size_t capacity);

}  // namespace zqsim
