#pragma once
// What a run leaves for the tools around it, when the options before the
// command-line word ask for it: the dependencies of its outputs for make, and
// the map of its symbols for the disassembler.
#include <string>

namespace zq {

struct Assembly;

/// Writes `fileName` as a C compiler's -MD does: one rule whose targets are the
/// outputs this run wrote (S-records, listing, boot image) and whose
/// prerequisites are the source and every include file opened, as opened; then
/// an empty rule for each include file, so that a deleted one does not stop make.
/// False when the file cannot be written in full.
bool WriteDependencies(const Assembly& assembly, bool bootBuilt, const std::string& fileName);

/// Writes one "NAME $HHHH" line per symbol, in the order of the symbol table;
/// macro names are left out. False when the file cannot be written in full.
bool WriteSymbolMap(const Assembly& assembly, const std::string& fileName);

}  // namespace zq
