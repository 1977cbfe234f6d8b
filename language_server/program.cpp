/*
 * Runs the assembler over a program as the editor sees it and turns its results into data for the
 * editor. AssembleProgram is the centre: its reader supplies open buffers before files on disk, a
 * callback records the code of each statement during the run, and afterwards errors, symbols and
 * include lines are collected in that order. CompleteNames is a later step on the finished run
 * that finds where the symbols are defined and used. MainSourceOf works before all this and picks
 * the source to assemble by following INCLUDE lines upwards.
 */
#include "language_server/program.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>

#include "assembler/assembly.h"
#include "assembler/driver.h"
#include "assembler/error_texts.h"
#include "common/console.h"
#include "common/file_names.h"
#include "common/whole_file.h"
#include "language_server/chip_sheet.h"
#include "language_server/source_text.h"

namespace zq::ls {
namespace {

namespace fs = std::filesystem;

// The command-line word names the main source by this name, which the reader
// turns into the real path: a path may hold what the word cannot (';', ':').
constexpr std::string_view kMainWord = "ZQLSMAIN";
// PathFor recognises the main source by this name, so it must stay the word above with its
// extension.
constexpr std::string_view kMainName = "ZQLSMAIN.ASC";
// Applies to files read from disk through ReadSourceText; the text of an open buffer is taken at
// any size.
constexpr size_t kSourceSizeLimit = 16u << 20;
constexpr int kFolderDepth = 4;
// Counts the open documents too, as they stand in the same list.
constexpr size_t kFolderFileLimit = 2000;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string FolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// The sources read as the assembler asks for them, remembering those that
// could not be opened (a missing include file).
class ProgramReader : public SourceReader {
 public:
  // Keeps a reference to the store, which therefore has to outlive the reader.
  ProgramReader(const DocumentStore& documents, std::string mainPath)
      : documents_(documents), mainPath_(std::move(mainPath)) {}
  // An open buffer wins over the file, so unsaved changes are assembled.
  bool OpenExactly(const std::string& path, SourceFile& file) {
    if (const OpenDocument* open = documents_.Find(path)) {
      file.OpenText(open->Text);
      return true;
    }
    return file.Open(path);
  }
  // Gives the main source its real path back; other names are looked up from the main source's
  // folder.
  std::string PathFor(std::string_view dosName) override {
    if (DropDrive(dosName) == kMainName) return mainPath_;
    return IncludePathFor(documents_, mainPath_, dosName);
  }
  bool Open(const std::string& path, SourceFile& file) override {
    if (OpenExactly(path, file)) return true;
    // The assembler's other include folders name a file as it is written:
    // the case is found here, and the path is remembered as the file's own.
    const std::string resolved = IncludePathFor(documents_, mainPath_, path);
    // When the lookup gives the same path again, a second attempt could only repeat the first.
    if (resolved == path || !OpenExactly(resolved, file)) return false;
    Resolved[path] = resolved;
    return true;
  }
  /// The path a file was really read from.
  const std::string& Canonical(const std::string& path) const {
    // The result may refer to the argument itself, so a caller must not keep it longer than the
    // string passed in.
    const auto found = Resolved.find(path);
    return found == Resolved.end() ? path : found->second;
  }
  std::map<std::string, std::string> Resolved;

