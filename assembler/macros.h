#pragma once
// Macros: bodies stored as text in pass 1, calls that put their arguments in a
// frame and produce the body lines one by one with the backslash escapes
// replaced, each line then assembled like a source line.
#include <array>
#include <cstdint>

namespace zq {

struct Assembly;

constexpr int kMacroBufferSize = 7000;  // positions 1..7000
constexpr int kMacroAreaGap = 4;        // bodies and frames stay more than this apart
constexpr int kMacroStringVariables = 20;
constexpr int kMacroStringLength = 20;
constexpr int kMacroCallDepthLimit = 256;  // nested calls at most
// Refused calls (too deeply nested) after which the assembly is aborted: a
// macro that calls itself twice would otherwise expand 2^256 times.
constexpr int kRefusedCallLimit = 100;
constexpr int kArgumentTextCapacity = 133;
constexpr int kDefaultRangeEnd = 132;

// The marks that end a stored line and a stored body. A source line never holds
// a control character (they are read as blanks), so a ';' or ':' of the text is
// stored as itself and survives.
constexpr char kStoredLineEnd = '\x1E';
constexpr char kStoredBodyEnd = '\x1F';

struct MacroStringVariable {
  std::array<char, kMacroStringLength> Text{' '};
  int Length = 1;
};

struct MacroState {
  std::array<char, kMacroBufferSize + 1> MacroBuffer{};  // MacroBuffer[0] unused
  int DefinitionWritePosition = 1;                // next free position of the body area
  int ExpansionPosition = kMacroBufferSize;       // just below the lowest used frame byte
  int StoredLineStart = 1;                        // where the line being stored begins
  int FrameTop = kMacroBufferSize;                // the innermost call's frame
  bool MacroDefinitionMode = false;
  int DefinitionLevel = 0;  // conditional level at the macro directive
  bool MacroBufferFull = false;  // error 322 reported, until the next macro-end

  std::array<char, kArgumentTextCapacity> ArgumentText{};
  int ArgumentTextLength = 0;
  uint16_t ArgumentCount = 0;  // NARG

  std::array<MacroStringVariable, kMacroStringVariables + 1> MacroStringVariables{};  // 1..20
  bool PendingVariableAssignment = false;
  int PendingVariable = 0;

  int16_t UniqueLabelCounter = -1;
  bool UniqueLabelPending = true;  // the call's first unique-label escape takes a new number
  uint16_t CallUniqueLabel = 0;    // the number of the call being expanded

  int MacroCallDepth = 0;
  int RefusedCalls = 0;
  int32_t ExpandedLines = 0;  // in this pass
};

/// The start of a pass: no frame, no definition open, the unique labels from -1.
void StartMacroPass(Assembly& assembly);

/// Pass 1, for every line read from a file while a definition is open: the line
/// without its '!' comment and with runs of blanks made one, into the body.
void StoreMacroLine(Assembly& assembly);

/// Pass 1: takes the line just stored out of the body again. An include line
/// inside a definition brings its file's lines into the body; kept as well, it
/// would include them a second time at every call.
void ForgetStoredLine(Assembly& assembly);

/// The macro directive (class 108): opens a definition (errors 204, 260, 261).
void ClassMacro(Assembly& assembly, int operandStart);
/// The macro-end directive (class 103): ends the body (errors 260, 271).
void ClassMacroEnd(Assembly& assembly, int operandStart);

/// False when one more call would nest more than 256 deep; the 100th such
/// refusal of a pass aborts the assembly.
bool MacroCallAllowed(Assembly& assembly);

/// Calls the macro of symbol entry `symbol`: the arguments from `operandStart`
/// into a frame, the call line listed, every body line expanded and processed.
void MacroCall(Assembly& assembly, uint16_t symbol, int operandStart);

/// The innermost call's argument `n` (from 0), or an empty text beyond the last.
/// For tests and the escapes.
int CopyMacroArgument(const Assembly& assembly, int n, char* out, int capacity);

/// Reads the body line at `position` into the line buffer, escapes expanded; the
/// position is left on the mark that ends the line. At most 133 characters are
/// kept, like a source line.
void FetchMacroLine(Assembly& assembly, int& position);

}  // namespace zq
