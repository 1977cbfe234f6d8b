/*
 * Lets a user drive a simulated chip from a prompt: run it, stop it, look into it, change it and
 * step back. RunMonitor opens the input and hands it to a Monitor, whose loop reads a line, looks
 * its first word up in a table and calls that command's handler. The running commands first set
 * their stop conditions in the shared probe, then go through Go, which runs the simulation in
 * parts and records the history that back draws on. Addresses are typed against one table of
 * names, rebuilt when symbols are loaded, and shown through another path that prefers symbols to
 * register names.
 */
#include "simulator/monitor.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <sstream>
#include <vector>

#include "common/hex_text.h"
#include "disassembler/address_text.h"
#include "disassembler/registers.h"
#include "disassembler/symbol_file.h"
#include "chip/cpu.h"
#include "simulator/history.h"
#include "chip/memory_map.h"
#include "simulator/monitor_input.h"
#include "chip/opcodes.h"
#include "chip/probe.h"

namespace zqsim {
namespace {

constexpr const char* kPrompt = "(zqsim) ";
constexpr int kDefaultDisassembly = 10;
constexpr int kDefaultDump = 64;
// The whole 16-bit address space, so one mem command can show every address once.
constexpr int kDumpLimit = 0x10000;
// A name shown as NAME+offset reaches this far above the name.
constexpr unsigned kNearbyName = 0x100;

// Only the low 16 bits of `value` are shown, after the '$' that marks hexadecimal: 0x12 with two
// digits gives $12.
std::string Hex(unsigned value, int digits) {
  std::string text(1, '$');
  text += zq::HexText(static_cast<uint16_t>(value), digits);
  return text;
}

// Splits at white space of any length; a blank line gives no words, which Execute takes as nothing
// to do.
std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string RegistersText(const Registers& r) {
  char text[64];
  std::snprintf(text, sizeof text, "A=%02X B=%02X X=%04X Y=%04X S=%04X C=%02X", r.a, r.b, r.x, r.y, r.sp, r.ccr);
  return text;
}

// Names for the monitor: the loaded symbols first, then the chip's registers.
class MonitorNames : public zqdis::Names {
 public:
  explicit MonitorNames(const zqdis::SymbolTable& symbols) : symbols_(symbols) {}
  // A loaded symbol wins over a register's name at the same address. A jump or call target without
  // a symbol gets no name, since a register's name would mislead there.
  std::string Text(uint16_t address, zqdis::Use use, uint16_t) const override {
    if (const zqdis::Symbol* s = symbols_.ForValue(address)) return s->name;
    return use == zqdis::Use::Target ? "" : zqdis::RegisterText(address);
  }

 private:
  // A reference, not a copy: names that the symbols command adds later show up here at once.
  const zqdis::SymbolTable& symbols_;
};

class Monitor {
 public:
  Monitor(Simulation& sim, const MonitorOptions& options, std::FILE* out)
      : sim_(sim), chip_(sim.chip), options_(options), out_(out), names_(symbols_) {
    int count = 0;
    const zqdis::RegisterName* registers = zqdis::RegisterNames(count);
    // Registers are known by their offset, while addresses are typed in full: offset $04 becomes
    // $1004.
    for (int i = 0; i < count; ++i) registerTable_.symbols.push_back({registers[i].name, static_cast<uint16_t>(0x1000 + registers[i].offset)});
    RebuildTyped();
  }

