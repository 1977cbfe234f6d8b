/*
 * Runs the command-line monitor: it reads a line, splits it into words, finds the command in a
 * table and calls its handler, which asks the Debugger to act and prints the answer. Commands that
 * move the chip come back as a StopInfo, which Show turns into one stop line plus the source text.
 * Handlers that change registers or memory write to the chip directly and then tell the debugger
 * through Changed. Symbol files and the line table must be loaded before the first prompt if the
 * opening stop is to show names and source lines. Bad input to a handler prints an error and
 * leaves the loop running.
 */
#include "debugger/monitor.h"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <sstream>

#include "chip/cpu.h"
#include "chip/io_view.h"
#include "chip/memory_map.h"
#include "chip/opcodes.h"
#include "common/hex_text.h"
#include "debugger/debugger.h"
#include "debugger/monitor_input.h"
#include "debugger/source_text.h"
#include "disassembler/address_text.h"
#include "disassembler/symbol_file.h"

namespace zqdbg {
namespace {

using zqsim::Chip;
using zqsim::Registers;

constexpr const char* kPrompt = "(zqsim) ";
constexpr int kDefaultDisassembly = 10;
constexpr int kDefaultDump = 64;
// The whole 16-bit address space, so one mem command can show it all once.
constexpr int kDumpLimit = 0x10000;
// Lines of source that list shows before and after the one asked for.
constexpr uint32_t kListAround = 5;

// The value is cut to 16 bits before printing; digits sets the width, as in Hex(10, 2) giving $0A.
std::string Hex(unsigned value, int digits) {
  std::string text(1, '$');
  text += zq::HexText(static_cast<uint16_t>(value), digits);
  return text;
}

// Splits at any run of white space and knows no quotes, so a word cannot contain a space. An empty
// or blank line gives an empty list.
std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Upper(std::string text) {
  // The character goes through unsigned char because std::toupper is undefined for negative
  // values, which a plain char above 0x7F can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return text;
}

std::string RegistersText(const Registers& r) {
  char text[64];
  std::snprintf(text, sizeof text, "A=%02X B=%02X X=%04X Y=%04X S=%04X C=%02X", r.a, r.b, r.x, r.y, r.sp, r.ccr);
  return text;
}

// One debugging session over one target. It owns the Debugger but only refers to the target, the
// options and the output stream, so these must outlive it.
class Monitor {
 public:
  // The members are initialized in the order they are declared below: debugger_ takes the target,
  // and chip_ is the target's own chip, so handlers that read chip_ see its current state without
  // asking the debugger.
  Monitor(zqdbg::Target& target, const MonitorOptions& options, std::FILE* out)
      : target_(target), debugger_(target), chip_(target.Simulated()), options_(options), out_(out) {
    debugger_.LimitCommands(options.commandLimit);
    debugger_.LimitRun(options.runLimit);
  }

  /// False with `error` when a file of the options cannot be read.
  bool Load(std::string& error) {
    // Files are added in the order given, and the first one that fails ends loading with its
    // error.
    for (const std::string& path : options_.symbols) {
      zqdis::SymbolTable table;
      if (!zqdis::ReadSymbolFile(path, table, error)) return false;
      debugger_.AddSymbols(table);
    }
    if (!options_.lines.empty()) {
      auto map = std::make_unique<SourceMap>();
      zqdis::SymbolTable labels, values;
      // The map is filled completely before the debugger gets it, so a table that cannot be read
      // is never installed in part. Lines does the same for a table loaded later.
      if (!ReadSourceMap(options_.lines, *map, labels, values, error)) return false;
      debugger_.SetSourceMap(std::move(map));
      debugger_.AddSymbols(labels);
      debugger_.AddSymbols(values, false);
    }
    return true;
  }

  RunEnd Run(MonitorInput& input) {
    // The opening state is printed before any input is read, so even a session without commands
    // shows where the chip is.
    Show(debugger_.Start());
    std::string line;
    for (;;) {
      const InputResult got = input.Next(kPrompt, line, out_);
      // Ctrl-C at the prompt ends zqsim, as it ends any run.
      if (got == InputResult::Interrupted) return RunEnd::Signal;
      // Any result other than a line, such as the end of a command file, leaves the loop and
      // returns the last run's end, just as quit does.
      if (got != InputResult::Line) break;
      // Enter alone repeats the last step or continue, as in gdb (typed, not from a file).
      if (SplitWords(line).empty() && options_.commands.empty() && !repeat_.empty()) line = repeat_;
      // The line may now be a copy of repeat_, and Execute stores it there again, so Enter can be
      // pressed any number of times.
      const bool more = Execute(line);
      // Flushed after each command so that a pipe or a log gets the answer before the next line is
      // waited for.
      std::fflush(out_);
      // Tested before the quit result, so a request to end that came during a command wins and is
      // reported as a signal.
      if (debugger_.Machine().EndAsked()) return RunEnd::Signal;
      if (!more) break;
    }
    const RunEnd end = debugger_.LastEnd();
    // A step limit counts as the end of the run only when the debugger says it is over. If it is
    // not, leaving the monitor is reported as Stopped.
    return end == RunEnd::StepLimit && !debugger_.Over() ? RunEnd::Stopped : end;
  }