 private:
  const DocumentStore& documents_;
  std::string mainPath_;
};

// Builds the single command word for the assembler. With X on and COUNT set to 10 it is
// "ZQLSMAIN;-L,-O,X,COUNT=10".
std::string CommandWordFor(const ProgramSettings& settings) {
  std::string word = std::string(kMainWord) + ";-L,-O";
  if (settings.BlankIndexMode) word += ",X";
  for (const auto& [name, expression] : settings.Symbols) word += "," + name + "=" + expression;
  return word;
}

// The length of the word at `column`: what a diagnostic underlines.
size_t WordLength(std::string_view line, size_t column) {
  size_t end = column;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  // At least 1, so that a column on a blank or past the line's end still has something to
  // underline.
  return end > column ? end - column : 1;
}

class LineCache {
 public:
  explicit LineCache(const DocumentStore& documents) : documents_(documents) {}
  // Reads and splits a file once and then answers from the cache. The lines are views into the
  // entry's own text, which must not change after the split. Each entry has its own allocation, so
  // views and references stay valid as more files are added.
  const std::vector<std::string_view>& Lines(const std::string& path) {
    auto found = files_.find(path);
    if (found == files_.end()) {
      auto entry = std::make_unique<Entry>();
      ReadSourceText(documents_, path, entry->Text);
      entry->Lines = SplitLines(entry->Text);
      found = files_.emplace(path, std::move(entry)).first;
    }
    return found->second->Lines;
  }
  std::string_view Line(const std::string& path, int line) {
    const auto& lines = Lines(path);
    // Lines count from 0; one outside the file gives an empty view, which WordLength and FieldsOf
    // can be given without a check here.
    return line >= 0 && static_cast<size_t>(line) < lines.size() ? lines[static_cast<size_t>(line)] : std::string_view{};
  }

