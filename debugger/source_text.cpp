/*
 * Turns a line table into a SourceMap plus two symbol lists, and fetches the text of single source
 * lines. ReadSourceMap copies the table's files in order, so the table's file numbers serve
 * directly as indices in SourcePlace. SourceText later uses such a place to pick the path and the
 * line, with file contents kept in the map's texts.
 */
#include "debugger/source_text.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/whole_file.h"
#include "debugger/line_table.h"

namespace zqdbg {
namespace {

// The longest source file the debugger reads: a regular file, so that a
// table naming /dev/zero or a FIFO cannot keep it reading or waiting.
constexpr size_t kSourceLimit = size_t{16} << 20;

// A source file read once for the map, split into lines.
const std::vector<std::string>* LinesOf(const SourceMap& map, const std::string& path) {
  auto& files = map.texts;
  auto found = files.find(path);
  if (found != files.end()) return &found->second;
  std::string text, error;
  // A failed read is not stored, so the next request for this path tries again.
  if (!zq::ReadRegularFile(path, text, error, kSourceLimit)) return nullptr;
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // Without a final newline find gives npos, which min cuts to the text's size; a final newline
    // adds no empty line.
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\x1A')) line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return &files.emplace(path, std::move(lines)).first->second;
}

}  // namespace

bool ReadSourceMap(const std::string& path, SourceMap& map, zqdis::SymbolTable& labels, zqdis::SymbolTable& values,
                   std::string& error) {
  auto table = std::make_unique<LineTable>();
  if (!ReadLineTableFile(path, *table, error)) return false;
  // Assigned only after the table was read, so a failure leaves the old map; this also drops the
  // cached texts. The symbol lists are appended to, not cleared.
  map = SourceMap{};
  for (const SourceFileEntry& f : table->Files) {
    const bool absolute = !f.Path.empty() && f.Path[0] == '/';
    map.files.push_back(f.Path);
    map.paths.push_back(absolute || table->Folder.empty() ? f.Path : table->Folder + "/" + f.Path);
  }
  auto place = [](int file, int32_t line) {
    return file < 0 || line <= 0 ? SourcePlace{} : SourcePlace{static_cast<uint32_t>(file), static_cast<uint32_t>(line)};
  };
  for (const CodeRange& r : table->Ranges) {
    const SourcePlace outer = place(r.Origin.File, r.Origin.Line);
    // In a macro the body's line becomes inner while the call's line stays outer.
    const SourcePlace inner = r.Origin.InMacro() ? place(r.Origin.BodyFile, r.Origin.BodyLine) : outer;
    // Stops at the top of memory: a range at $FFFE with Count 4 maps two bytes.
    for (uint32_t i = 0; i < r.Count && r.Address + i < 0x10000; ++i)
      map.Add(static_cast<uint16_t>(r.Address + i), inner, outer);
  }
  for (const LineSymbol& s : table->Symbols) {
    if (s.Kind == SymbolKind::Label) labels.symbols.push_back({s.Name, s.Value});
    else if (s.Kind != SymbolKind::Macro) values.symbols.push_back({s.Name, s.Value});
  }
  return true;
}

bool SourceText(const SourceMap& map, SourcePlace place, std::string& text) {
  if (!place.Known() || place.file >= map.files.size()) return false;
  const std::vector<std::string>* lines = LinesOf(map, place.file < map.paths.size() ? map.paths[place.file] : map.files[place.file]);
  if (lines == nullptr || place.line > lines->size()) return false;
  // Lines count from 1, the vector from 0.
  text = (*lines)[place.line - 1];
  return true;
}

}  // namespace zqdbg
