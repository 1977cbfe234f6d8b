/*
 * Turns the state left by a run into two text files. For the make rule, the outputs the options
 * asked for are kept only if they exist as regular files, and each name is escaped on its way out.
 * The symbol map comes straight from the symbol table. Existence is tested at the moment of the
 * call, so outputs must be written or removed before then.
 */
#include "assembler/make_outputs.h"

#include <string_view>
#include <vector>

#include "assembler/assembly.h"
#include "assembler/boot_file.h"
#include "common/file_names.h"
#include "common/hex_text.h"

namespace zq {
namespace {

// A name as make reads it in a rule: blanks and '#' escaped, '$' doubled.
std::string MakeWord(std::string_view name) {
  std::string word;
  for (char c : name) {
    if (c == '$') word += '$';
    if (c == ' ' || c == '\t' || c == '#' || c == '\\') word += '\\';
    word += c;
  }
  return word;
}

// The outputs this run created that are still files: one the run removed
// again (an assembly that did not finish) or a device written to is no target.
std::vector<std::string> WrittenOutputs(const Assembly& a, bool bootBuilt) {
  const CommandLineResults& options = a.Options;
  std::vector<std::string> outputs;
  const std::string record = DropDrive(options.RecordFileName);
  if (options.ObjectOutputEnabled && IsRegularFile(record)) outputs.push_back(record);
  const std::string listing = DropDrive(options.ListingFileName);
  if (options.ListingWanted && IsRegularFile(listing)) outputs.push_back(listing);
  // Existence alone would also accept an image left by an earlier run, so the caller must report
  // it built and the run must have reached pass 2.
  if (options.BootWanted && bootBuilt && a.Run.PassNumber == 2) {
    const std::string boot = DropDrive(zqtran::BootFileName(options.RecordFileName));
    if (IsRegularFile(boot)) outputs.push_back(boot);
  }
  return outputs;
}

}  // namespace

bool WriteDependencies(const Assembly& a, bool bootBuilt, const std::string& fileName) {
  OutputFile file;
  if (!file.Create(fileName)) return false;
  const std::vector<std::string> outputs = WrittenOutputs(a, bootBuilt);
  // Without outputs there is no target to put before the colon, so the rule is left out; the empty
  // rules for the includes still follow.
  if (!outputs.empty()) {
    for (size_t k = 0; k < outputs.size(); ++k) file.Write((k == 0 ? "" : " ") + MakeWord(outputs[k]));
    file.Write(":");
    file.Write(" " + MakeWord(a.Source.OpenedFileNames[0]));
    for (const std::string& include : a.Source.IncludedFileNames) file.Write(" \\\n  " + MakeWord(include));
    file.Put('\n');
  }
  for (const std::string& include : a.Source.IncludedFileNames) file.Write("\n" + MakeWord(include) + ":\n");
  // The writes above are not checked one by one, so a full disk shows up only in this result.
  return file.Close();
}

bool WriteSymbolMap(const Assembly& a, const std::string& fileName) {
  OutputFile file;
  if (!file.Create(fileName)) return false;
  for (int k = 1; k < a.Symbols.SymbolCount; ++k) {
    const SymbolEntry& entry = a.Symbols.SymbolTable[static_cast<size_t>(k)];
    if (entry.Line <= 0) continue;  // a macro name
    std::string_view name(entry.Name.data(), entry.Name.size());
    // LOOP padded with blanks has its last other character at 3, so 4 are kept. For an all-blank
    // name npos + 1 wraps to 0 and the text is empty.
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    file.Write(name);
    file.Write(" $");
    file.Write(HexText(entry.Value, 4));
    file.Put('\n');
  }
  return file.Close();
}

}  // namespace zq