 private:
  struct Entry {
    std::string Text;
    std::vector<std::string_view> Lines;
  };
  const DocumentStore& documents_;
  std::map<std::string, std::unique_ptr<Entry>> files_;
};

void CollectErrors(const Assembly& a, const ProgramReader& reader, const std::string& mainPath, LineCache& lines,
                   ProgramRun& run) {
  // The list covers several passes, so the same error can stand in it more than once. Path, line,
  // column and number together decide whether it was already reported.
  std::set<std::tuple<std::string, int, size_t, int>> seen;
  const ErrorState& errors = a.Errors;
  for (size_t i = 0; i < errors.ErrorListLength; ++i) {
    const ErrorRecord& record = errors.ErrorList[i];
    if (record.Number == 0) continue;  // the pass separator
    const ErrorOrigin& origin = errors.Origins[i];
    ProgramDiagnostic d;
    const bool commandLine = origin.File == "<command line>";
    // An error in the settings' symbols has no source line of its own and is shown on the first
    // line of the main source.
    d.Spot.Path = commandLine ? mainPath : reader.Canonical(origin.File);
    // The assembler counts lines from 1 and the spots from 0; the maximum keeps a line number of 0
    // from becoming -1.
    d.Spot.Line = commandLine ? 0 : std::max(0, origin.FileLine - 1);
    d.Number = record.Number;
    d.Message = std::string(ErrorShortText(record.Number));
    if (commandLine) d.Message += " (in the settings' symbols)";
    // Without a known column the spot keeps its default column and length.
    if (origin.SourceColumn > 0 && !commandLine) {
      d.Spot.Column = static_cast<size_t>(origin.SourceColumn - 1);
      d.Spot.Length = WordLength(lines.Line(d.Spot.Path, d.Spot.Line), d.Spot.Column);
    }
    if (seen.insert({d.Spot.Path, d.Spot.Line, d.Spot.Column, d.Number}).second) run.Diagnostics.push_back(d);
  }
  const CutLines& cut = a.Source.Cut;
  // The count can exceed the number of origins kept, so the loop stops at the smaller of the two.
  for (int32_t k = 0; k < std::min<int32_t>(cut.Count, kCutLinesListed); ++k) {
    const ErrorOrigin& origin = cut.Origins[static_cast<size_t>(k)];
    ProgramDiagnostic d;
    // The column is the first character beyond the capacity, and the length set below reaches from
    // there to the end of the line.
    d.Spot = {reader.Canonical(origin.File), std::max(0, origin.FileLine - 1), static_cast<size_t>(kSourceLineCapacity), 1};
    const size_t length = lines.Line(d.Spot.Path, d.Spot.Line).size();
    d.Spot.Length = length > d.Spot.Column ? length - d.Spot.Column : 1;
    d.Level = Severity::Warning;
    d.Message = "line longer than " + std::to_string(kSourceLineCapacity) + " characters; the rest is ignored";
    run.Diagnostics.push_back(d);
  }
  const MissingIncludes& missing = a.Source.Missing;
  // As with the cut lines, only the entries actually kept are read, whatever the count says.
  for (int32_t k = 0; k < std::min<int32_t>(missing.Count, kMissingIncludesListed); ++k) {
    const ErrorOrigin& origin = missing.Origins[static_cast<size_t>(k)];
    const std::string& name = missing.Names[static_cast<size_t>(k)];
    ProgramDiagnostic d;
    d.Spot = {reader.Canonical(origin.File), std::max(0, origin.FileLine - 1),
              static_cast<size_t>(std::max(0, origin.SourceColumn - 1)), std::max<size_t>(1, name.size())};
    d.Message = "cannot open include file " + name;
    run.Diagnostics.push_back(d);
  }
}

// The code of each line, by file: the file of one statement is most often the
// one of the statement before, which saves a lookup by path.
struct CodeRecorder {
  ProgramRun& Run;
  const ProgramReader& Reader;
  const std::string* LastPath = nullptr;
  std::vector<LineCode>* LastFile = nullptr;
  std::vector<LineCode>& FileOf(const std::string& path) {
    if (LastPath == nullptr || *LastPath != path) {
      LastFile = &Run.Code[Reader.Canonical(path)];
      LastPath = &path;
    }
    return *LastFile;
  }
};

// Setting bit 0x20 turns a capital into a small letter, so both cases work: in "1AF0" the A gives
// 10, and the result is 0x1AF0. The mask keeps each step to one digit whatever the character.
uint16_t HexValueOf(const std::array<char, 4>& text) {
  unsigned value = 0;
  for (char c : text) {
    const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    value = value * 16 + (digit & 0xF);
  }
  return static_cast<uint16_t>(value);
}

// Runs as the callback for each assembled statement and adds its result to the source line it
// belongs to. The statements of a macro expansion share the line number the assembler reports for
// them, so one line can gather several addresses, codes and cycle counts.
void RecordStatement(const Assembly& a, CodeRecorder& recorder) {
  const size_t level = static_cast<size_t>(a.Source.IncludeLevel);
  const StatementState& st = a.Statement;
  // Instructions and the directives that put out bytes; EQU and ORG show a value only.
  const bool bytes = IsInstructionClass(st.Class) || st.Class == kClassFill || st.Class == kClassByteConstants ||
                     st.Class == kClassString || st.Class == kClassWordConstants;
  const bool emits = bytes && st.CodeTextLength > 0 && a.Run.AssemblyEnabled && !a.Options.TextMode;
  // A statement from a macro is recorded even without code, because its text is shown as part of
  // the expansion.
  if (!emits && !st.FromMacroExpansion) return;
  std::vector<LineCode>& file = recorder.FileOf(a.Source.OpenedFileNames[level]);
  const int line = a.Source.FileLineNumbers[level] - 1;
  if (line < 0) return;
  // The list grows only as far as the highest line recorded. Lines passed over get empty entries,
  // which CodeAt reports as null.
  if (file.size() <= static_cast<size_t>(line)) file.resize(static_cast<size_t>(line) + 1);
  LineCode& code = file[static_cast<size_t>(line)];
  if (st.FromMacroExpansion) {
    std::string text(a.Line().Span(1, a.Line().LineLength + 1));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Limits what one call of a long or repeated macro can store for its line.
    if (code.Expansion.size() < 200) code.Expansion.push_back(text);
  }
  if (!emits) return;
  const std::string hex(st.CodeText.data(), static_cast<size_t>(st.CodeTextLength));
  // The first statement with code sets the address; later ones on the same line only add to the
  // code.
  if (!code.HasAddress) {
    code.Address = HexValueOf(st.AddressText);
    code.HasAddress = true;
  }
  // The limit is tested before appending, so the last addition may pass it: at 62 characters, six
  // more still go in and make 68.
  if (code.Code.size() < 64) code.Code += hex;
  if (IsInstructionClass(st.Class)) {
    // The form is found by the opcode at the start of the code. Forms without a cycle count add
    // nothing, and if no statement of the line has one, HasCycles stays false.
    if (const InstructionForm* form = FormOfCode(hex); form != nullptr && form->Cycles >= 0) {
      code.Cycles += form->Cycles;
      code.HasCycles = true;
    }
  }
}

// The kind follows from the operation that stands beside the label. Anything but the equate,
// variable and macro directives makes it a plain label, including a line with a label alone.
SymbolKind KindOfDefinition(std::string_view operation) {
  const std::string key = OperationKey(operation);
  if (key == "EQU") return SymbolKind::Equate;
  if (key == "SET") return SymbolKind::Variable;
  if (key == "MACRO" || key == "MACR") return SymbolKind::Macro;
  return SymbolKind::Label;
}

// Where each symbol is defined and used, read from the files' text; the
// assembly gives the names and values.
// The file an INCLUDE line reads, searched as the assembler searches: from the
// program's folder, beside the including file, then in the other folders.
std::string IncludeTarget(const DocumentStore& documents, const std::string& mainPath, const std::string& includer,
                          const std::string& name, const std::vector<std::string>& folders) {
  const std::string first = IncludePathFor(documents, mainPath, name);
  // Open buffers count as existing, so an include that has not been saved yet is found too.
  if (documents.Find(first) != nullptr || IsRegularFile(first)) return first;
  // An absolute name leaves no other folder to try.
  if (fs::path(DropDrive(name)).is_absolute()) return first;
  std::vector<std::string> places{FolderOf(includer)};
  places.insert(places.end(), folders.begin(), folders.end());
  for (const std::string& place : places) {
    if (place.empty()) continue;
    // IncludePathFor takes the folder from a file's path, so a dummy file name is added:
    // "/src/inc/-" makes it search "/src/inc".
    const std::string candidate = IncludePathFor(documents, (fs::path(place) / "-").string(), name);
    if (documents.Find(candidate) != nullptr || IsRegularFile(candidate)) return candidate;
  }
  // If no place has the file, the first choice is returned, so the result need not exist.
  return first;
}

// The names of one file's text where they stand, before they are matched with
// a run's symbols.
void ScanNames(const std::string& text, std::vector<NameOccurrence>& names) {
  // The caller's vector is reused between scans, so old entries must go first.
  names.clear();
  const auto lines = SplitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    const LineFields f = FieldsOf(line);
    if (f.CommentLine) continue;
    const int lineNumber = static_cast<int>(n);
    // Stores the key used for matching together with the place of the name as written. Only labels
    // take their kind from the operation; for the other fields it stays at Label and is not used.
    auto add = [&](size_t start, size_t end, NameField field) {
      const std::string_view name = line.substr(start, end - start);
      NameOccurrence occurrence{SymbolKey(name), lineNumber, start, name.size(), field, SymbolKind::Label};
      if (field == NameField::Label)
        occurrence.DefinitionKind = KindOfDefinition(line.substr(f.OperationStart, f.OperationEnd - f.OperationStart));
      names.push_back(std::move(occurrence));
    };
    if (f.LabelEnd > f.LabelStart) add(f.LabelStart, f.LabelEnd, NameField::Label);
    // Instruction mnemonics are left out here. Directives do get in, but MatchNames drops whatever
    // is not among the symbols.
    if (f.OperationEnd > f.OperationStart && FormsOf(line.substr(f.OperationStart, f.OperationEnd - f.OperationStart)).empty())
      add(f.OperationStart, f.OperationEnd, NameField::Operation);
    for (const Token& token : OperandTokens(line, f))
      if (token.Kind == TokenKind::Name) add(token.Start, token.End, NameField::Operand);
  }
}

// Joins the names found in one file with the symbols of the run. It adds to the uses without
// clearing them, so it may run only once per file and run.
void MatchNames(ProgramRun& run, const std::string& path, const std::vector<NameOccurrence>& names) {
  for (const NameOccurrence& name : names) {
    auto found = run.Symbols.find(name.Key);
    if (found == run.Symbols.end()) continue;
    ProgramSymbol& symbol = found->second;
    const SourceSpot spot{path, name.Line, name.Column, name.Length};
    if (name.Field == NameField::Label) {
      // The first label met becomes the definition, which makes the order of the files count.
      // Later ones, such as a repeated SET, are still recorded as uses marked as defining.
      if (!symbol.HasDefinition) {
        symbol.HasDefinition = true;
        symbol.Definition = spot;
        // That a symbol is a macro is already known from the symbol table and is not overwritten
        // by what the line looks like.
        if (symbol.Kind != SymbolKind::Macro) symbol.Kind = name.DefinitionKind;
      }
      run.Uses[found->first].push_back({spot, true, false});
    } else if (name.Field == NameField::Operand || symbol.Kind == SymbolKind::Macro) {
      // A name in the operation field counts only if the symbol is a macro, and is then marked as
      // a call. A label that happens to share a directive's name is thus not reported there.
      run.Uses[found->first].push_back({spot, false, name.Field == NameField::Operation});
    }
  }
}

// The INCLUDE lines of the program's files and the files they read. Only the
// lines that hold "inclu" in any case are split into fields: one quick pass.
void CollectIncludes(ProgramRun& run, const DocumentStore& documents) {
  for (const std::string& path : run.Files) {
    std::string text;
    if (!ReadSourceText(documents, path, text)) continue;
    int lineNumber = 0;
    size_t lineStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // In CR LF only the LF counts. For "A\r\nB" the CR at 1 is passed over, and the LF at 2
      // raises the line number and sets the line's start to 3.
      if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
        ++lineNumber;
        lineStart = i + 1;
        continue;
      }
      // The cheap test of one character comes first, so that the five-character copy is made only
      // where a match can begin.
      if ((c | 0x20) != 'i' || i + 5 > text.size() || Lower(std::string_view(text).substr(i, 5)) != "inclu") continue;
      size_t lineEnd = text.find_first_of("\r\n", i);
      if (lineEnd == std::string::npos) lineEnd = text.size();
      // The line is taken from its start, not from the match, because the fields depend on their
      // place in the line.
      const std::string_view line = std::string_view(text).substr(lineStart, lineEnd - lineStart);
      const std::string name = IncludeNameOf(line, FieldsOf(line));
      if (!name.empty()) run.Includes[{path, lineNumber}] = IncludeTarget(documents, run.MainPath, path, name, run.Folders);
      // The loop's own step then lands on the line end, so it is still counted, and the rest of
      // the line is not searched again.
      i = lineEnd - 1;  // the line end is counted next
    }
  }
}

