#pragma once
// The program's source for the debugger: zqtran's line table turned into the
// source map that stepping uses, with the program's names, and the text of
// a source line read from its file.
#include <string>

#include "debugger/source_map.h"
#include "disassembler/symbol_file.h"

namespace zqdbg {

/// Reads the line table at `path` (zqtran --debug) into `map` (the files
/// under the paths they open by), its labels into `labels` and its other
/// names (EQU, SET) into `values`; false with `error` naming the file and line.
bool ReadSourceMap(const std::string& path, SourceMap& map, zqdis::SymbolTable& labels, zqdis::SymbolTable& values,
                   std::string& error);

/// The text of line `place` of its file, without its line end; false when
/// the file cannot be read or is shorter.
bool SourceText(const SourceMap& map, SourcePlace place, std::string& text);

}  // namespace zqdbg
