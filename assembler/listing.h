#pragma once
// The listing file: every line of pass 2 with its line number, address, code
// bytes and the source rearranged into fixed columns, its errors under it.
#include <cstdint>

#include "assembler/text_files.h"

namespace zq {

struct Assembly;

struct ListingState {
  uint16_t PageLength = 58;
  int PageLineCount = 0;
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

/// Writes the current line, its error lines and its continuation lines.
void ListSourceLine(Assembly& assembly);
/// After a listed statement: the space directive's lines, a pending page eject.
void FinishListedStatement(Assembly& assembly);
/// Counts a written line; a full page gets the next page header.
void CountListingLine(Assembly& assembly);
void WritePageHeader(Assembly& assembly);

}  // namespace zq