// The errors of an include file once more on the line that includes it.
void CollectIncludeDiagnostics(ProgramRun& run, LineCache& cache) {
  std::map<std::string, std::pair<std::string, int>> includedBy;
  // A file included from several places keeps the first entry met, so its errors are summed up on
  // one line only.
  for (const auto& [where, target] : run.Includes) includedBy.emplace(target, where);
  struct Summary {
    int Count = 0;
    ProgramDiagnostic First;
  };
  std::map<std::pair<std::string, int>, Summary> summaries;
  // Each error climbs the chain of includes. If B is included on a line of A, and A on a line of
  // the main source, one error in B counts on both lines.
  for (const ProgramDiagnostic& d : run.Diagnostics) {
    if (d.Level != Severity::Error) continue;
    std::string path = d.Spot.Path;
    // The visited paths end the climb when files include each other in a circle.
    std::set<std::string> visited{path};
    for (auto up = includedBy.find(path); up != includedBy.end(); up = includedBy.find(path)) {
      Summary& s = summaries[up->second];
      if (s.Count++ == 0) s.First = d;
      path = up->second.first;
      if (!visited.insert(path).second) break;
    }
  }
  // The summaries are added only after the loop over the diagnostics; adding them inside it could
  // invalidate the iteration and count summaries as errors.
  for (const auto& [where, s] : summaries) {
    const LineFields f = FieldsOf(cache.Line(where.first, where.second));
    ProgramDiagnostic d;
    // Underlines the operand of the INCLUDE line, with at least one character if it is empty.
    d.Spot = {where.first, where.second, f.OperandStart, std::max<size_t>(1, f.OperandEnd - f.OperandStart)};
    d.Number = s.First.Number;
    const std::string file = fs::path(s.First.Spot.Path).filename().string();
    d.Message = std::to_string(s.Count) + (s.Count == 1 ? " error" : " errors") + " in the include file " + file +
                ", the first at line " + std::to_string(s.First.Spot.Line + 1) + ": " + s.First.Message;
    run.Diagnostics.push_back(d);
  }
}

