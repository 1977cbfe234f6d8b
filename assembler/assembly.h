#pragma once
// The run record of one assembly, made of the records of its steps. The driver
// creates it and passes it to every operation; nothing lives outside it.
#include <chrono>
#include <memory>

#include "assembler/conditionals.h"
#include "assembler/debug_table.h"
#include "common/console.h"
#include "assembler/driver.h"
#include "assembler/errors.h"
#include "assembler/expressions.h"
#include "assembler/listing.h"
#include "assembler/macros.h"
#include "assembler/mnemonic_tables.h"
#include "assembler/object_file.h"
#include "assembler/source_input.h"
#include "assembler/statements.h"
#include "assembler/symbols.h"

namespace zq {

struct Assembly {
  const AssemblerEnvironment* Environment = nullptr;
  CommandLineResults Options;
  RunState Run;
  SourceInput Source;
  ErrorState Errors;
  StatementState Statement;
  MnemonicTables Tables;
  ExpressionState Expr;
  SymbolTableState Symbols;
  ObjectOutput Object;
  ListingState Listing;
  MacroState Macros;
  ConditionalState Conditionals;
  DebugTableState Debug;
  std::chrono::steady_clock::time_point LastCounterShown{};

  /// The screen of the environment.
  Console& Screen() { return *Environment->Screen; }
  /// The line buffer.
  SourceLine& Line() { return Source.Line; }
  const SourceLine& Line() const { return Source.Line; }
};

/// A fresh run record with the start-up values, for `environment`.
std::unique_ptr<Assembly> NewAssembly(const AssemblerEnvironment& environment);

}  // namespace zq
