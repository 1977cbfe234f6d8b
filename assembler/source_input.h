#pragma once
// Source lines: the one line buffer that every scan reads, the line count, and
// the include files nested up to three levels below the main source file.
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/error_texts.h"
#include "assembler/text_files.h"

namespace zq {

struct Assembly;

constexpr int kSourceLineCapacity = 133;
constexpr int kIncludeLevels = 3;  // levels 1..3 below the main file (level 0)

/// The line being assembled, positions counted from 1. Every position outside
/// 1..LineLength reads as a blank, which the scans rely on as their terminator.
struct SourceLine {
  std::array<char, kSourceLineCapacity + 1> Text{};  // Text[0] unused
  int LineLength = 0;
  bool Cut = false;  // a macro expansion produced more than the capacity

  char At(int position) const {
    // One unsigned comparison covers both ends: 1 <= position <= LineLength.
    const bool inside = static_cast<unsigned>(position) - 1u < static_cast<unsigned>(LineLength);
    return inside ? Text[static_cast<size_t>(position)] : ' ';
  }
  /// The characters at positions first .. end-1, cut to the line. In the header:
  /// the statement scans take fields with it on every line.
  std::string_view Span(int first, int end) const {
    if (first < 1) first = 1;
    if (end > LineLength + 1) end = LineLength + 1;
    if (end <= first) return {};
    return std::string_view(Text.data() + first, static_cast<size_t>(end - first));
  }
  /// Replaces the line by `text` (cut to the capacity) without the appended blank.
  void Assign(std::string_view text);
};

// Lines cut to the capacity, told once each after the run as editors read them.
// So many are listed; the others are counted.
constexpr int kCutLinesListed = 100;

struct CutLines {
  std::array<ErrorOrigin, kCutLinesListed> Origins;
  int32_t Count = 0;
  int32_t LastLineNumber = 0;  // the line of the pass last told: a macro call's lines count once
};

// Include files that could not be opened, told after the run as editors read
// them. So many are listed; the others only on the screen.
constexpr int kMissingIncludesListed = 100;

struct MissingIncludes {
  std::array<ErrorOrigin, kMissingIncludesListed> Origins;
  std::array<std::string, kMissingIncludesListed> Names;
  int32_t Count = 0;
};

struct SourceInput {
  SourceLine Line;
  // Lines read in this pass; wider than the 16 bits of old so that sources of
  // more than 32767 lines keep their forward-reference rule.
  int32_t LineNumber = 1;  // 1 before the first pass, for the first screen display
  size_t LineErrorStart = 0;  // first record of ErrorList that belongs to this line
  int IncludeLevel = 0;
  std::array<std::string, kIncludeLevels + 1> SourceFileNames;
  // Per level, for the error lines on standard error: the path the file was
  // opened under and the lines read from it.
  std::array<std::string, kIncludeLevels + 1> OpenedFileNames;
  std::array<int32_t, kIncludeLevels + 1> FileLineNumbers{};
  // Every include file opened in the run, once, under the path it was opened by:
  // what the outputs depend on.
  std::vector<std::string> IncludedFileNames;
  SourceFile MainFile;
  CutLines Cut;
  MissingIncludes Missing;
};

/// The path under which the source named `dosName` is read: through the
/// environment's reader, else on the disk.
std::string SourcePathFor(const Assembly& assembly, std::string_view dosName);
/// Opens the source at `path` into `file`; false when it cannot be opened.
bool OpenSource(const Assembly& assembly, const std::string& path, SourceFile& file);

/// Reads the next line of `file` into the line buffer: counts it, cuts it to 133
/// characters, appends the blank (not to a line of 133), turns every character
/// outside 32..126 into a blank. At the end of the file LineLength becomes 0.
void ReadSourceLine(Assembly& assembly, SourceFile& file);

/// Counts the line being read as cut to the capacity, once per line of the file in
/// pass 1 (a macro call's expanded lines are the call's line).
void NoteCutLine(Assembly& assembly);

/// At the end of the run, when lines were cut: their count on the screen.
void ShowCutLineCount(Assembly& assembly);

/// After the run: one error line per include file that could not be opened.
void WriteMissingIncludeLines(const Assembly& assembly, std::ostream& out);

/// After the run: one warning line per cut line, and how many more there were.
void WriteCutLineWarnings(const Assembly& assembly, std::ostream& out);

/// Reads and processes the lines of `file` (the main file or an include file) until
/// its end, the end directive or an abort. A read error is shown and aborts the run.
void ProcessFileLines(Assembly& assembly, SourceFile& file);

/// The include directive: reads the named file's lines as statements of their own,
/// nested to three levels. The file is looked for as named, then beside the file
/// that includes it, in the -I folders and beside the tables. One that is nowhere
/// is shown on row 6, listed under the line and skipped.
void ProcessIncludeDirective(Assembly& assembly, int operandStart);

/// The line count on row 4: on a terminal at most once every few milliseconds
/// unless `force`; in plain output only when `force` (the end of a pass).
void ShowLineCounter(Assembly& assembly, bool force);

/// Row 4 of the screen: "Assembling  ", the file being read, "  line" and the count.
void ShowAssemblingRow(Assembly& assembly);

}  // namespace zq
