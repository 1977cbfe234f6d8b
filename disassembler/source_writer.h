#pragma once
// The zqtran source that zqdis writes: EQU lines for the names the code uses
// that no line defines, an ORG for each run of bytes, instructions where the
// code was followed, FDB rows for vectors, FCB (or FILL) rows for the rest,
// and END with the start address.
#include <string>
#include <vector>

#include "disassembler/code_flow.h"
#include "disassembler/image.h"
#include "disassembler/symbol_file.h"

namespace zqdis {

// zqtran's symbol table holds 1000 names; beyond them addresses are written as numbers.
constexpr size_t kAssemblerSymbolCapacity = 1000;

struct SourceOptions {
  std::string title;   // the input's name, for the heading comment
  bool cycles = false; // "* N cycles" after each instruction
};

/// The source text (lines ended by line feeds); `warnings` receives what the
/// reader should know (names dropped for the assembler's capacity).
std::string WriteSource(const Image& image, const Analysis& analysis, const SymbolTable& symbols,
                        const SourceOptions& options, std::vector<std::string>& warnings);

}  // namespace zqdis