// The include lines of a source, named as written.
std::vector<std::string> IncludeNames(const std::string& text) {
  std::vector<std::string> names;
  // Most of the work is saved for texts without the word at all, since they need not be split into
  // lines.
  if (Lower(text).find("inclu") == std::string::npos) return names;
  for (const std::string_view line : SplitLines(text)) {
    const std::string name = IncludeNameOf(line, FieldsOf(line));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Compares in small letters, so ".ASC" and ".asc" are both accepted.
bool HasSourceExtension(const fs::path& path) {
  const std::string extension = Lower(path.extension().string());
  return extension == ".asc" || extension == ".inc";
}

}  // namespace

// Gives null for an unknown file, a line outside the recorded range, or a line with neither an
// address nor an expansion. The pointer leads into this run and lasts only while its records stay
// unchanged.
const LineCode* ProgramRun::CodeAt(const std::string& path, int line) const {
  const auto file = Code.find(path);
  if (file == Code.end()) return nullptr;
  if (line < 0 || static_cast<size_t>(line) >= file->second.size()) return nullptr;
  const LineCode& code = file->second[static_cast<size_t>(line)];
  return code.HasAddress || !code.Expansion.empty() ? &code : nullptr;
}

// The open buffer comes first, so results match what the editor shows. The reason for a failed
// read is not passed on; callers see only false.
bool ReadSourceText(const DocumentStore& documents, const std::string& path, std::string& text) {
  if (const OpenDocument* open = documents.Find(path)) {
    text = open->Text;
    return true;
  }
  std::string error;
  text.clear();
  return ReadRegularFile(path, text, error, kSourceSizeLimit);
}

std::string IncludePathFor(const DocumentStore& documents, const std::string& mainPath, std::string_view name) {
  const std::string dropped = DropDrive(name);
  fs::path path(dropped);
  // Relative names start from the main source's folder, not from the working directory of the
  // process.
  if (path.is_relative()) path = fs::path(FolderOf(mainPath)) / path;
  // Removes parts such as "x/.." by text alone, without asking the disk, so that the path can
  // equal a key of the store.
  const std::string exact = path.lexically_normal().string();
  if (documents.Find(exact) != nullptr || IsRegularFile(exact)) return exact;
  // An open buffer of the same name in another case stands for the file.
  const std::string folder = FolderOf(exact);
  const std::string lowerName = Lower(fs::path(exact).filename().string());
  // An open "/p/Defs.inc" thus answers for "DEFS.INC" in the folder "/p", even if it was never
  // saved. Several such buffers are settled by the store's order of paths.
  for (const auto& [open, document] : documents.All())
    if (FolderOf(open) == folder && Lower(fs::path(open).filename().string()) == lowerName) return open;
  return ResolveInputPath(exact);
}

// Assembles one program and returns all that the run yields except the places of the names, which
// CompleteNames adds on demand. It works from the documents as they are at the time of the call.
ProgramRun AssembleProgram(const DocumentStore& documents, const std::string& mainPath,
                           const ProgramSettings& settings, const TablePlaces& tables) {
  ProgramRun run;
  run.MainPath = mainPath;
  std::string screenText;
  Console screen(&screenText, false);
  ProgramReader reader(documents, mainPath);
  AssemblerEnvironment environment;
  environment.TableDirectory = tables.Directory;
  environment.InstalledTableDirectory = tables.Installed;
  environment.Screen = &screen;
  environment.Quiet = true;
  environment.IncludeDirectories = settings.IncludeFolders;
  // There is no one to answer a question here: standard input carries the protocol, so each
  // request for an answer is refused.
  environment.ReadAnswer = [](std::string&) { return false; };
  environment.Sources = &reader;
  CodeRecorder recorder{run, reader};
  // The callback holds references to the recorder and, through it, to the run and the reader; all
  // three must live until RunAssemblerOn returns.
  environment.StatementAssembled = [&recorder](const Assembly& a) { RecordStatement(a, recorder); };
  std::unique_ptr<Assembly> assembly = NewAssembly(environment);
  Assembly& a = *assembly;
  const int status = RunAssemblerOn(a, CommandWordFor(settings));
  // The text collected for the screen is read further down, so what is still held back has to be
  // written first.
  screen.Flush();
  LineCache cache(documents);
  // The main source comes first and the includes follow; CompleteNames goes through the files in
  // this order when it looks for the first definition.
  run.Files.push_back(mainPath);
  for (const std::string& path : a.Source.IncludedFileNames) run.Files.push_back(reader.Canonical(path));
  if (status == kExitFailure && a.Run.PassNumber == 0) {
    // Nothing assembled: the tables are missing, or the settings' symbols are not valid.
    ProgramDiagnostic d;
    d.Spot.Path = mainPath;
    std::string shown = screenText;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    // A complaint about the command line is put in terms of the settings, since the user never
    // typed a command. Otherwise the last line of the output is used: after "A\nB" that is "B".
    d.Message = shown.find("Command line") != std::string::npos
                    ? "the options in the settings are not valid (X and NAME=EXPR items)"
                    : shown.substr(shown.rfind('\n') == std::string::npos ? 0 : shown.rfind('\n') + 1);
    run.TableMessage = d.Message;
    run.Diagnostics.push_back(d);
    // Without a pass there are no symbols or origins to collect, so the run returns with this one
    // message.
    return run;
  }
  CollectErrors(a, reader, mainPath, cache, run);
  const SymbolTableState& symbols = a.Symbols;
  // Entry 0 of the table is passed over, and the count is the index after the last entry.
  for (uint16_t k = 1; k < symbols.SymbolCount; ++k) {
    const SymbolEntry& entry = symbols.SymbolTable[k];
    // The names have a fixed width and are filled up with blanks, which must go before they can
    // match the keys made from the source.
    std::string name(entry.Name.data(), entry.Name.size());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    ProgramSymbol symbol;
    symbol.Name = name;
    symbol.Value = entry.Value;
    // A negative line marks a macro. Everything else starts as a label and may become an equate or
    // a variable in MatchNames.
    symbol.Kind = entry.Line < 0 ? SymbolKind::Macro : SymbolKind::Label;
    run.Symbols.emplace(name, symbol);
  }
  // The folders must be set before CollectIncludes, which searches them in this order after the
  // folder of the including file.
  run.Folders = settings.IncludeFolders;
  run.Folders.push_back(tables.Directory);
  run.Folders.push_back(tables.Installed);
  CollectIncludes(run, documents);
  // Needs both the include lines just found and the errors collected earlier, so it comes last.
  CollectIncludeDiagnostics(run, cache);
  return run;
}

// Finds the definitions and uses of a run's symbols, keeping the scan of each file for later runs.
// The flag is set at once, because a second pass over the same run would enter every use twice.
void CompleteNames(ProgramRun& run, const DocumentStore& documents, NameScans& scans) {
  if (run.NamesComplete) return;
  run.NamesComplete = true;
  std::string text;
  for (const std::string& path : run.Files) {
    // A file that cannot be read counts as empty; without the clearing, text from the file before
    // could be left in the shared string.
    if (!ReadSourceText(documents, path, text)) text.clear();
    FileNames& file = scans[path];
    // The text itself is compared, so an unchanged file is not scanned again. The separate flag is
    // needed for an empty file, whose text equals that of a fresh entry.
    if (!file.Scanned || file.Text != text) {
      ScanNames(text, file.Names);
      file.Text = text;
      file.Scanned = true;
    }
    // Matching is repeated even for a cached scan, since the symbols belong to this run and may
    // have changed through another file.
    MatchNames(run, path, file.Names);
  }
}

// Finds the program a file belongs to: the configured source if it exists, otherwise the top of
// the chain of files that include it. A file that nothing includes is its own main source.
std::string MainSourceOf(const DocumentStore& documents, const std::string& path, const std::string& folder,
                         const std::string& configured) {
  if (!configured.empty()) {
    fs::path main(configured);
    if (main.is_relative() && !folder.empty()) main = fs::path(folder) / main;
    const std::string resolved = ResolveInputPath(main.lexically_normal().string());
    // If the configured source is neither open nor on disk, the search below takes over.
    if (documents.Find(resolved) != nullptr || IsRegularFile(resolved)) return resolved;
  }
  // The open files first, then the folder's in the order of their names: when
  // two sources include the file, the one the user has open wins, else always the same one.
  std::vector<std::string> candidates;
  for (const auto& [open, document] : documents.All()) candidates.push_back(open);
  const size_t openCount = candidates.size();
  if (!folder.empty()) {
    std::error_code error;
    // The forms with an error code are used, so an unreadable folder ends the search instead of
    // throwing.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator() && candidates.size() < kFolderFileLimit;
         it.increment(error)) {
      // Entries directly in the folder have depth 0. Those at depth 4 are still looked at, but
      // folders among them are not entered.
      if (it.depth() >= kFolderDepth) it.disable_recursion_pending();
      const std::string name = it->path().filename().string();
      if (it->is_directory(error) && (name.starts_with(".") || name == "node_modules" || name == "build"))
        it.disable_recursion_pending();
      else if (it->is_regular_file(error) && HasSourceExtension(it->path()))
        candidates.push_back(it->path().lexically_normal().string());
    }
    // A folder is listed in no fixed order, so this part is sorted to give the same choice each
    // time. The open documents before it keep their precedence.
    std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(openCount), candidates.end());
  }
  std::map<std::string, std::string> includedBy;
  for (const std::string& candidate : candidates) {
    // The file itself is left out, as the search is for what includes it.
    if (candidate == path) continue;
    std::string text;
    if (!ReadSourceText(documents, candidate, text)) continue;
    for (const std::string& name : IncludeNames(text)) {
      // Names are resolved as if the candidate were the main source, thus from its own folder.
      const std::string target = IncludePathFor(documents, candidate, name);
      // The first candidate to include a file keeps it, which is how the order of the list takes
      // effect. It also makes a file listed both as open and in the folder harmless.
      if (target != candidate) includedBy.emplace(target, candidate);
    }
  }
  std::string main = path;
  std::set<std::string> visited{main};
  // If DEFS.INC is included by SUB.ASC and that by MAIN.ASC, the climb goes through both and ends
  // at MAIN.ASC. In a circle it stops at the last file not seen before.
  for (auto up = includedBy.find(main); up != includedBy.end(); up = includedBy.find(main)) {
    if (!visited.insert(up->second).second) break;
    main = up->second;
  }
  return main;
}

}  // namespace zq::ls