  // Returns how the last run ended, which quit and the end of input leave as it was. The
  // simulation is begun before the history is restarted, so that the first copy holds the chip in
  // its starting state.
  RunEnd Run(MonitorInput& input) {
    history_.Attach(sim_.stimulus);
    sessions_ = sim_.sessions;
    if (sim_.line != nullptr && sim_.hasLine) {
      // The wrapper stands in for the real line so that its traffic reaches the history too. It is
      // put in place before BeginRun, so nothing passes it by.
      recording_ = std::make_unique<RecordingLine>(*sim_.line, chip_, history_);
      realLine_ = sim_.line;
      sim_.line = recording_.get();
    }
    BeginRun(sim_);
    history_.Restart(chip_);
    probe_.stopAtFirst = true;
    // The probe's stopAtFirst ends this run at once, so the user sees where the program stands
    // before the first prompt.
    Go(UINT64_MAX, "stopped before the first instruction");
    std::string line;
    for (;;) {
      const InputResult got = input.Next(kPrompt, line, out_);
      // Ctrl-C at the prompt ends zqsim, as it ends any run.
      if (got == InputResult::Interrupted) lastEnd_ = RunEnd::Signal;
      if (got != InputResult::Line) break;
      const bool more = Execute(line);
      std::fflush(out_);
      if (!more) break;
    }
    // The simulation outlives the monitor, which owns the wrapper; without this the simulation
    // would keep a pointer to a destroyed line.
    if (realLine_ != nullptr) sim_.line = realLine_;
    return lastEnd_;
  }

 private:
  // One breakpoint or watchpoint as the user knows it: its number is its index in items_ plus one.
  // Deleted items keep their place, so the other numbers never shift and none is given twice.
  struct Item {
    bool watch = false;
    uint16_t address = 0;  // a breakpoint's
    // The watchpoint's slot in the probe's array, or -1 for a breakpoint. Delete may move a
    // watchpoint to another slot, so this is not the number shown.
    int watchIndex = -1;
    bool deleted = false;
  };

  void Say(const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }
  void Error(const std::string& text) { Say("error: " + text); }

  // typed_ is a joined copy, so this must be called after each change to symbols_; otherwise new
  // names would be shown but not understood when typed.
  void RebuildTyped() {
    typed_ = symbols_;
    typed_.symbols.insert(typed_.symbols.end(), registerTable_.symbols.begin(), registerTable_.symbols.end());
  }

  // Tries an exact symbol, then a register, then the nearest symbol below. With LOOP at $8000,
  // $8012 gives LOOP+$12, but $8100 is 0x100 away and gives nothing. An empty result means that no
  // name fits.
  std::string NameOf(uint16_t address) const {
    if (const zqdis::Symbol* s = symbols_.ForValue(address)) return s->name;
    std::string reg = zqdis::RegisterText(address);
    if (!reg.empty()) return reg;
    const zqdis::Symbol* best = nullptr;
    for (const zqdis::Symbol& s : symbols_.symbols)
      if (s.value < address && static_cast<unsigned>(address - s.value) < kNearbyName && (best == nullptr || s.value > best->value)) best = &s;
    if (best == nullptr) return "";
    std::string text = best->name;
    text += "+";
    text += Hex(address - best->value, 2);
    return text;
  }

  std::string Place(uint16_t address) const {
    std::string text = Hex(address, 4);
    const std::string name = NameOf(address);
    if (!name.empty()) {
      text += " ";
      text += name;
    }
    return text;
  }

  // The instruction shown is the one at the PC, the next to run, not the one that caused the stop.
  std::string StopLine(const std::string& why) const {
    const Disassembly d = Disassemble(chip_, chip_.cpu.pc, &names_);
    return why + ": " + Place(chip_.cpu.pc) + "  " + d.text + "  " + RegistersText(chip_.cpu);
  }

