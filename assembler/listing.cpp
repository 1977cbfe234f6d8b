#include "assembler/listing.h"

#include <cstdio>

#include "assembler/assembly.h"

namespace zq {
namespace {

constexpr std::string_view kBanner = "MZQ4729 Absolute Assembler   Version 2.62";
constexpr int kCodeChunk = 10;  // characters of CodeText a listing line shows

// The next ten characters of CodeText, blank-padded.
std::string_view NextCodeChunk(Assembly& a, std::array<char, kCodeChunk>& chunk) {
  ListingState& listing = a.Listing;
  const StatementState& st = a.Statement;
  chunk.fill(' ');
  int copied = 0;
  while (copied < kCodeChunk && listing.CodeTextListPos < st.CodeTextLength) {
    chunk[static_cast<size_t>(copied++)] = st.CodeText[static_cast<size_t>(listing.CodeTextListPos++)];
  }
  listing.MoreCodeText = listing.CodeTextListPos < st.CodeTextLength;
  return std::string_view(chunk.data(), chunk.size());
}

// Source positions first .. end-1, padded with blanks to `width` characters.
void WriteField(Assembly& a, int first, int end, int width) {
  const std::string_view field = a.Line().Span(first, end);
  a.Listing.File.Write(field);
  if (static_cast<int>(field.size()) < width) a.Listing.File.PutBlanks(width - static_cast<int>(field.size()));
}

void WriteSourceFields(Assembly& a) {
  const StatementState& st = a.Statement;
  const int length = a.Line().LineLength;
  OutputFile& file = a.Listing.File;
  if (st.LabelEnd >= length + 1) {  // a comment line: all of it stands in the label field
    file.Write(a.Line().Span(st.LabelStart, st.LabelEnd));
    return;
  }
  WriteField(a, st.LabelStart, st.LabelEnd, 10);
  WriteField(a, st.OperationStart, st.OperationEnd, 10);
  WriteField(a, st.OperandStart, st.OperandEnd, 22);
  file.Write(a.Line().Span(st.CommentStart, length + 1));
}

// The line number right-aligned in 4 columns (wider numbers take more), a blank.
void WriteLineNumber(OutputFile& file, int number) {
  char digits[16];
  int count = 0;
  unsigned value = number < 0 ? static_cast<unsigned>(-static_cast<long>(number)) : static_cast<unsigned>(number);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (number < 0) digits[count++] = '-';
  if (count < 4) file.PutBlanks(4 - count);
  while (count > 0) file.Put(digits[--count]);
  file.Put(' ');
}

}  // namespace

void WritePageHeader(Assembly& a) {
  OutputFile& file = a.Listing.File;
  file.Put('\f');
  file.EndLine();
  file.Write(kBanner);
  file.Write(a.Source.SourceFileNames[0]);
  file.EndLine();
  file.EndLine();
  file.EndLine();
}

void CountListingLine(Assembly& a) {
  ListingState& listing = a.Listing;
  ++listing.PageLineCount;
  if (listing.PageLength > 0 && listing.PageLineCount % listing.PageLength == 0) WritePageHeader(a);
}

void ListSourceLine(Assembly& a) {
  if (!a.Options.ListingWanted) return;
  ListingState& listing = a.Listing;
  StatementState& st = a.Statement;
  OutputFile& file = listing.File;
  if (listing.FirstPagePending) {
    WritePageHeader(a);
    listing.FirstPagePending = false;
  }
  std::array<char, kCodeChunk> chunk{};
  listing.MoreCodeText = false;
  if (!a.Options.TextMode) {
    if (st.NoAddressFlag) st.AddressText.fill(' ');
    listing.CodeTextListPos = 0;
    WriteLineNumber(file, a.Source.LineNumber);
    file.Put(listing.ListMarker);
    file.Put(' ');
    file.Write(std::string_view(st.AddressText.data(), st.AddressText.size()));
    file.Put(' ');
    file.Write(NextCodeChunk(a, chunk));
    file.Put(' ');
  }
  if (listing.StarMark) {
    file.Put('*');
    listing.StarMark = false;
  }
  WriteSourceFields(a);
  file.EndLine();
  CountListingLine(a);
  ListErrorsForLine(a, listing.ListingErrorCursor);
  ListErrorsForLine(a, a.Source.LineErrorStart);
  while (listing.MoreCodeText && !a.Options.TextMode) {
    file.PutBlanks(12);
    file.Write(NextCodeChunk(a, chunk));
    file.EndLine();
    CountListingLine(a);
  }
  listing.ListMarker = 'A';
}

void FinishListedStatement(Assembly& a) {
  if (!a.Options.ListingWanted) return;
  ListingState& listing = a.Listing;
  for (int i = 0; i < (listing.SpaceLineCount & 0xFF); ++i) {
    listing.File.EndLine();
    CountListingLine(a);
  }
  listing.SpaceLineCount = 0;
  if (listing.PageEjectPending) {
    WritePageHeader(a);
    listing.PageLineCount = 0;
    listing.PageEjectPending = false;
  }
}

}  // namespace zq