 private:
  void Say(const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }
  void Error(const std::string& text) { Say("error: " + text); }

  // Gives "$8003 LOOP" when the address has a name and just "$8003" when it has none.
  std::string Place(uint16_t address) const {
    std::string text = Hex(address, 4);
    const std::string name = debugger_.NameOf(address);
    if (!name.empty()) text += " " + name;
    return text;
  }

  // Needs a known place and a loaded line table, since it uses Lines() without a test; callers
  // check Known() first.
  std::string PlaceText(SourcePlace p) const { return debugger_.Lines()->files[p.file] + ":" + std::to_string(p.line); }

  // "FILE:LINE" of an address, with "(FILE:LINE)" of the macro body's line
  // inside an expansion; "" without a line.
  std::string SourceOf(uint16_t address) const {
    // PlaceOf with false gives the line of the macro call, without it the line of the body.
    // Outside an expansion both are equal and only one is printed.
    const SourcePlace outer = debugger_.PlaceOf(address, false), inner = debugger_.PlaceOf(address);
    if (!outer.Known()) return "";
    return inner == outer ? PlaceText(outer) : PlaceText(outer) + " (" + PlaceText(inner) + ")";
  }

  std::string Instruction(uint16_t address) const {
    return zqsim::Disassemble(chip_, address, &debugger_.Names()).text;
  }

  std::string StopLine(const std::string& why) const {
    std::string text = why + ": " + Place(chip_.cpu.pc) + "  " + Instruction(chip_.cpu.pc) + "  " + RegistersText(chip_.cpu);
    const std::string source = SourceOf(chip_.cpu.pc);
    if (!source.empty()) text += "  " + source;
    return text;
  }

  // Where the chip stopped, in one line; a source line below it when known.
  void Show(const StopInfo& stop) {
    // A refused command prints only its reason, with no stop line. Returning a call to a void
    // function is used throughout to report and leave in one statement.
    if (stop.kind == StopKind::Refused) return Error(stop.error);
    std::string why = stop.text;
    // The access is described with its own pc, apart from the chip's current pc that StopLine adds
    // after it. Old and new values are shown for writes only.
    if (stop.kind == StopKind::Watchpoint) {
      why += ": " + std::string(stop.accessWrite ? "write of " : "read of ") + Place(stop.accessAddress);
      if (stop.accessWrite) why += ", " + Hex(stop.oldValue, 2) + " to " + Hex(stop.newValue, 2);
      why += ", by " + Place(stop.accessPc) + "  " + Instruction(stop.accessPc);
    }
    Say(StopLine(why));
    ShowSourceLine(chip_.cpu.pc);
  }

  // The line's text; inside a macro expansion the call's, then the body's.
  void ShowSourceLine(uint16_t address) {
    const SourcePlace outer = debugger_.PlaceOf(address, false), inner = debugger_.PlaceOf(address);
    std::string text;
    // A source file that cannot be read just leaves its line out, because the stop line above
    // already says where the chip is. Known() is tested first as it guards the use of Lines().
    if (outer.Known() && SourceText(*debugger_.Lines(), outer, text)) Say(std::to_string(outer.line) + "\t" + text);
    if (!(inner == outer) && inner.Known() && SourceText(*debugger_.Lines(), inner, text))
      Say(std::to_string(inner.line) + "\t" + text);
  }

  bool Address(const std::string& text, uint16_t& value) {
    std::string error;
    // What the user types is looked up in TypedNames(), while output uses Names(). On failure the
    // error is already printed, so callers only return.
    if (zqdis::ParseAddress(text, &debugger_.TypedNames(), value, error)) return true;
    Error(error);
    return false;
  }