  // Looks for a pending signal without waiting, and reads it off the descriptor so that the same
  // Ctrl-C is not seen twice. A negative descriptor means there is none to look at.
  bool TakeSignal() {
    if (options_.signalFd < 0) return false;
    struct pollfd p{options_.signalFd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    struct signalfd_siginfo info;
    return read(options_.signalFd, &info, sizeof info) > 0;
  }

  // Runs until a stop; `steps` instructions at most. Copies for `back` are
  // taken between parts of kSnapshotInterval instructions.
  void Go(uint64_t steps, const std::string& stepWhy) {
    // Only back clears this state. The caller has already set its stop condition, so that is
    // dropped here, or it would act in a later run.
    if (ended_) {
      probe_.ClearStepping();
      return Error("the run is over (" + EndWhy(lastEnd_, stepWhy) + "); back, or quit");
    }
    steps = std::min(steps, options_.commandLimit);
    // UINT64_MAX stands for no limit and is kept as it is, since adding the steps already run
    // would wrap round to a small number.
    const uint64_t limit = steps == UINT64_MAX ? UINT64_MAX : sim_.steps + steps;
    probe_.stopped = false;
    probe_.reason = StopReason::None;
    AttachProbe(chip_, probe_);
    std::string why;
    for (;;) {
      // Each part ends at the nearer of the command's limit and the next copy. With 100 steps run,
      // step 3 gives a limit of 103 and a single part if the interval is longer than that;
      // continue goes through part after part.
      sim_.stepLimit = std::min(limit, sim_.steps + kSnapshotInterval);
      const RunEnd end = RunPart(sim_);
      if (sim_.sessions != sessions_ && end != RunEnd::SessionEnded) {
        // The loader's reset starts a new program: the past before it is gone.
        // (With --once the session's end is the run's: no reset.)
        sessions_ = sim_.sessions;
        history_.Restart(chip_);
      } else {
        // Recorded after the last part as well, so the history reaches the place where the run
        // stopped.
        history_.Record(chip_);
      }
      lastEnd_ = end;
      // After --once's session or --time there is nothing more to run.
      ended_ = end == RunEnd::SessionEnded || end == RunEnd::TimeLimit;
      // A step limit short of the command's own is just the end of a part. The run goes on unless
      // a signal is waiting, which is looked for here between parts.
      if (end == RunEnd::StepLimit && sim_.steps < limit) {
        if (TakeSignal()) {
          why = "interrupted";
          break;
        }
        continue;
      }
      // Takes the signal that ended the run, if it is still waiting, so that it does not also
      // interrupt the prompt or the next command.
      if (end == RunEnd::Signal) TakeSignal();
      why = EndWhy(end, stepWhy);
      break;
    }
    // until, next and finish hold for one run; breakpoints and watchpoints are the user's and
    // stay.
    probe_.ClearStepping();
    probe_.stopped = false;
    // The stops have changed since the probe was attached above, so it is attached again in its
    // present state.
    AttachProbe(chip_, probe_);
    Say(StopLine(why));
  }

  // `stepWhy` is the command's own wording, used when its step count ran out or when the probe
  // gives no reason of its own.
  std::string EndWhy(RunEnd end, const std::string& stepWhy) const {
    switch (end) {
      case RunEnd::Stopped: return StopWhy(stepWhy);
      case RunEnd::StepLimit: return stepWhy;
      case RunEnd::Halted: return HaltText(chip_.halt);
      case RunEnd::WaitsForLine: return "the program waits for a character, which no line brings";
      case RunEnd::SessionEnded: return "the loader closed the line after its session";
      case RunEnd::Signal: return "interrupted";
      case RunEnd::TimeLimit: return "the --time given has passed";
    }
    return stepWhy;
  }

  // Breakpoints are looked up by the PC, as the chip stops before running the instruction there.
  // For a watchpoint the instruction that made the access is named separately, because the stop
  // line shows the PC.
  std::string StopWhy(const std::string& stepWhy) const {
    switch (probe_.reason) {
      case StopReason::Breakpoint: return "breakpoint " + std::to_string(NumberOfBreak(chip_.cpu.pc));
      case StopReason::Watchpoint:
        return "watchpoint " + std::to_string(NumberOfWatch(probe_.watchIndex)) + ": " +
               (probe_.accessWrite ? "write of " : "read of ") + Place(probe_.accessAddress) + " by the instruction at " +
               Place(chip_.instructionPc);
      case StopReason::Until: return "until";
      case StopReason::Next: return "next";
      case StopReason::Finish: return "finish";
      default: return stepWhy;
    }
  }

  // Gives the number the user sees, or 0 when no live breakpoint is at `address`; Break uses the 0
  // to refuse duplicates.
  int NumberOfBreak(uint16_t address) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (!items_[i].deleted && !items_[i].watch && items_[i].address == address) return static_cast<int>(i + 1);
    return 0;
  }
  int NumberOfWatch(int index) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (!items_[i].deleted && items_[i].watch && items_[i].watchIndex == index) return static_cast<int>(i + 1);
    return 0;
  }

