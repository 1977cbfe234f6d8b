/*
 * Turns the user's commands into settings of a probe on the simulated chip, runs the chip in parts
 * until something stops it, and reports why. Forward commands fill in probe_ and hand over to
 * Go(), which clears the stepping settings when it ends; backward ones find a position in history_
 * and meet in BackTo(). Breakpoints and watchpoints live in items_, and the probe's tables are
 * rebuilt from it after each change. Pause() works on atomic flags, so another thread can call it
 * while Go() runs.
 */
#include "debugger/debugger.h"

#include <algorithm>

#include "chip/cpu.h"
#include "chip/interrupts.h"
#include "chip/memory_map.h"
#include "chip/opcodes.h"
#include "common/hex_text.h"
#include "debugger/expression.h"
#include "disassembler/code_flow.h"
#include "disassembler/registers.h"

namespace zqdbg {

using zqsim::Chip;
using zqsim::StopReason;

namespace {

// A name shown as NAME+offset reaches this far above the name.
constexpr unsigned kNearbyName = 0x100;
// The chip's own names stay reachable under this prefix when the user's reuse them.
constexpr const char* kChipPrefix = "io.";

std::string Hex(unsigned value, int digits) {
  std::string text(1, '$');
  text += zq::HexText(static_cast<uint16_t>(value), digits);
  return text;
}

}  // namespace

// Names for the disassembler and the trace: the loaded symbols first, then
// the chip's registers (never as a jump's target).
class Debugger::DebugNames : public zqdis::Names {
 public:
  explicit DebugNames(const zqdis::SymbolTable& symbols) : symbols_(symbols) {}
  std::string Text(uint16_t address, zqdis::Use use, uint16_t) const override {
    if (const zqdis::Symbol* s = symbols_.ForValue(address)) return s->name;
    return use == zqdis::Use::Target ? "" : zqdis::RegisterText(address);
  }