  bool Count(const std::string& text, uint64_t limit, uint64_t& value) {
    uint32_t v = 0;
    // The limit is capped at UINT32_MAX because ParseNumber works on 32 bits. Zero is refused
    // here, which lets callers use 0 to mean "not given".
    if (!zqdis::ParseNumber(text, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)), v) || v == 0) {
      Error("not a count from 1 to " + std::to_string(limit) + ": " + text);
      return false;
    }
    value = v;
    return true;
  }

  using Words = std::vector<std::string>;
  using Handler = void (Monitor::*)(const Words&);
  // One row of the command table. Dispatch, the Enter key and the help text all read it, so a new
  // command needs only a handler and a row.
  struct Command {
    const char* name;
    const char* shortName;  // or nullptr
    Handler run;
    bool repeats;           // Enter alone runs it again
    const char* usage;
  };


  // Every command, with its one short form; help lists them in this order.
  static const std::vector<Command>& Commands() {
    // Built on the first call and then shared. It sits inside the class because the rows name
    // private handlers. quit is missing here, since only Execute can end the loop.
    static const std::vector<Command> kCommands = {
        {"break", "b", &Monitor::Break, false, "break ADDR|FILE:LINE [if COND] [hits N]"},
        {"watch", "w", &Monitor::Watch, false, "watch [r|w|rw] ADDR[-ADDR]"},
        {"delete", "d", &Monitor::Delete, false, "delete N"},
        {"breaks", "bl", &Monitor::Breaks, false, "breaks"},
        {"step", "s", &Monitor::StepCommand, true, "step [N|line]"},
        {"next", "n", &Monitor::Next, true, "next [line]"},
        {"finish", "fin", &Monitor::Finish, true, "finish"},
        {"continue", "c", &Monitor::Continue, true, "continue"},
        {"until", "u", &Monitor::Until, false, "until ADDR|FILE:LINE"},
        {"back", "bk", &Monitor::Back, true, "back [N|line|over]"},
        {"reverse", "rc", &Monitor::Reverse, true, "reverse"},
        {"where", "bt", &Monitor::Where, false, "where"},
        {"list", "l", &Monitor::List, false, "list [FILE:LINE|ADDR]"},
        {"print", "p", &Monitor::Print, false, "print EXPR"},
        {"regs", "r", &Monitor::Regs, false, "regs"},
        {"io", nullptr, &Monitor::Io, false, "io [NAME...]"},
        {"set", nullptr, &Monitor::Set, false, "set REG VALUE"},
        {"mem", "m", &Monitor::Mem, false, "mem ADDR [LEN]"},
        {"poke", nullptr, &Monitor::Poke, false, "poke ADDR BYTE..."},
        {"dis", "x", &Monitor::Dis, false, "dis [ADDR] [N]"},
        {"symbols", nullptr, &Monitor::Symbols, false, "symbols FILE"},
        {"lines", nullptr, &Monitor::Lines, false, "lines FILE"},
        {"trace", nullptr, &Monitor::Trace, false, "trace on|off"},
        {"cycles", nullptr, &Monitor::Cycles, false, "cycles"},
        {"help", "h", &Monitor::Help, false, "help"},
    };
    return kCommands;
  }

  // False when the monitor ends (quit).
  bool Execute(const std::string& line) {
    const Words w = SplitWords(line);
    if (w.empty()) return true;
    if (w[0] == "quit" || w[0] == "q") return false;
    for (const Command& c : Commands()) {
      // Names must match exactly, as long or short form; "st" does not find step. The null test
      // comes first because comparing a string with a null pointer is undefined.
      if (w[0] != c.name && (c.shortName == nullptr || w[0] != c.shortName)) continue;
      // The whole line is kept, so Enter after "step 5" takes five more steps. A command that does
      // not repeat clears it, while an unknown one leaves it as it was.
      repeat_ = c.repeats ? line : "";
      (this->*c.run)(w);
      return true;
    }
    Error("unknown command " + w[0] + " (help lists them)");
    return true;
  }

