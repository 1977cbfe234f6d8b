#include "disassembler/source_writer.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <set>
#include <string_view>

#include "common/hex_text.h"
#include "disassembler/decoder.h"
#include "disassembler/registers.h"

namespace zqdis {
namespace {

constexpr size_t kLabelWidth = 9;
constexpr size_t kOperationWidth = 6;
constexpr size_t kCommentColumn = 33;
constexpr int kBytesPerRow = 8;
// A longer run of one value (a cleared or erased area) is one FILL line.
constexpr int kFillRun = 16;

// The vectors from the top: the label each gives the code it points at (when
// no other name is there) and the comment of its FDB row.
struct VectorName {
  uint16_t address;
  const char* label;
  const char* comment;
};

constexpr VectorName kVectorNames[] = {
    {0xFFFE, "RESET", "reset"},
    {0xFFFC, "CLK_MON", "clock monitor"},
    {0xFFFA, "COP_FAIL", "COP failure"},
    {0xFFF8, "ILLEGAL", "illegal opcode"},
    {0xFFF6, "SWI_INT", "SWI"},
    {0xFFF4, "XIRQ_INT", "XIRQ"},
    {0xFFF2, "IRQ_INT", "IRQ"},
    {0xFFF0, "RTI_INT", "real-time interrupt"},
    {0xFFEE, "TIC1_INT", "input capture 1"},
    {0xFFEC, "TIC2_INT", "input capture 2"},
    {0xFFEA, "TIC3_INT", "input capture 3"},
    {0xFFE8, "TOC1_INT", "output compare 1"},
    {0xFFE6, "TOC2_INT", "output compare 2"},
    {0xFFE4, "TOC3_INT", "output compare 3"},
    {0xFFE2, "TOC4_INT", "output compare 4"},
    {0xFFE0, "TOC5_INT", "output compare 5"},
    {0xFFDE, "TOF_INT", "timer overflow"},
    {0xFFDC, "PAOV_INT", "pulse accumulator overflow"},
    {0xFFDA, "PAI_INT", "pulse accumulator input"},
    {0xFFD8, "SPI_INT", "SPI"},
    {0xFFD6, "SCI_INT", "SCI"},
};

const char* VectorComment(uint16_t address) {
  for (const VectorName& v : kVectorNames)
    if (v.address == address) return v.comment;
  return "";
}

// Appended, not added after a literal, which GCC 12 warns of falsely at -O3.
std::string Joined(std::string_view first, std::string_view second) {
  std::string text(first);
  text += second;
  return text;
}

std::string Hex(unsigned value, int digits) { return Joined("$", zq::HexText(static_cast<uint16_t>(value), digits)); }

std::string Line(const std::string& label, const std::string& operation, const std::string& operand,
                 const std::string& comment = "") {
  std::string line = label;
  line.resize(std::max(kLabelWidth, line.size() + 1), ' ');
  line += operation;
  if (!operand.empty() || !comment.empty()) line.resize(std::max(line.size() + 1, kLabelWidth + kOperationWidth), ' ');
  line += operand;
  if (!comment.empty()) {
    line.resize(std::max(line.size() + 2, kCommentColumn), ' ');
    line += comment;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Every name of the source: which address it stands for and whether a line of
// the program defines it there (else an EQU line does).
class SourceNames : public Names {
 public:
  SourceNames(const Image& image, const Analysis& analysis, const SymbolTable& symbols,
              std::vector<std::string>& warnings)
      : image_(image), analysis_(analysis) {
    names_ = std::make_unique<std::array<std::string, kMemorySize>>();
    size_t givenDropped = 0;
    for (const Symbol& s : symbols.symbols) {
      if (!IsLabelName(s.name) || !(*names_)[s.value].empty() || taken_.count(s.name) > 0) continue;
      if (!Room()) {
        ++givenDropped;
        continue;
      }
      Give(s.value, s.name);
    }
    NameVectorTargets();
    for (uint32_t a = 0; a < kMemorySize; ++a) {
      if (!analysis.referenced[a] || !(*names_)[a].empty()) continue;
      if (!Room()) {
        ++dropped_;
        continue;
      }
      std::string name = Joined("L", zq::HexText(static_cast<uint16_t>(a), 4));
      if (taken_.count(name) > 0) name = Joined("L_", zq::HexText(static_cast<uint16_t>(a), 4));
      if (taken_.count(name) == 0) Give(static_cast<uint16_t>(a), name);
    }
    const std::string capacity = std::to_string(kAssemblerSymbolCapacity);
    if (givenDropped > 0)
      warnings.push_back(std::to_string(givenDropped) + " of the names given are left out: zqtran keeps " + capacity +
                         " names, the chip's registers among them");
    if (dropped_ > 0)
      warnings.push_back(std::to_string(dropped_) + " addresses are written as numbers: zqtran keeps " + capacity +
                         " names");
  }

  std::string Text(uint16_t address, Use use, uint16_t) const override {
    return NameOf(address, use != Use::Target);
  }
  bool DefinedLater(uint16_t address, uint16_t at) const override { return Placed(address) && address > at; }

  /// The name for `address` (a register's name only for data), "" for none.
  std::string NameOf(uint16_t address, bool data) const {
    if (!(*names_)[address].empty()) {
      used_[address] = true;
      return (*names_)[address];
    }
    if (!data) return "";
    std::string reg = RegisterText(address);
    if (reg.empty()) return reg;
    const std::string base = reg.substr(0, reg.find('+'));
    if (taken_.count(base) > 0 && registersUsed_.count(base) == 0) return "";
    registersUsed_.insert(base);
    return reg;
  }

  const std::string& LabelAt(uint16_t address) const {
    static const std::string kNone;
    return Placed(address) ? (*names_)[address] : kNone;
  }
  bool Placed(uint16_t address) const { return !(*names_)[address].empty() && Placeable(address); }
  /// True when an operand, a vector or END uses the name of `address`.
  bool Used(uint16_t address) const { return used_[address]; }
  const std::string& NameAt(uint16_t address) const { return (*names_)[address]; }
  const std::set<std::string>& RegistersUsed() const { return registersUsed_; }

  // A line of the program begins there: an instruction, a vector, or data (rows split for it).
  bool Placeable(uint16_t address) const {
    if (!image_.Has(address)) return false;
    const Role role = analysis_.role[address];
    return role == Role::Code || role == Role::Vector || role == Role::Data;
  }

 private:
  // Every name of the source counts against the assembler's capacity: the
  // names given, zqdis's own, and the register names the code may use.
  bool Room() const { return count_ + RegisterNameRoom() < kAssemblerSymbolCapacity; }

  // Room for every register name, as any of them may come into the source.
  static size_t RegisterNameRoom() {
    int count = 0;
    RegisterNames(count);
    return static_cast<size_t>(count);
  }

  // The code a vector points at is named after the vector (the first from the
  // top where several share a handler), unless a name is there already.
  void NameVectorTargets() {
    for (const VectorName& v : kVectorNames) {
      if (!image_.HasAll(v.address, 2) || analysis_.role[v.address] != Role::Vector) continue;
      const uint16_t target = static_cast<uint16_t>(image_.bytes[v.address] << 8 | image_.bytes[v.address + 1]);
      if ((*names_)[target].empty() && taken_.count(v.label) == 0 && Room()) Give(target, v.label);
    }
  }

  void Give(uint16_t address, const std::string& name) {
    (*names_)[address] = name;
    taken_.insert(name);
    ++count_;
  }

  const Image& image_;
  const Analysis& analysis_;
  std::unique_ptr<std::array<std::string, kMemorySize>> names_;
  std::set<std::string> taken_;
  mutable std::set<std::string> registersUsed_;
  mutable std::bitset<kMemorySize> used_;
  size_t count_ = 0;
  size_t dropped_ = 0;
};

// The length of the data row from `address`: up to the end of the run, the
// next line of another kind, or the next name.
int DataRowLength(const Image& image, const Analysis& analysis, const SourceNames& names, uint32_t address,
                  int limit) {
  int n = 0;
  while (n < limit && address + n < kMemorySize && image.Has(address + n) && analysis.role[address + n] == Role::Data &&
         (n == 0 || !names.Placed(static_cast<uint16_t>(address + n))))
    ++n;
  return n;
}

int SameRun(const Image& image, uint32_t address, int length) {
  int n = 1;
  while (n < length && image.bytes[address + n] == image.bytes[address]) ++n;
  return n;
}

class Writer {
 public:
  Writer(const Image& image, const Analysis& analysis, const SourceNames& names, const SourceOptions& options)
      : image_(image), analysis_(analysis), names_(names), options_(options) {
    style_.names = &names;
    style_.source = true;
  }

  std::string Body() {
    std::string out;
    uint32_t a = 0;
    while (a < kMemorySize) {
      if (!image_.Has(a)) {
        ++a;
        continue;
      }
      out += Line("", "ORG", Hex(a, 4));
      while (a < kMemorySize && image_.Has(a)) a += Item(static_cast<uint16_t>(a), out);
    }
    return out;
  }

 private:
  uint32_t Item(uint16_t a, std::string& out) {
    const std::string& label = names_.LabelAt(a);
    switch (analysis_.role[a]) {
      case Role::Code: return Code(a, label, out);
      case Role::Vector: {
        const uint16_t value = static_cast<uint16_t>(image_.bytes[a] << 8 | image_.bytes[a + 1]);
        std::string name = names_.NameOf(value, true);
        out += Line(label, "FDB", name.empty() ? Hex(value, 4) : name, Joined("* ", VectorComment(a)));
        return 2;
      }
      default: return Data(a, label, out);
    }
  }

  uint32_t Code(uint16_t a, const std::string& label, std::string& out) {
    const Instruction i = DecodeImage(image_, a);
    std::string text = InstructionText(i, style_);
    const size_t blank = text.find(' ');
    const std::string operation = text.substr(0, blank);
    const std::string operand = blank == std::string::npos ? "" : text.substr(blank + 1);
    std::string comment;
    if (options_.cycles && i.info->cycles > 0) comment = std::string("* ") + std::to_string(i.info->cycles) + " cycles";
    out += Line(label, operation, operand, comment);
    return i.length;
  }

  uint32_t Data(uint16_t a, const std::string& label, std::string& out) {
    const int run = DataRowLength(image_, analysis_, names_, a, kMemorySize);
    const int same = SameRun(image_, a, run);
    if (same >= kFillRun) {
      out += Line(label, "FILL", std::to_string(same) + "," + Hex(image_.bytes[a], 2));
      return static_cast<uint32_t>(same);
    }
    // A row stops before a run long enough for FILL.
    int n = 0;
    while (n < std::min(run, kBytesPerRow) && (n == 0 || SameRun(image_, a + n, run - n) < kFillRun)) ++n;
    std::string bytes;
    for (int i = 0; i < n; ++i) {
      if (i > 0) bytes += ",";
      bytes += Hex(image_.bytes[a + i], 2);
    }
    out += Line(label, "FCB", bytes);
    return static_cast<uint32_t>(n);
  }

  const Image& image_;
  const Analysis& analysis_;
  const SourceNames& names_;
  const SourceOptions& options_;
  TextStyle style_;
};

std::string Definitions(const SourceNames& names) {
  std::string out;
  int count = 0;
  const RegisterName* registers = RegisterNames(count);
  for (int r = 0; r < count; ++r)
    if (names.RegistersUsed().count(registers[r].name) > 0)
      out += Line(registers[r].name, "EQU", Hex(0x1000u + registers[r].offset, 4));
  for (uint32_t a = 0; a < kMemorySize; ++a) {
    const uint16_t address = static_cast<uint16_t>(a);
    if (names.Used(address) && !names.Placed(address)) out += Line(names.NameAt(address), "EQU", Hex(a, 4));
  }
  return out;
}

std::string FormatName(const Image& image) {
  switch (image.format) {
    case Format::Rec: return "S-records";
    case Format::Boo: return "boot image";
    case Format::Bin: return image.place == RawPlace::Internal ? "internal EEPROM" : "external EEPROM";
    default: return "image";
  }
}

}  // namespace

std::string WriteSource(const Image& image, const Analysis& analysis, const SymbolTable& symbols,
                        const SourceOptions& options, std::vector<std::string>& warnings) {
  const SourceNames names(image, analysis, symbols, warnings);
  Writer writer(image, analysis, names, options);
  // The body and END first: the names they use decide the EQU lines above them.
  const std::string body = writer.Body();
  std::string end;
  if (image.start) {
    end = names.NameOf(*image.start, false);
    if (end.empty()) end = Hex(*image.start, 4);
  }
  std::string out = "* " + options.title + " (" + FormatName(image) + "), disassembled by zqdis\n";
  out += Definitions(names);
  out += body;
  out += Line("", "END", end);
  return out;
}

}  // namespace zqdis
