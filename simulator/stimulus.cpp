/*
 * Plays outside events to the chip in simulated time: pin levels, analog voltages, bytes from an
 * SPI master and serial characters. The pins text is parsed beforehand into a list in time order,
 * its times already in E cycles. ApplyStimulus then walks that list and the serial input with two
 * indexes kept in Stimulus, which only move forward, and NextStimulusCycle gives the time of the
 * next pin event. The line parsers leave their message in a string, to which ParsePins adds the
 * line number.
 */
#include "simulator/stimulus.h"

#include "chip/adc.h"
#include "chip/interrupts.h"
#include "chip/ports.h"
#include "chip/spi.h"
#include "chip/sci.h"

namespace zqsim {
namespace {

// Accepted times stay below this, so none can equal the UINT64_MAX with which NextStimulusCycle
// says that no event is left.
constexpr uint64_t kMaxCycles = uint64_t{1} << 63;
// Whole nanoseconds by integer division: 500 for an E clock of 2 MHz.
constexpr uint64_t kNanosecondsPerCycle = 1'000'000'000 / kEClockHz;

struct Unit {
  std::string_view name;
  uint64_t nanoseconds;  // 0: E cycles
};
constexpr Unit kUnits[] = {{"cycles", 0}, {"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};

// The carriage return counts as a blank so that files with CRLF line ends parse alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of `line` from `at` on.
std::string_view Word(std::string_view line, size_t& at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  const size_t start = at;
  while (at < line.size() && !IsBlank(line[at])) ++at;
  // Empty once only blanks are left, which the callers use as their end test.
  return line.substr(start, at - start);
}

constexpr int kFirstAnalogPin = 32;  // PE0
// 100 V, well inside the range of the int32_t that holds a level.
constexpr int64_t kMaxMicrovolts = 100'000'000;

// "A-B" split at its dash (after the first character, so that "-1V-2V" works).
bool SplitRange(std::string_view text, std::string_view& from, std::string_view& to) {
  // "-1V-2V" splits at index 3 into "-1V" and "2V"; "0V--1V" gives "0V" and "-1V".
  const size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) return false;
  from = text.substr(0, dash);
  to = text.substr(dash + 1);
  return true;
}

bool ParseTime(std::string_view time, uint64_t& cycles, std::string& what) {
  if (ParseDuration(time, cycles)) return true;
  what = "bad time " + std::string(time) + " (500ms, 2s, 100us, 750ns or 1000000cycles)";
  return false;
}

// A level in volts or a ramp: only the converter's inputs take them.
bool ParseAnalog(std::string_view time, std::string_view level, PinEvent& event, std::string& what) {
  if (event.pin < kFirstAnalogPin || event.pin >= kFirstAnalogPin + 8) {
    what = "a level in volts is for PE0 to PE7 only";
    return false;
  }
  event.analog = true;
  AnalogInput& input = event.input;
  // A steady level is treated as a ramp whose two ends are equal, so one path parses both.
  std::string_view fromTime = time, toTime = time, fromLevel = level, toLevel = level;
  // The dash is looked for in the time, because in a level it may be a minus sign.
  const bool ramp = time.find('-') != std::string_view::npos;
  if (ramp && (!SplitRange(time, fromTime, toTime) || !SplitRange(level, fromLevel, toLevel))) {
    what = "a ramp is TIME-TIME PIN LEVEL-LEVEL, such as 10ms-20ms PE0 0V-5V";
    return false;
  }
  if (!ParseTime(fromTime, input.fromCycle, what) || !ParseTime(toTime, input.toCycle, what)) return false;
  if (!ParseVolts(fromLevel, input.fromMicrovolts) || !ParseVolts(toLevel, input.toMicrovolts)) {
    what = "bad level " + std::string(level) + " (1.25V, 250mV, at most 100 V)";
    return false;
  }
  // Equal times must pass: a steady level has them.
  if (input.toCycle < input.fromCycle) {
    what = "the ramp ends before it starts";
    return false;
  }
  // The event falls due at the start of the ramp, and the whole ramp is handed over then.
  event.cycle = input.fromCycle;
  return true;
}

bool IsSpiWord(std::string_view pin) {
  // Setting bit 0x20 folds ASCII capitals to small letters.
  return pin.size() == 3 && (pin[0] | 0x20) == 's' && (pin[1] | 0x20) == 'p' && (pin[2] | 0x20) == 'i';
}

// On success `what` must stay empty, since ParsePins takes any text in it for an error.
bool ParsePinLine(std::string_view line, PinEvent& event, std::string& what) {
  size_t at = 0;
  // The three initializers run from left to right and share `at`, so the words come in line order.
  const std::string_view time = Word(line, at), pin = Word(line, at), level = Word(line, at);
  if (level.empty() || !Word(line, at).empty()) {
    what = "expected TIME PIN LEVEL, such as 2ms PA2 1";
    return false;
  }
  if (IsSpiWord(pin)) {
    if (!ParseTime(time, event.cycle, what)) return false;
    uint8_t byte = 0;
    if (!ParseByte(level, byte)) {
      what = "an SPI byte is $00 to $FF (or 0x.., or decimal), not " + std::string(level);
      return false;
    }
    // A value of 0 or more marks an SPI event; ApplyStimulus tests it before it looks at the pin.
    event.spiByte = byte;
    return true;
  }
  event.pin = PinByName(pin.data(), pin.size());
  const bool volts = level.back() == 'V' || level.back() == 'v';
  // An unknown pin with a level in volts goes on to the message about the pin below.
  if (event.pin >= 0 && volts) return ParseAnalog(time, level, event, what);
  if (!ParseTime(time, event.cycle, what)) return false;
  if (event.pin < 0) {
    what = "unknown pin " + std::string(pin) + " (PA0 to PE7, IRQ, XIRQ, RESET)";
    return false;
  }
  if (level != "0" && level != "1") {
    what = "the level must be 0 or 1, not " + std::string(level);
    return false;
  }
  event.level = level == "1";
  return true;
}

// The byte comes in whole at the line's time: SPIF then, the waveform drawing
// its bits at E/2 from there.
void OutsideMasterByte(Chip& chip, uint8_t mosi, uint64_t cycle) {
  const uint8_t spcr = chip.registers[kSpcr];
  // Bit 5 of port D is /SS, low when selected. If one condition fails, the byte is reported as a
  // fault and neither transferred nor logged.
  if (!(spcr & kSpe) || (spcr & kMstr) || (PortLevels(chip, 3) & 0x20)) {
    ReportFault(chip, "SPI byte " + HexByteText(mosi, 2) +
                          " from the pins file while the chip is no selected slave (SPE set, MSTR clear, /SS low): lost");
    return;
  }
  PinChange change;
  change.cycle = cycle;
  change.signal = Signal::SpiTransfer;
  change.value = mosi;
  change.extra = SlaveTransfer(chip, mosi);
  change.mode = spcr & (kCpol | kCpha);
  change.bitCycles = 2;
  LogEntry(chip, change);
  // Must follow the transfer, whose SPIF may call for an interrupt.
  UpdateInterrupts(chip);
}

}  // namespace

bool ParseDuration(std::string_view text, uint64_t& cycles) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits.
  if (digits == 0 || digits > 18) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  const std::string_view unit = text.substr(digits);
  for (const Unit& u : kUnits) {
    if (unit != u.name) continue;
    if (u.nanoseconds == 0) {
      cycles = value;
    } else {
      const uint64_t perCycle = kNanosecondsPerCycle;
      // value × ns / ns-per-cycle without overflow: split into whole and part cycles.
      const uint64_t whole = value / perCycle, part = value % perCycle;
      // Keeps the product within 2^63. With 500 ns a cycle, 750ns splits into whole 1 and part 250
      // and gives 1 + 250 / 500 = 1 cycle, rounded down; 3ms has whole 0 and gives 3 * 1,000,000 /
      // 500 = 6000.
      if (whole > kMaxCycles / u.nanoseconds) return false;
      cycles = whole * u.nanoseconds + part * u.nanoseconds / perCycle;
    }
    return cycles < kMaxCycles;
  }
  // No unit matched; a bare number such as "500" ends here too.
  return false;
}

bool ParseVolts(std::string_view text, int32_t& microvolts) {
  int64_t scale = 1'000'000;  // microvolts per unit
  // "mV" is tried before "V", as "250mV" ends in both.
  if (text.size() > 2 && (text.substr(text.size() - 2) == "mV" || text.substr(text.size() - 2) == "mv")) {
    scale = 1'000;
    text.remove_suffix(2);
  } else if (!text.empty() && (text.back() == 'V' || text.back() == 'v')) {
    text.remove_suffix(1);
  } else {
    return false;
  }
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int64_t whole = 0, fraction = 0, fractionScale = 1;
  size_t i = 0, digits = 0;
  // Stops after four digits; a fifth is left over and fails the test for the end of the text.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits) whole = whole * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9' && fractionScale < 1'000'000; ++i, ++digits) {
      fraction = fraction * 10 + (text[i] - '0');
      fractionScale *= 10;
    }
  }
  if (digits == 0 || i != text.size()) return false;
  // "1.25V" has whole 1, fraction 25 and fractionScale 100: 1,000,000 + 25 * 1,000,000 / 100 =
  // 1,250,000.
  const int64_t value = whole * scale + fraction * scale / fractionScale;
  // Tested before the sign is applied, so the limit holds both ways.
  if (value > kMaxMicrovolts) return false;
  microvolts = static_cast<int32_t>(negative ? -value : value);
  return true;
}