  // "FILE:LINE" (FILE holds no '$' and the part after the last ':' is a number).
  static bool IsFileLine(const std::string& text, std::string& file, uint32_t& line) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    uint32_t value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
      // The size test runs before a further digit is added, so the value can reach at most
      // 10,000,000 * 10 + 9, which fits in 32 bits.
      if (!std::isdigit(static_cast<unsigned char>(text[i])) || value > 10'000'000) return false;
      value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    file = text.substr(0, colon);
    line = value;
    return value > 0;
  }

  void Break(const Words& w) {
    if (w.size() < 2) return Error("break ADDR|FILE:LINE [if COND] [hits N]");
    std::string condition;
    uint64_t hits = 0;
    for (size_t i = 2; i < w.size(); ++i) {
      // A second "if" finds the condition already filled and falls through to the usage error;
      // hits given twice is refused in the same way.
      if (w[i] == "if" && condition.empty()) {
        // The condition runs to "hits" or the end.
        for (++i; i < w.size() && w[i] != "hits"; ++i) {
          if (!condition.empty()) condition += ' ';
          condition += w[i];
        }
        if (condition.empty()) return Error("break ... if COND: the condition is missing");
        // Steps back because the outer loop adds one again. For "b LOOP if A = 1 hits 3" the inner
        // loop stops at word 6, "hits"; i goes back to 5 and the next round reads word 6 as the
        // hits option.
        --i;
      } else if (w[i] == "hits" && i + 1 < w.size() && hits == 0) {
        if (!Count(w[++i], UINT32_MAX, hits)) return;
      } else {
        return Error("break ADDR|FILE:LINE [if COND] [hits N]");
      }
    }
    std::string error, file;
    uint32_t line = 0;
    int number = 0;
    if (IsFileLine(w[1], file, line)) {
      // Kept because SetLineBreakpoint may change line to the one where the breakpoint landed, and
      // the message at the end tells the user about the move.
      const uint32_t asked = line;
      if (!debugger_.SetLineBreakpoint(file, line, condition, hits, number, error)) return Error(error);
      const Item& item = *debugger_.ItemAt(number);
      std::string text = "breakpoint " + std::to_string(number) + " at " + Place(item.addresses[0]) + ", " +
                         item.file + ":" + std::to_string(line);
      // One line can have several addresses, for example a macro body expanded more than once; the
      // text names the first and counts them all.
      if (item.addresses.size() > 1) text += " (" + std::to_string(item.addresses.size()) + " places)";
      if (line != asked) text += " (line " + std::to_string(asked) + " has no code)";
      return Say(text);
    }
    uint16_t a = 0;
    if (!Address(w[1], a)) return;
    if (!debugger_.SetBreakpoint(a, condition, hits, number, error)) return Error(error);
    std::string text = "breakpoint " + std::to_string(number) + " at " + Place(a);
    const std::string source = SourceOf(a);
    if (!source.empty()) text += ", " + source;
    Say(text);
  }

  void Watch(const Words& w) {
    size_t at = 1;
    // Without a mode, only writes are watched. A mode is recognized by the word count, so three
    // words always mean that the second is r, w or rw.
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
    // The search starts at the second character, so there is always text before the dash.
    const size_t dash = range.find('-', 1);
    uint16_t low = 0, high = 0;
    // A dash after a name may be name-offset: a range needs an address after it.
    std::string error;
    const zqdis::SymbolTable* names = &debugger_.TypedNames();
    // Both sides must parse as addresses to make a range: "$1000-$100F" gives low $1000 and high
    // $100F. Otherwise the whole word is parsed again as a single address, and high, which may
    // hold a leftover value, is set to low.
    if (dash != std::string::npos && zqdis::ParseAddress(range.substr(dash + 1), names, high, error) &&
        zqdis::ParseAddress(range.substr(0, dash), names, low, error)) {
      if (high < low) return Error("the range ends before it begins: " + range);
    } else {
      if (!Address(range, low)) return;
      high = low;
    }
    int number = 0;
    if (!debugger_.SetWatchpoint(low, high, read, write, number, error)) return Error(error);
    std::string what = Place(low);
    if (high != low) what += " to " + Place(high);
    Say("watchpoint " + std::to_string(number) + " on " + (read && write ? "reads and writes" : read ? "reads" : "writes") +
        " of " + what);
  }

  void Delete(const Words& w) {
    uint64_t number = 0;
    if (w.size() != 2) return Error("delete N");
    // The limit of 100000 also keeps the later cast to int in range.
    if (!Count(w[1], 100000, number)) return;
    std::string error;
    if (!debugger_.Delete(static_cast<int>(number), error)) return Error("no breakpoint or watchpoint " + w[1]);
    Say("deleted " + w[1]);
  }

  void Breaks(const Words& = {}) {
    const std::vector<const Item*> items = debugger_.Items();
    if (items.empty()) return Say("no breakpoints or watchpoints");
    for (const Item* item : items) {
      std::string text = std::to_string(item->number);
      if (!item->watch) {
        // A line breakpoint may have more addresses; the list shows the first, with the file and
        // line when it was set by line.
        text += "  break  " + Place(item->addresses[0]);
        if (!item->file.empty()) text += ", " + item->file + ":" + std::to_string(item->line);
        if (!item->condition.empty()) text += " if " + item->condition;
        if (item->hitCount > 0) text += " hits " + std::to_string(item->hitCount);
        if (item->hits > 0) text += " (hit " + std::to_string(item->hits) + ")";
      } else {
        // The modes are padded to three characters so that the addresses line up.
        text += "  watch " + std::string(item->read && item->write ? "rw " : item->read ? "r  " : "w  ") + Place(item->low);
        if (item->high != item->low) text += " to " + Place(item->high);
      }
      Say(text);
    }
  }

  void StepCommand(const Words& w) {
    uint64_t count = 1;
    if (w.size() > 2) return Error("step [N|line]");
    // Tested before Count, which would reject the word "line" as a number.
    if (w.size() == 2 && w[1] == "line") return Show(debugger_.StepLine());
    if (w.size() == 2 && !Count(w[1], UINT32_MAX, count)) return;
    Show(debugger_.StepInstruction(count));
  }

  void Next(const Words& w) {
    if (w.size() > 2 || (w.size() == 2 && w[1] != "line")) return Error("next [line]");
    // Plain next works on one instruction, while "next line" works on a source line.
    Show(w.size() == 2 ? debugger_.StepOver() : debugger_.StepOverInstruction());
  }

  void Finish(const Words& = {}) { Show(debugger_.StepOut()); }
  void Continue(const Words& = {}) { Show(debugger_.Continue()); }

  // An address, or the first address of a source line.
  bool AddressOrLine(const std::string& text, uint16_t& address) {
    std::string file;
    uint32_t line = 0;
    if (!IsFileLine(text, file, line)) return Address(text, address);
    const SourceMap* lines = debugger_.Lines();
    // An index of -1 covers both a missing line table and an unknown file; the error text then
    // tells them apart. Past that test lines cannot be null.
    const int index = lines != nullptr ? lines->FindFile(file) : -1;
    if (index < 0) {
      Error(lines == nullptr ? "no line table loaded (zqtran --debug writes one)" : "no code from a file " + file);
      return false;
    }
    for (uint32_t at = line; at <= lines->LastLine(static_cast<uint32_t>(index)); ++at) {
      const std::vector<uint16_t> found = lines->AddressesOf({static_cast<uint32_t>(index), at});
      if (found.empty()) continue;
      address = found[0];
      return true;
    }
    Error("no code in " + file + " from line " + std::to_string(line) + " on");
    return false;
  }

  void Until(const Words& w) {
    uint16_t a = 0;
    if (w.size() != 2) return Error("until ADDR|FILE:LINE");
    if (!AddressOrLine(w[1], a)) return;
    Show(debugger_.Until(a));
  }

  void Back(const Words& w) {
    uint64_t count = 1;
    if (w.size() > 2) return Error("back [N|line|over]");
    // One call serves both words: the argument is true for "over" and false for "line".
    if (w.size() == 2 && (w[1] == "line" || w[1] == "over")) return Show(debugger_.StepBackLine(w[1] == "over"));
    if (w.size() == 2 && !Count(w[1], UINT32_MAX, count)) return;
    Show(debugger_.StepBack(count));
  }

  void Reverse(const Words& w) {
    if (w.size() != 1) return Error("reverse");
    Show(debugger_.ReverseContinue());
  }

  void Where(const Words& = {}) {
    const std::vector<Frame> frames = debugger_.CallStack();
    for (size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      std::string text(1, '#');
      text += std::to_string(i) + "  " + Place(f.pc);
      const std::string source = SourceOf(f.pc);
      if (!source.empty()) text += "  " + source;
      // The entry address is left out for the last frame. An interrupt frame also names its
      // source, to set it apart from a subroutine call.
      if (i + 1 < frames.size()) text += (f.interrupt ? "  in the " + f.source + " interrupt at " : std::string("  in ")) + Place(f.entry);
      Say(text);
    }
  }

  void List(const Words& w) {
    const SourceMap* lines = debugger_.Lines();
    if (lines == nullptr) return Error("no line table loaded (zqtran --debug writes one)");
    // Starts from the chip's current line, which an argument replaces below.
    SourcePlace place = debugger_.PlaceOf(chip_.cpu.pc);
    if (w.size() > 2) return Error("list [FILE:LINE|ADDR]");
    if (w.size() == 2) {
      std::string file;
      uint32_t line = 0;
      if (IsFileLine(w[1], file, line)) {
        const int index = lines->FindFile(file);
        if (index < 0) return Error("no code from a file " + file);
        place = {static_cast<uint32_t>(index), line};
      } else {
        uint16_t a = 0;
        if (!Address(w[1], a)) return;
        place = debugger_.PlaceOf(a);
      }
    } else if (listed_.Known() && !(listedFrom_ == place)) {
      // The chip's line is no longer the one the listing started from, so the listing starts
      // afresh instead of going on.
      listed_ = {};
    }
    if (w.size() == 1 && listed_.Known()) {
      // list again goes on below what it showed.
      place = {listed_.file, listed_.line + kListAround + 1 + kListAround};
    } else {
      listedFrom_ = place;
    }
    if (!place.Known()) return Error("no source line for " + Place(chip_.cpu.pc));
    const SourcePlace here = debugger_.PlaceOf(chip_.cpu.pc);
    const uint32_t first = place.line > kListAround ? place.line - kListAround : 1;
    int shown = 0;
    for (uint32_t n = first; n <= place.line + kListAround; ++n) {
      std::string text;
      // Text that cannot be read ends the window, which is how a listing stops at the end of the
      // file.
      if (!SourceText(*lines, {place.file, n}, text)) break;
      const bool current = here.file == place.file && here.line == n;
      Say(std::string(current ? "=> " : "   ") + std::to_string(n) + "\t" + text);
      ++shown;
    }
    // Returns before listed_ is updated, so a failed listing does not move the position that a
    // bare list goes on from.
    if (shown == 0) return Error("cannot read line " + std::to_string(place.line) + " of " + lines->files[place.file]);
    listed_ = place;
  }

  void Print(const Words& w) {
    if (w.size() < 2) return Error("print EXPR");
    std::string text;
    // The words are joined again with single spaces, because an expression may be typed with
    // blanks in it.
    for (size_t i = 1; i < w.size(); ++i) {
      if (i > 1) text += ' ';
      text += w[i];
    }
    uint16_t value = 0;
    std::string error;
    if (!debugger_.Evaluate(text, value, error)) return Error(error);
    // The width follows the value: 255 prints as $FF and 256 as $0100.
    Say(text + " = " + Hex(value, value > 0xFF ? 4 : 2) + " = " + std::to_string(value));
  }

  void Regs(const Words& = {}) {
    const Registers& r = chip_.cpu;
    static const char kFlags[] = "SXHINZVC";
    std::string flags;
    // Goes from bit 7 down to bit 0, matching the letters from left to right, with a dash for a
    // clear bit. A CCR of $D0 gives "SX-I----".
    for (int b = 0; b < 8; ++b) flags += (r.ccr & (0x80 >> b)) ? kFlags[b] : '-';
    char text[128];
    std::snprintf(text, sizeof text, "A=%02X B=%02X D=%04X X=%04X Y=%04X SP=%04X PC=%04X CCR=%02X %s", r.a, r.b,
                  r.a << 8 | r.b, r.x, r.y, r.sp, r.pc, r.ccr, flags.c_str());
    Say(text);
  }

  // The on-chip registers with their bits decoded; with names, those only.
  void Io(const Words& w) {
    const std::string view = zqsim::IoView(chip_);
    std::vector<std::string> wanted;
    for (size_t i = 1; i < w.size(); ++i) wanted.push_back(Upper(w[i]));
    bool any = false;
    // Walks the view line by line and counts on a newline after the last line too, since the next
    // start is taken from its position.
    for (size_t at = 0; at < view.size();) {
      const size_t end = view.find('\n', at);
      const std::string line = view.substr(at, end - at);
      at = end + 1;
      const std::string name = line.substr(0, line.find(' '));
      // The first word of a line is the register's name, compared in upper case. An error appears
      // only when nothing matched; a wrong name beside a right one is passed over.
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
      Say(line);
      any = true;
    }
    if (!any) Error("no such register: " + w[1] + " (PORTA, TFLG1, SPCR, ADCTL, ...)");
  }

  void Set(const Words& w) {
    if (w.size() != 3) return Error("set REG VALUE (A B D X Y SP PC CCR)");
    const std::string reg = Upper(w[1]);
    const bool eight = reg == "A" || reg == "B" || reg == "CCR" || reg == "C";
    const bool sixteen = reg == "D" || reg == "X" || reg == "Y" || reg == "SP" || reg == "S" || reg == "PC";
    if (!eight && !sixteen) return Error("no register " + w[1] + " (A B D X Y SP PC CCR)");
    // A value takes every form an address takes, and expressions.
    const std::string form = eight ? "a byte" : "16 bits";
    const std::string forms = " $7F, 0x7F, 127, %1111111, 'c, a name or an expression";
    uint16_t value = 0;
    std::string error;
    if (!debugger_.Evaluate(w[2], value, error))
      return Error("not a value for " + reg + ": " + w[2] + " (" + error + "; " + form + " as" + forms + ")");
    // Too large a value is refused rather than cut to its low byte.
    if (eight && value > 0xFF) return Error(reg + " holds 8 bits: " + w[2]);
    Registers& r = chip_.cpu;
    if (reg == "A") r.a = static_cast<uint8_t>(value);
    else if (reg == "B") r.b = static_cast<uint8_t>(value);
    else if (reg == "D") r.a = static_cast<uint8_t>(value >> 8), r.b = static_cast<uint8_t>(value);
    else if (reg == "X") r.x = value;
    else if (reg == "Y") r.y = value;
    else if (reg == "SP" || reg == "S") r.sp = value;
    else if (reg == "PC") r.pc = value;
    else r.ccr = static_cast<uint8_t>(value);
    // The registers were written behind the debugger's back, so it has to be told before the next
    // command uses its state.
    debugger_.Changed();
    Regs();
  }

  void Mem(const Words& w) {
    uint16_t a = 0;
    uint64_t length = kDefaultDump;
    if (w.size() < 2 || w.size() > 3) return Error("mem ADDR [LEN]");
    if (!Address(w[1], a)) return;
    if (w.size() == 3 && !Count(w[2], kDumpLimit, length)) return;
    for (uint64_t row = 0; row < length; row += 16) {
      // The cast makes the dump wrap from $FFFF to $0000. The row counter itself is 64 bits wide,
      // so the loop still ends after length bytes.
      const uint16_t at = static_cast<uint16_t>(a + row);
      std::string hex = Hex(at, 4) + " ", text;
      for (uint64_t i = 0; i < 16 && row + i < length; ++i) {
        const uint8_t b = zqsim::PeekByte(chip_, static_cast<uint16_t>(at + i));
        hex += ' ';
        hex += zq::HexText(b, 2);
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      }
      // Pads a short last row so that its text column lines up: 6 characters for the address, 16
      // times 3 for the bytes and 2 as a gap, 56 in all.
      hex.resize(6 + 16 * 3 + 2, ' ');
      Say(hex + text);
    }
  }

  void Poke(const Words& w) {
    uint16_t a = 0;
    if (w.size() < 3) return Error("poke ADDR BYTE...");
    if (!Address(w[1], a)) return;
    std::vector<uint8_t> bytes;
    // All bytes are parsed before the first is written, so a typing error leaves memory unchanged.
    for (size_t i = 2; i < w.size(); ++i) {
      uint32_t v = 0;
      if (!zqdis::ParseNumber(w[i], 0xFF, v)) return Error("not a byte: " + w[i]);
      bytes.push_back(static_cast<uint8_t>(v));
    }
    for (size_t i = 0; i < bytes.size(); ++i)
      if (!WriteMemory(chip_, static_cast<uint16_t>(a + i), bytes[i])) return Error("no memory at " + Hex(static_cast<uint16_t>(a + i), 4));
    debugger_.Changed();
    Say("poked " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte at " : " bytes at ") + Place(a));
  }

  void Dis(const Words& w) {
    uint16_t a = chip_.cpu.pc;
    uint64_t count = kDefaultDisassembly;
    if (w.size() > 3) return Error("dis [ADDR] [N]");
    if (w.size() >= 2 && !Address(w[1], a)) return;
    if (w.size() == 3 && !Count(w[2], 1000, count)) return;
    for (uint64_t n = 0; n < count; ++n) {
      // Decoding goes on from the end of the previous instruction, so a start address in the
      // middle of an instruction gives different text from one at its beginning.
      const zqdis::Instruction i = zqsim::DecodeAt(chip_, a);
      zqdis::TextStyle style;
      style.names = &debugger_.Names();
      std::string bytes;
      for (int b = 0; b < i.length; ++b) bytes += zq::HexText(zqsim::PeekByte(chip_, static_cast<uint16_t>(a + b)), 2) + " ";
      const zqdis::Symbol* label = debugger_.Symbols().ForValue(a);
      char text[160];
      // The byte column of 15 holds five bytes of three characters. Legal() is tested before info
      // is used for the cycle count. The temporary strings behind the c_str() calls live until the
      // call ends.
      std::snprintf(text, sizeof text, "%s %s  %-15s%-9s%-22s%s", a == chip_.cpu.pc ? "=>" : "  ", Hex(a, 4).c_str(),
                    bytes.c_str(), label != nullptr ? label->name.c_str() : "", zqdis::InstructionText(i, style).c_str(),
                    i.Legal() && i.info->cycles > 0 ? ("* " + std::to_string(i.info->cycles) + " cycles").c_str() : "");
      std::string out = text;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      Say(out);
      // Wraps past $FFFF like the memory dump.
      a = static_cast<uint16_t>(a + i.length);
    }
  }

  void Symbols(const Words& w) {
    if (w.size() != 2) return Error("symbols FILE");
    zqdis::SymbolTable table;
    std::string error;
    // Read into a local table first, so a bad file adds no names.
    if (!zqdis::ReadSymbolFile(w[1], table, error)) return Error(error);
    debugger_.AddSymbols(table);
    Say(std::to_string(table.symbols.size()) + " names from " + w[1]);
  }

  void Lines(const Words& w) {
    if (w.size() != 2) return Error("lines FILE");
    auto map = std::make_unique<SourceMap>();
    zqdis::SymbolTable labels, values;
    std::string error;
    if (!ReadSourceMap(w[1], *map, labels, values, error)) return Error(error);
    size_t bytes = 0;
    // Counted, like the number of files, before the map is moved into the debugger, after which
    // map is null.
    for (const SourcePlace& p : map->inner) bytes += p.Known() ? 1 : 0;
    const size_t files = map->files.size();
    debugger_.SetSourceMap(std::move(map));
    debugger_.AddSymbols(labels);
    debugger_.AddSymbols(values, false);
    Say(std::to_string(bytes) + " bytes on lines of " + std::to_string(files) + " files, " +
        std::to_string(labels.symbols.size() + values.symbols.size()) + " names from " + w[1]);
  }

  void Trace(const Words& w) {
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return Error("trace on|off");
    if (w[1] == "on") {
      // The trace's own lines, with names only where symbols are loaded.
      if (!target_.TraceTo(out_, debugger_.Symbols().symbols.empty() ? nullptr : &debugger_.Names()))
        return Error("the trace goes to the --trace file");
    } else {
      target_.TraceTo(nullptr, nullptr);
    }
    Say("trace " + w[1]);
  }

  void Cycles(const Words& = {}) {
    char text[128];
    // "2 MHz" is fixed text while the seconds are divided by kEClockHz, so the two have to change
    // together.
    std::snprintf(text, sizeof text, "%" PRIu64 " cycles, %.6f s at 2 MHz, %" PRIu64 " instructions", chip_.cycles,
                  static_cast<double>(chip_.cycles) / zqsim::kEClockHz, chip_.instructions);
    Say(text);
  }

  void Help(const Words& = {}) {
    std::string text;
    for (const Command& c : Commands()) {
      char row[96];
      std::snprintf(row, sizeof row, "  %-4s %s", c.shortName != nullptr ? c.shortName : "", c.usage);
      Say(row);
    }
    Say("  q    quit");
    // Written by hand, so it must be kept in step with the repeats column of the command table, as
    // the quit line must with Execute.
    Say("Enter alone repeats step, next, finish, continue, back and reverse.");
    Say("Addresses: $hex, 0xhex, decimal, NAME, NAME+offset; the chip's registers also as io.NAME.");
    Say("Values and conditions: zqtran expressions over registers and names, [ADDR] for a byte,");
    Say("compared with = <> < > <= >= and joined with && ||.");
  }

  zqdbg::Target& target_;
  // Declared after target_ and built from it, so the order of these members matters.
  Debugger debugger_;
  Chip& chip_;
  const MonitorOptions& options_;
  std::FILE* out_;
  // The last repeatable command line in full, or empty when Enter alone should do nothing.
  std::string repeat_;
  // listed_ is the middle of the last window shown and listedFrom_ the place where that series of
  // lists began; both start out unknown.
  SourcePlace listed_, listedFrom_;
};

}  // namespace

// Opens the input, loads the files and runs the loop, in that order, so nothing is printed when
// either preparation fails. Such a failure also returns Stopped, which a normal session can return
// too, so the caller has to look at error to tell them apart.
RunEnd RunMonitor(Target& target, const MonitorOptions& options, std::FILE* out, std::string& error) {
  MonitorInput input(options.commands, options.signalFd);
  if (!input.Open(error)) return RunEnd::Stopped;
  auto monitor = std::make_unique<Monitor>(target, options, out);
  if (!monitor->Load(error)) return RunEnd::Stopped;
  return monitor->Run(input);
}

}  // namespace zqdbg
