#pragma once
// The listing file: every line of pass 2 with its line number, address, code
// bytes and the source rearranged into fixed columns, its errors under it.
#include <cstdint>

#include "assembler/text_files.h"

namespace zq {

struct Assembly;

constexpr uint16_t kDefaultPageLength = 58;  // counted lines a page

struct ListingState {
  uint16_t PageLength = kDefaultPageLength;
  // Wider than 16 bits: a long listing would otherwise wrap and lose its page rhythm.
  int32_t PageLineCount = 0;
  bool FirstPagePending = true;
  int SpaceLineCount = 0;
  bool PageEjectPending = false;
  bool LineHasError = false;
  size_t ListingErrorCursor = 0;
  bool StarMark = false;
  char ListMarker = 'A';
  int CodeTextListPos = 0;
  bool MoreCodeText = false;
  OutputFile File;
};

/// Writes the current line, its error lines and its continuation lines (nothing
/// without a listing file). The first line listed opens the first page.
void ListSourceLine(Assembly& assembly);
/// After a listed statement: the space directive's lines, a pending page eject.
void FinishListedStatement(Assembly& assembly);
/// Counts a written line; a full page gets the next page header.
void CountListingLine(Assembly& assembly);
/// The form feed line, the banner with the main source name, two empty lines.
void WritePageHeader(Assembly& assembly);
/// True when pass 1 recorded errors for the current line that are still to be
/// listed: such a line is listed even with the listing switched off.
bool PassOneErrorsPending(const Assembly& assembly);

}  // namespace zq