  // Reports its own error, so a caller only has to return when this gives false. Symbols, register
  // names and plain numbers are all taken.
  bool Address(const std::string& text, uint16_t& value) {
    std::string error;
    if (zqdis::ParseAddress(text, &typed_, value, error)) return true;
    Error(error);
    return false;
  }

  // Zero is refused, so callers can rely on at least 1. The limit is cut to 32 bits because that
  // is what ParseNumber works in.
  bool Count(const std::string& text, uint64_t limit, uint64_t& value) {
    uint32_t v = 0;
    if (!zqdis::ParseNumber(text, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)), v) || v == 0) {
      Error("not a count from 1 to " + std::to_string(limit) + ": " + text);
      return false;
    }
    value = v;
    return true;
  }

  // Stepping from a breakpoint: its instruction runs first.
  void Resume() { probe_.resuming = true; }

  using Words = std::vector<std::string>;
  using Handler = void (Monitor::*)(const Words&);
  // A row of the table in Execute: a new command needs a handler of this signature and a row
  // there, and a mention in Help.
  struct Command {
    const char* name;
    const char* shortName;  // or nullptr
    Handler run;
  };

  // False when the monitor ends (quit).
  bool Execute(const std::string& line) {
    // quit is not in the table, because a handler returns nothing and so could not end the loop.
    static constexpr Command kCommands[] = {
        {"break", "b", &Monitor::Break},      {"delete", nullptr, &Monitor::Delete},
        {"breaks", nullptr, &Monitor::Breaks}, {"watch", nullptr, &Monitor::Watch},
        {"step", "s", &Monitor::StepCommand}, {"next", "n", &Monitor::Next},
        {"finish", nullptr, &Monitor::Finish}, {"continue", "c", &Monitor::Continue},
        {"until", nullptr, &Monitor::Until},   {"back", nullptr, &Monitor::Back},
        {"regs", nullptr, &Monitor::Regs},     {"set", nullptr, &Monitor::Set},
        {"mem", nullptr, &Monitor::Mem},       {"poke", nullptr, &Monitor::Poke},
        {"dis", nullptr, &Monitor::Dis},       {"symbols", nullptr, &Monitor::Symbols},
        {"trace", nullptr, &Monitor::Trace},   {"cycles", nullptr, &Monitor::Cycles},
        {"help", nullptr, &Monitor::Help},
    };
    const Words w = SplitWords(line);
    if (w.empty()) return true;
    if (w[0] == "quit" || w[0] == "q") return false;
    for (const Command& c : kCommands) {
      // Names must match in full; no other abbreviation than the short name is taken, so "st" is
      // unknown while "s" and "step" both step.
      if (w[0] != c.name && (c.shortName == nullptr || w[0] != c.shortName)) continue;
      (this->*c.run)(w);
      return true;
    }
    Error("unknown command " + w[0] + " (help lists them)");
    return true;
  }

  void Break(const Words& w) {
    uint16_t a = 0;
    if (w.size() != 2) return Error("break ADDR|NAME");
    if (!Address(w[1], a)) return;
    if (NumberOfBreak(a) != 0) return Error("breakpoint " + std::to_string(NumberOfBreak(a)) + " is there already");
    // The flags are one per address and duplicates were refused above, so their count is the
    // number of live breakpoints.
    if (probe_.breaks.count() >= kBreakpointCapacity) return Error("at most " + std::to_string(kBreakpointCapacity) + " breakpoints");
    probe_.breaks[a] = true;
    items_.push_back({false, a, -1, false});
    Say("breakpoint " + std::to_string(items_.size()) + " at " + Place(a));
  }

  // Without a mode only writes are watched. The mode is told by the number of words, so a range
  // has to be typed without spaces.
  void Watch(const Words& w) {
    size_t at = 1;
    bool read = false, write = true;
    if (w.size() == 3) {
      if (w[1] == "r") read = true, write = false;
      else if (w[1] == "w") read = false, write = true;
      else if (w[1] == "rw") read = write = true;
      else return Error("watch [r|w|rw] ADDR[-ADDR]");
      at = 2;
    }
    if (w.size() != at + 1) return Error("watch [r|w|rw] ADDR[-ADDR]");
    const std::string& range = w[at];
    // The search starts at the second character, so a leading dash is never taken for the middle
    // of a range.
    const size_t dash = range.find('-', 1);
    uint16_t low = 0, high = 0;
    // A dash after a name may be name-offset: a range needs an address after it.
    std::string error;
    if (dash != std::string::npos && zqdis::ParseAddress(range.substr(dash + 1), &typed_, high, error) &&
        zqdis::ParseAddress(range.substr(0, dash), &typed_, low, error)) {
      if (high < low) return Error("the range ends before it begins: " + range);
    } else {
      if (!Address(range, low)) return;
      // The attempt above may have left the part after the dash in `high`, so it is set again for
      // a single address.
      high = low;
    }
    if (probe_.watchCount == kWatchpointCapacity) return Error("at most " + std::to_string(kWatchpointCapacity) + " watchpoints");
    probe_.watches[probe_.watchCount] = {low, high, read, write};
    // The item takes the slot just filled, and only then does the count move past it.
    items_.push_back({true, 0, probe_.watchCount++, false});
    std::string what = Place(low);
    if (high != low) what += " to " + Place(high);
    Say("watchpoint " + std::to_string(items_.size()) + " on " + (read && write ? "reads and writes" : read ? "reads" : "writes") +
        " of " + what);
  }

  void Delete(const Words& w) {
    uint64_t number = 0;
    if (w.size() != 2) return Error("delete N");
    if (!Count(w[1], 100000, number)) return;
    // Count has ruled out 0, so `number - 1` is a valid index once the upper bound is checked.
    if (number > items_.size() || items_[number - 1].deleted) return Error("no breakpoint or watchpoint " + w[1]);
    Item& item = items_[number - 1];
    item.deleted = true;
    if (!item.watch) {
      probe_.breaks[item.address] = false;
    } else {
      // The last watchpoint takes the place of the deleted one.
      const int last = --probe_.watchCount;
      probe_.watches[item.watchIndex] = probe_.watches[last];
      // Items that pointed to the moved slot must follow it: with slots 0, 1 and 2 in use,
      // deleting slot 0 moves slot 2 there, and its item changes from 2 to 0. If the last slot is
      // the one deleted, nothing changes, as its item is already marked.
      for (Item& other : items_)
        if (other.watch && !other.deleted && other.watchIndex == last) other.watchIndex = item.watchIndex;
    }
    Say("deleted " + w[1]);
  }

  void Breaks(const Words& = {}) {
    bool any = false;
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      if (item.deleted) continue;
      any = true;
      if (!item.watch) {
        Say(std::to_string(i + 1) + "  break  " + Place(item.address));
      } else {
        const Watchpoint& wp = probe_.watches[item.watchIndex];
        std::string text = std::to_string(i + 1) + "  watch " + (wp.read && wp.write ? "rw " : wp.read ? "r  " : "w  ") + Place(wp.low);
        if (wp.high != wp.low) text += " to " + Place(wp.high);
        Say(text);
      }
    }
    if (!any) Say("no breakpoints or watchpoints");
  }

  void StepCommand(const Words& w) {
    uint64_t count = 1;
    if (w.size() > 2) return Error("step [N]");
    if (w.size() == 2 && !Count(w[1], UINT32_MAX, count)) return;
    Resume();
    Go(count, "step");
  }

  // Anything but a call is a single step. A call runs until control is back behind it: for a
  // three-byte call at $8010 the stop is set at $8013.
  void Next(const Words& = {}) {
    const zqdis::Instruction i = DecodeAt(chip_, chip_.cpu.pc);
    const zqdis::Flow flow = zqdis::FlowOf(i);
    if (flow != zqdis::Flow::Call && flow != zqdis::Flow::IndirectCall) {
      Resume();
      return Go(1, "step");
    }
    probe_.nextSet = true;
    probe_.nextAddress = static_cast<uint16_t>(chip_.cpu.pc + i.length);
    // The stack pointer goes with the address because a recursive routine can reach the same
    // address at a deeper level.
    probe_.nextSp = chip_.cpu.sp;
    Resume();
    Go(UINT64_MAX, "next");
  }

  void Finish(const Words& = {}) {
    probe_.finishSet = true;
    // The stack pointer as it is now is the mark against which the probe judges that the current
    // routine has returned.
    probe_.finishSp = chip_.cpu.sp;
    Resume();
    Go(UINT64_MAX, "finish");
  }

  void Continue(const Words& = {}) {
    Resume();
    Go(UINT64_MAX, "continue");
  }

  // The other stops stay active, so a breakpoint or watchpoint may end the run before the address
  // is reached.
  void Until(const Words& w) {
    uint16_t a = 0;
    if (w.size() != 2) return Error("until ADDR");
    if (!Address(w[1], a)) return;
    probe_.untilSet = true;
    probe_.untilAddress = a;
    Resume();
    Go(UINT64_MAX, "until");
  }

  void Back(const Words& w) {
    uint64_t count = 1;
    if (w.size() > 2) return Error("back [N]");
    if (w.size() == 2 && !Count(w[1], UINT32_MAX, count)) return;
    std::string error;
    if (!history_.Back(chip_, count, error)) return Error(error);
    // The chip is back before the end of its run, so it may run again.
    ended_ = false;
    // The step count goes back with the chip, from 100 to 97 for back 3, and stops at 0 because an
    // unsigned count would wrap.
    sim_.steps = sim_.steps >= count ? sim_.steps - count : 0;
    Say(StopLine("back " + std::to_string(count)));
  }

  void Regs(const Words& = {}) {
    const Registers& r = chip_.cpu;
    static const char kFlags[] = "SXHINZVC";
    std::string flags;
    // Goes from bit 7 down, a letter for a set flag and a dash for a clear one: CCR=$D0 gives
    // SX-I----.
    for (int b = 0; b < 8; ++b) flags += (r.ccr & (0x80 >> b)) ? kFlags[b] : '-';
    char text[128];
    std::snprintf(text, sizeof text, "A=%02X B=%02X D=%04X X=%04X Y=%04X SP=%04X PC=%04X CCR=%02X %s", r.a, r.b,
                  r.a << 8 | r.b, r.x, r.y, r.sp, r.pc, r.ccr, flags.c_str());
    Say(text);
  }

  void Set(const Words& w) {
    if (w.size() != 3) return Error("set REG VALUE (A B D X Y SP PC CCR)");
    std::string reg = w[1];
    std::transform(reg.begin(), reg.end(), reg.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    uint16_t value = 0;
    // The value is read as an address, so a symbol or NAME+offset can be given, as in setting PC
    // to a routine.
    if (!Address(w[2], value)) return;
    const bool eight = reg == "A" || reg == "B" || reg == "CCR" || reg == "C";
    // Checked before anything is stored, so a value that is too wide is refused instead of losing
    // its high byte.
    if (eight && value > 0xFF) return Error(reg + " holds 8 bits: " + w[2]);
    Registers& r = chip_.cpu;
    if (reg == "A") r.a = static_cast<uint8_t>(value);
    else if (reg == "B") r.b = static_cast<uint8_t>(value);
    else if (reg == "D") r.a = static_cast<uint8_t>(value >> 8), r.b = static_cast<uint8_t>(value);
    else if (reg == "X") r.x = value;
    else if (reg == "Y") r.y = value;
    else if (reg == "SP" || reg == "S") r.sp = value;
    else if (reg == "PC") r.pc = value;
    else if (reg == "CCR" || reg == "C") r.ccr = static_cast<uint8_t>(value);
    else return Error("no register " + w[1] + " (A B D X Y SP PC CCR)");
    // No instruction made this change, so running forward from an older copy would not bring it
    // back; the history needs the chip as it is now.
    history_.Record(chip_, true);
    Regs();
  }

  void Mem(const Words& w) {
    uint16_t a = 0;
    uint64_t length = kDefaultDump;
    if (w.size() < 2 || w.size() > 3) return Error("mem ADDR [LEN]");
    if (!Address(w[1], a)) return;
    if (w.size() == 3 && !Count(w[2], kDumpLimit, length)) return;
    for (uint64_t row = 0; row < length; row += 16) {
      // The address wraps at 16 bits, so a dump that passes $FFFF goes on at $0000.
      const uint16_t at = static_cast<uint16_t>(a + row);
      std::string hex = Hex(at, 4) + " ", text;
      for (uint64_t i = 0; i < 16 && row + i < length; ++i) {
        const uint8_t b = PeekByte(chip_, static_cast<uint16_t>(at + i));
        hex += ' ';
        hex += zq::HexText(b, 2);
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      }
      // Pads a short last row so that its characters line up with those above: 6 columns for the
      // address and its space, 3 for each of 16 bytes, and a gap of 2.
      hex.resize(6 + 16 * 3 + 2, ' ');
      Say(hex + text);
    }
  }

  // Memory as the chip holds it, without the side effects of a CPU write.
  bool PokeByte(uint16_t a, uint8_t v) {
    // The order of the tests matters: the internal EEPROM lies within the address range of the
    // external one, so it has to be asked first.
    if (a < kRamSize) chip_.ram[a] = v;
    else if (a >= kRegisterBase && a < kRegisterBase + kRegisterCount) {
      chip_.registers[a - kRegisterBase] = v;
      MapPlainPages(chip_);  // PPROG's EELAT decides whether the internal EEPROM reads plainly
    }
    else if (a >= kInternalEepromBase && a < kInternalEepromBase + kInternalEepromSize) chip_.eeprom.bytes[a - kInternalEepromBase] = v;
    else if (a >= kExternalEepromBase) chip_.external.bytes[a - kExternalEepromBase] = v;
    else return false;
    return true;
  }

  void Poke(const Words& w) {
    uint16_t a = 0;
    if (w.size() < 3) return Error("poke ADDR BYTE...");
    if (!Address(w[1], a)) return;
    // All bytes are parsed before the first is written, so a mistyped one leaves memory untouched.
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < w.size(); ++i) {
      uint32_t v = 0;
      if (!zqdis::ParseNumber(w[i], 0xFF, v)) return Error("not a byte: " + w[i]);
      bytes.push_back(static_cast<uint8_t>(v));
    }
    for (size_t i = 0; i < bytes.size(); ++i)
      if (!PokeByte(static_cast<uint16_t>(a + i), bytes[i])) return Error("no memory at " + Hex(static_cast<uint16_t>(a + i), 4));
    history_.Record(chip_, true);
    Say("poked " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte at " : " bytes at ") + Place(a));
  }

  void Dis(const Words& w) {
    // Without an address the listing starts at the PC, where the "=>" mark then stands on the
    // first line.
    uint16_t a = chip_.cpu.pc;
    uint64_t count = kDefaultDisassembly;
    if (w.size() > 3) return Error("dis [ADDR] [N]");
    if (w.size() >= 2 && !Address(w[1], a)) return;
    if (w.size() == 3 && !Count(w[2], 1000, count)) return;
    for (uint64_t n = 0; n < count; ++n) {
      const zqdis::Instruction i = DecodeAt(chip_, a);
      zqdis::TextStyle style;
      style.names = &names_;
      std::string bytes;
      for (int b = 0; b < i.length; ++b) bytes += zq::HexText(PeekByte(chip_, static_cast<uint16_t>(a + b)), 2) + " ";
      const zqdis::Symbol* label = symbols_.ForValue(a);
      char text[160];
      // The columns have fixed widths and the label is a symbol at exactly this address. snprintf
      // cuts a line that long names make too long for the buffer.
      std::snprintf(text, sizeof text, "%s %s  %-15s%-9s%-22s%s", a == chip_.cpu.pc ? "=>" : "  ", Hex(a, 4).c_str(),
                    bytes.c_str(), label != nullptr ? label->name.c_str() : "", zqdis::InstructionText(i, style).c_str(),
                    i.Legal() && i.info->cycles > 0 ? ("* " + std::to_string(i.info->cycles) + " cycles").c_str() : "");
      std::string out = text;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      Say(out);
      // The next address follows from the decoded length, so a start in the middle of an
      // instruction lists what the bytes mean from there.
      a = static_cast<uint16_t>(a + i.length);
    }
  }

  void Symbols(const Words& w) {
    if (w.size() != 2) return Error("symbols FILE");
    // Read into a table of its own first, so a file that fails leaves the loaded names as they
    // were. Names from several files add up.
    zqdis::SymbolTable table;
    std::string error;
    if (!zqdis::ReadSymbolFile(w[1], table, error)) return Error(error);
    symbols_.symbols.insert(symbols_.symbols.end(), table.symbols.begin(), table.symbols.end());
    RebuildTyped();
    // The trace (of --trace and of trace on) names what it can from now on.
    sim_.traceNames = &names_;
    Say(std::to_string(table.symbols.size()) + " names from " + w[1]);
  }

  void Trace(const Words& w) {
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return Error("trace on|off");
    if (w[1] == "on") {
      // A trace that goes to another stream was set up outside the monitor, and is neither
      // redirected here nor closed by off.
      if (sim_.trace != nullptr && sim_.trace != out_) return Error("the trace goes to the --trace file");
      sim_.trace = out_;
      // The trace's own lines, with names only where symbols are loaded.
      sim_.traceNames = symbols_.symbols.empty() ? nullptr : &names_;
    } else if (sim_.trace == out_) {
      sim_.trace = nullptr;
    }
    Say("trace " + w[1]);
  }

  // The time is simulated time, worked out from the cycles: 2,000,000 cycles at 2 MHz are 1.000000
  // s, however long the run really took.
  void Cycles(const Words& = {}) {
    char text[128];
    std::snprintf(text, sizeof text, "%" PRIu64 " cycles, %.6f s at 2 MHz, %" PRIu64 " instructions", chip_.cycles,
                  static_cast<double>(chip_.cycles) / kEClockHz, chip_.instructions);
    Say(text);
  }

  void Help(const Words& = {}) {
    Say("break ADDR|NAME, delete N, breaks; watch [r|w|rw] ADDR[-ADDR]; step [N], next, finish, continue,\n"
        "until ADDR, back [N]; regs, set REG VALUE; mem ADDR [LEN], poke ADDR BYTE...; dis [ADDR] [N];\n"
        "symbols FILE; trace on|off; cycles; quit. Addresses: $hex, 0xhex, decimal, NAME, NAME+offset.");
  }

  Simulation& sim_;
  Chip& chip_;
  // Held by reference, so the caller's options must live as long as the monitor.
  const MonitorOptions& options_;
  std::FILE* out_;
  // Carries the stop conditions from the commands to the running chip, and the reason for a stop
  // back to StopWhy.
  Probe probe_;
  History history_;
  // Symbols from files, the chip's registers, and the two joined for looking up what the user
  // types.
  zqdis::SymbolTable symbols_, registerTable_, typed_;
  // Declared after symbols_, which it refers to, so the table exists for the whole of its life.
  MonitorNames names_;
  std::vector<Item> items_;
  RunEnd lastEnd_ = RunEnd::Stopped;
  // Set by Go when a session's end or the time limit leaves nothing to run, and cleared by Back.
  bool ended_ = false;
  // The session count last seen; when the simulation's count differs after a part, the loader has
  // reset the chip and Go restarts the history.
  int sessions_ = 0;
  std::unique_ptr<RecordingLine> recording_;
  // The line to put back when Run ends; null when none was wrapped.
  Line* realLine_ = nullptr;
};

}  // namespace

// The input is opened before the monitor exists, so on failure nothing has run and `error` says
// why.
RunEnd RunMonitor(Simulation& sim, const MonitorOptions& options, std::FILE* out, std::string& error) {
  MonitorInput input(options.commands, options.signalFd);
  if (!input.Open(error)) return RunEnd::Stopped;
  auto monitor = std::make_unique<Monitor>(sim, options, out);
  const RunEnd end = monitor->Run(input);
  // A step count that ran out is an ordinary stop at the prompt, so the caller is not told of a
  // limit reached.
  return end == RunEnd::StepLimit ? RunEnd::Stopped : end;
}

}  // namespace zqsim