 private:
  const zqdis::SymbolTable& symbols_;
};

// DebugNames refers to symbols_ itself, so names loaded later are found without building it anew.
// The register table must be filled before RebuildTyped(), which copies from it. The target is
// used again in the destructor, so it must outlive the debugger.
Debugger::Debugger(Target& target) : target_(target), names_(std::make_unique<DebugNames>(symbols_)) {
  int count = 0;
  const zqdis::RegisterName* registers = zqdis::RegisterNames(count);
  for (int i = 0; i < count; ++i)
    registers_.symbols.push_back({registers[i].name, static_cast<uint16_t>(zqsim::kRegisterBase + registers[i].offset)});
  RebuildTyped();
  history_.Attach(target_.World());
  target_.RecordArrivals(&history_);
}

// The target holds a pointer to history_, which must be withdrawn before that member is destroyed.
Debugger::~Debugger() { target_.RecordArrivals(nullptr); }

const zqdis::Names& Debugger::Names() const { return *names_; }

// What the user types: their names first; the chip's register names where
// theirs do not reuse them; every register name as io.NAME.
void Debugger::RebuildTyped() {
  typed_ = symbols_;
  for (const zqdis::Symbol& r : registers_.symbols) {
    if (symbols_.ForName(r.name) == nullptr) typed_.symbols.push_back(r);
    typed_.symbols.push_back({kChipPrefix + r.name, r.value});
  }
}

void Debugger::AddSymbols(const zqdis::SymbolTable& table, bool labels) {
  // Labels go before the other names, so that ForValue finds them first (an
  // offset such as PORTA EQU 0 is no name for the code at $0000).
  const auto at = static_cast<std::ptrdiff_t>(labels ? labels_ : symbols_.symbols.size());
  symbols_.symbols.insert(symbols_.symbols.begin() + at, table.symbols.begin(), table.symbols.end());
  // offsetNames_ runs parallel to symbols_.symbols, so both get the same insertion at the same
  // place. labels_ counts the labels at the front: with 3 labels and 2 other names, 4 new labels
  // go in at index 3 and labels_ becomes 7.
  offsetNames_.insert(offsetNames_.begin() + at, table.symbols.size(), labels);
  if (labels) labels_ += table.symbols.size();
  RebuildTyped();
  target_.NameTrace(names_.get());
}

std::string Debugger::NameOf(uint16_t address) const {
  if (const zqdis::Symbol* s = symbols_.ForValue(address)) return s->name;
  std::string reg = zqdis::RegisterText(address);
  if (!reg.empty()) return reg;
  const zqdis::Symbol* best = nullptr;
  // Takes the highest label below the address, at most $FF away, so that the offset fits two
  // digits. With labels at $8000 and $8010, address $8015 is shown as the second one's name and
  // +$15 less $10, that is +$05. Names loaded as no labels are passed over.
  for (size_t i = 0; i < symbols_.symbols.size(); ++i) {
    const zqdis::Symbol& s = symbols_.symbols[i];
    if (offsetNames_[i] && s.value < address && static_cast<unsigned>(address - s.value) < kNearbyName &&
        (best == nullptr || s.value > best->value))
      best = &s;
  }
  if (best == nullptr) return "";
  return best->name + "+" + Hex(address - best->value, 2);
}

void Debugger::SetSourceMap(std::unique_ptr<SourceMap> map) {
  // A null map removes the source lines: PlaceOf() then gives an empty place, line breakpoints are
  // refused, and line steps fall back to instruction steps.
  lines_ = std::move(map);
  if (lines_) lines_->MarkStarts();
}

SourcePlace Debugger::PlaceOf(uint16_t address, bool inner) const {
  if (!lines_) return {};
  return inner ? lines_->inner[address] : lines_->outer[address];
}

bool Debugger::Evaluate(const std::string& expression, uint16_t& value, std::string& error) const {
  const Chip& chip = Simulated();
  ExpressionContext context;
  context.registers = &chip.cpu;
  context.names = &typed_;
  // Memory is read by peeking at the live chip. ReverseContinue() builds a context of its own,
  // because its conditions need the chip of the past.
  context.peek = [&chip](uint16_t address) { return zqsim::PeekByte(chip, address); };
  return EvaluateExpression(expression, context, value, error);
}

// Stores straight into the chip's arrays without running an instruction, so an EEPROM byte changes
// at once. False means that the address lies in none of the four areas and nothing was written.
bool WriteMemory(Chip& chip, uint16_t a, uint8_t v) {
  using namespace zqsim;
  if (a < kRamSize) {
    chip.ram[a] = v;
  } else if (a >= kRegisterBase && a < kRegisterBase + kRegisterCount) {
    chip.registers[a - kRegisterBase] = v;
    MapPlainPages(chip);  // PPROG's EELAT decides whether the internal EEPROM reads plainly
  } else if (a >= kInternalEepromBase && a < kInternalEepromBase + kInternalEepromSize) {
    chip.eeprom.bytes[a - kInternalEepromBase] = v;
  } else if (a >= kExternalEepromBase) {
    chip.external.bytes[a - kExternalEepromBase] = v;
  } else {
    return false;
  }
  return true;
}

// --- breakpoints and watchpoints ---

Item* Debugger::BreakAt(uint16_t address) {
  // One item can hold several addresses, and a hit on any of them is a hit on that item.
  // AddBreakpoint() refuses an address already taken, so at most one live item matches.
  for (Item& item : items_)
    if (!item.deleted && !item.watch && std::find(item.addresses.begin(), item.addresses.end(), address) != item.addresses.end())
      return &item;
  return nullptr;
}

// Must follow every change of items_: the probe knows nothing of item numbers or deletions, only
// these tables.
void Debugger::RebuildBreaks() {
  probe_.breaks.Reset();
  probe_.watchCount = 0;
  watchItems_.clear();
  for (const Item& item : items_) {
    if (item.deleted) continue;
    if (!item.watch) {
      for (uint16_t a : item.addresses) probe_.breaks.Set(a);
    } else {
      probe_.watches[static_cast<size_t>(probe_.watchCount++)] = {item.low, item.high, item.read, item.write};
      // Keeps watchItems_ in step with probe_.watches, so that a watchIndex leads back to its
      // item. With item 1 a breakpoint, item 2 a deleted watchpoint and item 3 a live one, index 0
      // means item 3.
      watchItems_.push_back(item.number);
    }
  }
  probe_.MarkWatched();
  zqsim::AttachProbe(Simulated(), probe_);
}

bool Debugger::SetBreakpoint(uint16_t address, const std::string& condition, uint64_t hitCount, int& number,
                             std::string& error) {
  Item item;
  item.addresses = {address};
  return AddBreakpoint(item, condition, hitCount, number, error);
}

// A breakpoint on every address of `item`: refused where one is already, past
// the probe's capacity or with a condition that does not evaluate.
bool Debugger::AddBreakpoint(Item& item, const std::string& condition, uint64_t hitCount, int& number,
                             std::string& error) {
  for (uint16_t a : item.addresses)
    if (const Item* there = BreakAt(a)) {
      error = "breakpoint " + std::to_string(there->number) + " is there already";
      return false;
    }
  // Capacity is counted in addresses, not in items: a line breakpoint on three addresses takes
  // three places.
  if (probe_.breaks.Count() + item.addresses.size() > zqsim::kBreakpointCapacity) {
    error = "at most " + std::to_string(zqsim::kBreakpointCapacity) + " breakpoints";
    return false;
  }
  // A trial run on the present state finds mistakes in the condition early. The value does not
  // matter, since the condition may well be false now.
  uint16_t ignored = 0;
  if (!condition.empty() && !Evaluate(condition, ignored, error)) {
    error = "condition " + condition + ": " + error;
    return false;
  }
  // A number is the item's index plus one. It is not given out twice, because Delete() only marks
  // an item and leaves it in the list.
  item.number = static_cast<int>(items_.size() + 1);
  item.condition = condition;
  item.hitCount = hitCount;
  items_.push_back(item);
  number = item.number;
  RebuildBreaks();
  return true;
}

bool Debugger::SetLineBreakpoint(const std::string& file, uint32_t& line, const std::string& condition,
                                 uint64_t hitCount, int& number, std::string& error) {
  if (!lines_) {
    error = "no line table loaded (zqtran --debug writes one)";
    return false;
  }
  const int index = lines_->FindFile(file);
  if (index < 0) {
    error = "no code from a file " + file;
    return false;
  }
  const uint32_t last = lines_->LastLine(static_cast<uint32_t>(index));
  std::vector<uint16_t> addresses;
  uint32_t at = line;
  for (; at <= last; ++at) {
    addresses = lines_->AddressesOf({static_cast<uint32_t>(index), at});
    if (!addresses.empty()) break;
  }
  if (addresses.empty()) {
    error = "no code in " + file + " from line " + std::to_string(line) + " on";
    return false;
  }
  Item item;
  item.addresses = addresses;
  item.file = lines_->files[static_cast<size_t>(index)];
  item.line = at;
  if (!AddBreakpoint(item, condition, hitCount, number, error)) return false;
  line = at;
  return true;
}

bool Debugger::SetWatchpoint(uint16_t low, uint16_t high, bool read, bool write, int& number, std::string& error) {
  if (high < low) {
    error = "the range ends before it begins";
    return false;
  }
  // Also guards the probe's array: RebuildBreaks() fills it without a check of its own.
  if (probe_.watchCount == zqsim::kWatchpointCapacity) {
    error = "at most " + std::to_string(zqsim::kWatchpointCapacity) + " watchpoints";
    return false;
  }
  Item item;
  item.number = static_cast<int>(items_.size() + 1);
  item.watch = true;
  item.low = low;
  item.high = high;
  item.read = read;
  item.write = write;
  items_.push_back(item);
  number = item.number;
  RebuildBreaks();
  return true;
}

bool Debugger::Delete(int number, std::string& error) {
  if (number < 1 || static_cast<size_t>(number) > items_.size() || items_[static_cast<size_t>(number - 1)].deleted) {
    error = "no breakpoint or watchpoint " + std::to_string(number);
    return false;
  }
  // Erasing the item instead would shift the later ones and break the link between number and
  // index.
  items_[static_cast<size_t>(number - 1)].deleted = true;
  RebuildBreaks();
  return true;
}

// The pointers lead into items_ and hold only until the list changes, for adding an item can move
// the others.
std::vector<const Item*> Debugger::Items() const {
  std::vector<const Item*> list;
  for (const Item& item : items_)
    if (!item.deleted) list.push_back(&item);
  return list;
}

const Item* Debugger::ItemAt(int number) const {
  if (number < 1 || static_cast<size_t>(number) > items_.size()) return nullptr;
  const Item& item = items_[static_cast<size_t>(number - 1)];
  return item.deleted ? nullptr : &item;
}

// --- running ---

void Debugger::Pause() {
  // The flag goes up before the wake, so that a run woken by it finds the pause. wakeSent_ lets a
  // second Pause() pass without another wake until Go() has dealt with the first.
  pause_ = true;
  if (!wakeSent_.exchange(true)) target_.Wake();
}

// A breakpoint's condition; a condition that cannot be evaluated stops, so
// that the user sees why.
bool Debugger::Accept(const Chip& chip) {
  if (probe_.reason != StopReason::Breakpoint) return true;
  Item* item = BreakAt(chip.cpu.pc);
  if (item == nullptr) return true;
  if (!item->condition.empty()) {
    uint16_t value = 0;
    std::string error;
    if (Evaluate(item->condition, value, error) && value == 0) return false;
  }
  // Only passes that meet the condition are counted. With hitCount 3 the first two run on, and the
  // third and every later one stop; 0 stops at each.
  ++item->hits;
  return item->hitCount == 0 || item->hits >= item->hitCount;
}

std::string Debugger::EndText(RunEnd end) const {
  switch (end) {
    case RunEnd::Halted: return zqsim::HaltText(Simulated().halt);
    case RunEnd::WaitsForLine: return "the program waits for a character, which no line brings";
    case RunEnd::SessionEnded: return "the loader closed the line after its session";
    case RunEnd::Signal: return "interrupted";
    case RunEnd::TimeLimit: return "the --time given has passed";
    case RunEnd::StepLimit: return "the --steps given have run";
    case RunEnd::Stopped: return "stopped";
  }
  return "";
}

StopInfo Debugger::Stopped(StopKind stepKind, const std::string& stepText, RunEnd end) const {
  StopInfo info;
  info.end = end;
  if (end != RunEnd::Stopped) {
    // StepLimit has two meanings. While ended_ is false the command's own count ran out, so "step
    // 5" finished as a normal step; with ended_ set the limit of the whole run was reached. Go()
    // must therefore settle ended_ before it calls this.
    info.kind = end == RunEnd::Signal ? StopKind::Pause : end == RunEnd::StepLimit && !ended_ ? stepKind : StopKind::Ended;
    info.text = end == RunEnd::StepLimit && !ended_ ? stepText : EndText(end);
    return info;
  }
  switch (probe_.reason) {
    case StopReason::Breakpoint: {
      info.kind = StopKind::Breakpoint;
      for (const Item& item : items_)
        if (!item.deleted && !item.watch &&
            std::find(item.addresses.begin(), item.addresses.end(), Simulated().cpu.pc) != item.addresses.end())
          info.item = item.number;
      info.text = "breakpoint " + std::to_string(info.item);
      return info;
    }
    case StopReason::Watchpoint: {
      info.kind = StopKind::Watchpoint;
      // The probe reports an index into its own table, which watchItems_ turns into the user's
      // number.
      const size_t index = static_cast<size_t>(probe_.watchIndex);
      info.item = index < watchItems_.size() ? watchItems_[index] : 0;
      info.accessPc = Simulated().instructionPc;
      info.accessAddress = probe_.accessAddress;
      info.accessWrite = probe_.accessWrite;
      info.oldValue = probe_.oldValue;
      info.newValue = probe_.newValue;
      info.text = "watchpoint " + std::to_string(info.item);
      return info;
    }
    case StopReason::Until: info.kind = StopKind::Until; info.text = "until"; return info;
    case StopReason::Next: info.kind = StopKind::Step; info.text = stepText; return info;
    case StopReason::Finish: info.kind = StopKind::Step; info.text = "finish"; return info;
    case StopReason::First: info.kind = stepKind; info.text = stepText; return info;
    case StopReason::Line: info.kind = StopKind::Step; info.text = stepText; return info;
    case StopReason::Fault: info.kind = StopKind::Fault; info.text = probe_.faultText; return info;
    case StopReason::None: break;
  }
  info.kind = stepKind;
  info.text = stepText;
  return info;
}

// Runs until a stop; `steps` instructions at most. Copies for going back are
// taken between parts of kSnapshotInterval instructions.
StopInfo Debugger::Go(uint64_t steps, StopKind stepKind, const std::string& stepText) {
  Chip& chip = Simulated();
  if (ended_) {
    // The caller has already put its stepping settings into the probe. Left there, they would act
    // on the next command after going back.
    probe_.ClearStepping();
    StopInfo info;
    info.kind = StopKind::Refused;
    info.end = lastEnd_;
    info.error = "the run is over (" + EndText(lastEnd_) + "); back, or quit";
    return info;
  }
  // A pause asked for between commands is no pause of this one.
  pause_ = false;
  // An interrupt is taken away only if Pause() sent a wake; otherwise it is the user's own and
  // must still stop the run.
  if (wakeSent_.exchange(false)) target_.TakeInterrupt();
  steps = std::min(steps, commandLimit_);
  // UINT64_MAX means no limit and is kept as it is, since adding the steps already run would wrap
  // it to a small number.
  const uint64_t limit = steps == UINT64_MAX ? UINT64_MAX : target_.Steps() + steps;
  probe_.stopped = false;
  probe_.reason = StopReason::None;
  zqsim::AttachProbe(chip, probe_);
  RunEnd end = RunEnd::Stopped;
  bool paused = false;
  for (;;) {
    // Limits are absolute step counts here, and the nearest one ends the part. At step 1000, a
    // command for 5 steps has limit 1005, and if no other limit is nearer RunPart() gets 5. The
    // subtraction is held at 0, so that a count already past runLimit_ does not wrap into a huge
    // one.
    uint64_t part = std::min(limit, target_.Steps() + kSnapshotInterval);
    part = std::min(part, runLimit_);
    end = target_.RunPart(part - std::min(part, target_.Steps()));
    if (target_.Sessions() != sessions_ && end != RunEnd::SessionEnded) {
      // The loader's reset starts a new program: the past before it is gone.
      // (With --once the session's end is the run's: no reset.)
      sessions_ = target_.Sessions();
      history_.Restart(chip);
    } else {
      history_.Record(chip);
    }
    // Pauses are polled here as well as at the end of a part. Each declined stop begins a new
    // part, so a breakpoint hit more often than kSnapshotInterval would keep the run from getting
    // there. `limit` is not moved, so the steps already made still count for the command.
    if (end == RunEnd::Stopped && !Accept(chip)) {
      // A breakpoint whose condition or hit count says no: on, past it.
      if (pause_.exchange(false) || target_.TakeInterrupt()) {
        paused = true;
        break;
      }
      probe_.stopped = false;
      probe_.reason = StopReason::None;
      probe_.resuming = true;
      zqsim::AttachProbe(chip, probe_);
      continue;
    }
    // Comes before the test of the command's limit: when both fall on the same step, the run is
    // over and is reported as ended, not as a finished step.
    if (end == RunEnd::StepLimit && target_.Steps() >= runLimit_) {
      ended_ = true;
      break;
    }
    // Only a part is done, not the command. This is where a program that meets no breakpoint
    // notices a pause.
    if (end == RunEnd::StepLimit && target_.Steps() < limit) {
      if (pause_.exchange(false) || target_.TakeInterrupt()) {
        paused = true;
        break;
      }
      continue;
    }
    break;
  }
  // A pause that woke the line with a signal: the signal is the pause's, not the user's.
  if (paused || end == RunEnd::Signal) {
    if (wakeSent_.exchange(false)) target_.TakeInterrupt();
  }
  lastEnd_ = end;
  // After --once's session, --time or --steps there is nothing more to run.
  if (end == RunEnd::SessionEnded || end == RunEnd::TimeLimit) ended_ = true;
  StopInfo info = paused ? StopInfo{StopKind::Pause, end, 0, 0, 0, false, 0, 0, "interrupted", ""}
                         : Stopped(stepKind, stepText, end);
  if (end == RunEnd::Signal) {
    // Ctrl-C (or the line's signal) while it ran: a pause, after which it can go on.
    info.text = "interrupted";
    lastEnd_ = RunEnd::Stopped;
  }
  // Stepping settings serve one command only. They are cleared after Stopped() has read the reason
  // from the probe, and the probe is attached again so that the chip goes by the cleared state.
  probe_.ClearStepping();
  probe_.stopped = false;
  zqsim::AttachProbe(chip, probe_);
  return info;
}

StopInfo Debugger::Start() {
  // Go() takes a changed session count for a new program and restarts the history, so the count
  // must be noted before running. The history starts over only after Begin(), so its past begins
  // with the chip as Begin() leaves it.
  sessions_ = target_.Sessions();
  target_.Begin();
  history_.Restart(Simulated());
  probe_.stopAtFirst = true;
  StopInfo info = Go(UINT64_MAX, StopKind::Entry, "stopped before the first instruction");
  if (info.kind == StopKind::Step) info.kind = StopKind::Entry;
  return info;
}

StopInfo Debugger::Continue() {
  // Without this the breakpoint at the present PC, where the program may just have stopped, would
  // stop it again at once.
  probe_.resuming = true;
  return Go(UINT64_MAX, StopKind::Step, "continue");
}

StopInfo Debugger::StepInstruction(uint64_t count) {
  // When the count runs out, RunPart() ends with StepLimit, and Stopped() turns that into a
  // finished step.
  probe_.resuming = true;
  return Go(count, StopKind::Step, "step");
}

StopInfo Debugger::StepOverInstruction() {
  const Chip& chip = Simulated();
  // The kind of instruction only chooses the text of the stop. The probe is set up alike for calls
  // and others, with the number of live calls at the start as its measure of depth.
  const zqdis::Flow flow = zqdis::FlowOf(zqsim::DecodeAt(chip, chip.cpu.pc));
  const bool call = flow == zqdis::Flow::Call || flow == zqdis::Flow::IndirectCall;
  probe_.overSet = true;
  probe_.overDepth = zqsim::LiveCalls(chip);
  probe_.resuming = true;
  return Go(UINT64_MAX, StopKind::Step, call ? "next" : "step");
}

StopInfo Debugger::StepOut() {
  const Chip& chip = Simulated();
  // The innermost call's frame: SP rises above it when it returns, whatever
  // the routine pushed and pulled in between. Without one, SP as it is.
  const size_t live = zqsim::LiveCalls(chip);
  probe_.finishSet = true;
  probe_.finishSp = live > 0 ? chip.calls.frames[live - 1].sp : chip.cpu.sp;
  probe_.resuming = true;
  return Go(UINT64_MAX, StopKind::Step, "finish");
}

StopInfo Debugger::Until(uint16_t address) {
  probe_.untilSet = true;
  probe_.untilAddress = address;
  // Breakpoints and watchpoints stay in the probe, so the run can also stop before it reaches the
  // address.
  probe_.resuming = true;
  return Go(UINT64_MAX, StopKind::Until, "until");
}

// The addresses around `pc` that belong to its line.
void Debugger::LineRange(uint16_t pc, bool inner, uint16_t& low, uint16_t& high) const {
  // Needs a loaded source map; callers check lines_ first. If $8001 to $8005 share a line and pc
  // is $8003, the range is $8001 to $8005; code of the same line elsewhere is not included. Where
  // no line is known, the range is pc alone. The bounds tests keep the indexes within the 64 KiB.
  const std::vector<SourcePlace>& places = inner ? lines_->inner : lines_->outer;
  const SourcePlace place = places[pc];
  low = high = pc;
  if (!place.Known()) return;
  while (low > 0 && places[low - 1] == place) --low;
  while (high < 0xFFFF && places[high + 1] == place) ++high;
}

StopInfo Debugger::StepByLine(bool over) {
  const Chip& chip = Simulated();
  if (!lines_) return over ? StepOverInstruction() : StepInstruction(1);
  probe_.lineSet = true;
  // Stepping over goes by the outer places and notes the present call depth. Stepping into goes by
  // the inner places with depth -1, which no count of live calls can equal.
  probe_.lineStarts = over ? &lines_->outerStarts : &lines_->innerStarts;
  LineRange(chip.cpu.pc, !over, probe_.lineLow, probe_.lineHigh);
  probe_.lineDepth = over ? static_cast<int>(zqsim::LiveCalls(chip)) : -1;
  probe_.resuming = true;
  return Go(UINT64_MAX, StopKind::Step, over ? "next line" : "step line");
}

StopInfo Debugger::StepLine() { return StepByLine(false); }
StopInfo Debugger::StepOver() { return StepByLine(true); }

StopInfo Debugger::BackTo(uint64_t position, uint16_t pc, StopKind kind, const std::string& text) {
  Chip& chip = Simulated();
  StopInfo info;
  // Positions count instructions since the start, and the history wants a distance: from 1000 back
  // to 990 is 10. `position` must not lie ahead of the chip.
  const uint64_t count = chip.instructions - position;
  std::string error;
  if (!history_.Back(chip, count, error)) {
    info.kind = StopKind::Refused;
    info.error = error;
    return info;
  }
  // A stop at an interrupt handler's first instruction comes after the entry.
  if (chip.cpu.pc != pc && (chip.interrupts.asserted || chip.interrupts.waiting))
    zqsim::ServeBeforeStep(chip, chip.nextEvent);
  // Going back reopens a run that was over, so that Go() no longer refuses. The target's step
  // count goes down as well, which leaves room below the limits again.
  ended_ = false;
  lastEnd_ = RunEnd::Stopped;
  target_.WentBack(count);
  info.kind = kind;
  info.text = text;
  return info;
}

StopInfo Debugger::StepBack(uint64_t count) {
  Chip& chip = Simulated();
  std::string error;
  StopInfo info;
  // A count beyond the history is refused as a whole; the chip does not go back part of the way.
  if (count > history_.Depth(chip)) {
    info.kind = StopKind::Refused;
    info.error = "the history reaches " + std::to_string(history_.Depth(chip)) + " instructions back";
    return info;
  }
  return BackTo(chip.instructions - count, chip.cpu.pc, StopKind::Back, "back " + std::to_string(count));
}

StopInfo Debugger::StepBackLine(bool over) {
  Chip& chip = Simulated();
  if (!lines_) return StepBack(1);
  // A separate probe with the settings of a forward line step, so that the search through the past
  // leaves probe_ alone. Every stop is accepted, and the latest one is where to go.
  zqsim::Probe search;
  search.lineSet = true;
  search.lineStarts = over ? &lines_->outerStarts : &lines_->innerStarts;
  LineRange(chip.cpu.pc, !over, search.lineLow, search.lineHigh);
  search.lineDepth = over ? static_cast<int>(zqsim::LiveCalls(chip)) : -1;
  uint64_t position = 0;
  uint16_t pc = 0;
  if (!history_.LastStop(chip, search, [](const Chip&) { return true; }, position, pc)) {
    StopInfo info;
    info.kind = StopKind::Refused;
    info.error = "no earlier line in the history (" + std::to_string(history_.Depth(chip)) + " instructions)";
    return info;
  }
  return BackTo(position, pc, StopKind::Back, "back a line");
}

StopInfo Debugger::ReverseContinue() {
  Chip& chip = Simulated();
  // The search probe gets copies of the breakpoints and watchpoints but no stepping settings. The
  // watch tables keep their order, so watchItems_ fits its indexes too.
  zqsim::Probe search;
  search.breaks = probe_.breaks;
  search.watchCount = probe_.watchCount;
  search.watches = probe_.watches;
  search.MarkWatched();
  const std::vector<Item> saved = items_;  // the hits the search counts are not the run's
  uint64_t position = 0;
  uint16_t pc = 0;
  int item = 0;
  StopInfo access;  // the latest watchpoint stop's access, for the stop line
  const bool found = history_.LastStop(
      chip, search,
      [&](const Chip& at) {
        if (search.reason == StopReason::Watchpoint) {
          const size_t index = static_cast<size_t>(search.watchIndex);
          item = index < watchItems_.size() ? watchItems_[index] : 0;
          access.accessPc = at.instructionPc;
          access.accessAddress = search.accessAddress;
          access.accessWrite = search.accessWrite;
          access.oldValue = search.oldValue;
          access.newValue = search.newValue;
          return true;
        }
        // Hit counts play no part in going back: a breakpoint with hitCount 3 is accepted at any
        // past pass that meets its condition.
        const Item* b = BreakAt(at.cpu.pc);
        if (b == nullptr) return false;
        if (!b->condition.empty()) {
          // The condition over the chip of the past.
          ExpressionContext context;
          context.registers = &at.cpu;
          context.names = &typed_;
          context.peek = [&at](uint16_t address) { return zqsim::PeekByte(at, address); };
          uint16_t value = 0;
          std::string error;
          // As in Accept(), a condition that cannot be evaluated counts as a stop.
          if (EvaluateExpression(b->condition, context, value, error) && value == 0) return false;
        }
        // Each accepted stop overwrites the one before, so `item` ends up with the stop that
        // `position` and `pc` describe.
        item = b->number;
        return true;
      },
      position, pc);
  items_ = saved;
  if (!found) {
    StopInfo info;
    info.kind = StopKind::Refused;
    info.error = "no breakpoint or watchpoint stop in the history (" + std::to_string(history_.Depth(chip)) +
                 " instructions)";
    return info;
  }
  const bool watch = ItemAt(item) != nullptr && ItemAt(item)->watch;
  StopInfo info = BackTo(position, pc, watch ? StopKind::Watchpoint : StopKind::Breakpoint,
                         (watch ? "watchpoint " : "breakpoint ") + std::to_string(item));
  info.item = item;
  // BackTo() may have refused, and then its kind is Refused. The access is filled in only for a
  // move that was made.
  if (watch && info.kind == StopKind::Watchpoint) {
    info.accessPc = access.accessPc;
    info.accessAddress = access.accessAddress;
    info.accessWrite = access.accessWrite;
    info.oldValue = access.oldValue;
    info.newValue = access.newValue;
  }
  return info;
}

// Lists the innermost frame first: the PC, then one frame for each live call, so two live calls
// give three frames. A frame's entry and interrupt mark come from the call that led into it, one
// index further out than the call whose return address gives its pc; the outermost frame has none
// and gets entry 0.
std::vector<Frame> Debugger::CallStack() const {
  const Chip& chip = Simulated();
  std::vector<Frame> frames;
  Frame top;
  top.pc = chip.cpu.pc;
  const size_t live = zqsim::LiveCalls(chip);
  top.entry = live > 0 ? chip.calls.frames[live - 1].entry : 0;
  top.interrupt = live > 0 && chip.calls.frames[live - 1].interrupt;
  if (top.interrupt) top.source = zqsim::SourceName(static_cast<zqsim::Source>(chip.calls.frames[live - 1].source));
  top.place = PlaceOf(top.pc);
  frames.push_back(top);
  for (size_t i = live; i-- > 0;) {
    const zqsim::CallFrame& call = chip.calls.frames[i];
    // The return address as the program pushed it (it may have changed it).
    const uint16_t at = static_cast<uint16_t>(call.sp + (call.interrupt ? 8 : 1));
    // SP points at the free byte below the last push, and the high byte of an address lies lower.
    // With sp $00F0, a call's return address is at $00F1 and $00F2. An interrupt pushes seven more
    // bytes of registers after it, so there it is at $00F8 and $00F9.
    const uint16_t pushed =
        static_cast<uint16_t>(zqsim::PeekByte(chip, at) << 8 | zqsim::PeekByte(chip, static_cast<uint16_t>(at + 1)));
    Frame f;
    // A call stands at its JSR or BSR while the return address still follows it.
    const bool sited = !call.interrupt && static_cast<uint16_t>(call.site + zqsim::DecodeAt(chip, call.site).length) == pushed;
    // A three-byte JSR at $8000 pushes $8003; while the stack still holds that, the frame shows
    // $8000. If the program changed it to $8010, the frame shows $8010, where the return will
    // really go. An interrupted program shows the address at which it resumes.
    f.pc = sited ? call.site : pushed;
    f.entry = i > 0 ? chip.calls.frames[i - 1].entry : 0;
    f.interrupt = i > 0 && chip.calls.frames[i - 1].interrupt;
    if (f.interrupt) f.source = zqsim::SourceName(static_cast<zqsim::Source>(chip.calls.frames[i - 1].source));
    f.place = PlaceOf(f.pc);
    frames.push_back(f);
  }
  return frames;
}

}  // namespace zqdbg