// Takes one line off the front of `text`. A line of comment alone comes back empty but still
// returns true, so callers can count it; a final newline adds no extra line.
bool NextCommentedLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const size_t end = text.find('\n');
  line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  return true;
}

// Appends to `events` without clearing it, so the time order also holds against entries already
// there.
bool ParsePins(std::string_view text, std::vector<PinEvent>& events, std::string& error) {
  uint64_t lineNumber = 0;
  for (std::string_view line; NextCommentedLine(text, line);) {
    ++lineNumber;
    size_t at = 0;
    if (Word(line, at).empty()) continue;
    PinEvent event;
    std::string what;
    // Events at the same time are accepted and keep their file order.
    if (ParsePinLine(line, event, what) && !events.empty() && event.cycle < events.back().cycle)
      what = "the time goes back before the line above";
    if (!what.empty()) {
      error = "line " + std::to_string(lineNumber) + ": " + what;
      return false;
    }
    events.push_back(event);
  }
  return true;
}

// Serial input is left out, as it has no times of its own.
uint64_t NextStimulusCycle(const Stimulus& s) {
  return s.nextPin < s.pins.size() ? s.pins[s.nextPin].cycle : UINT64_MAX;
}

void ApplyStimulus(Chip& chip, Stimulus& s) {
  // Catches up on everything due, in order. Pins and SPI bytes get the event's own cycle, which
  // may lie before the chip's current one.
  for (; s.nextPin < s.pins.size() && s.pins[s.nextPin].cycle <= chip.cycles; ++s.nextPin) {
    const PinEvent& e = s.pins[s.nextPin];
    if (e.spiByte >= 0) {
      OutsideMasterByte(chip, static_cast<uint8_t>(e.spiByte), e.cycle);
    } else if (e.analog) {
      DriveAnalog(chip, e.pin - kFirstAnalogPin, e.input);
    } else {
      DrivePin(chip, e.pin, e.level, e.cycle);
    }
  }
  // Latched at the first sight of an enabled receiver: a program that later clears RE does not
  // hold the input back.
  if (!s.inputStarted && (chip.registers[kSccr2] & kRe)) s.inputStarted = true;
  // At most one character a call, and only into an empty queue, so the chip's own reception sets
  // the pace.
  if (s.inputStarted && s.nextInput < s.input.size() && chip.sci.queueSize == 0)
    QueueInputCharacter(chip, s.input[s.nextInput++]);
  // Worked out last, after both indexes have moved.
  chip.stimulusLeft = s.nextPin < s.pins.size() || s.nextInput < s.input.size();
}

// "$A5", "0xA5" or "165".
bool ParseByte(std::string_view text, uint8_t& value) {
  unsigned base = 10;
  if (text.starts_with('$')) {
    text.remove_prefix(1);
    base = 16;
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  // Three characters are needed for "255"; "0xFFF" gets through here and fails the range test
  // below.
  if (text.empty() || text.size() > 3) return false;
  unsigned v = 0;
  for (char c : text) {
    const char lower = static_cast<char>(c | 0x20);
    // 99 is above both bases, so any other character is refused; "A" without a prefix gives 10 and
    // fails in base 10.
    const unsigned digit = c >= '0' && c <= '9'         ? static_cast<unsigned>(c - '0')
                           : lower >= 'a' && lower <= 'f' ? static_cast<unsigned>(lower - 'a' + 10)
                                                          : 99;
    if (digit >= base) return false;
    v = v * base + digit;
  }
  if (v > 0xFF) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

}  // namespace zqsim
