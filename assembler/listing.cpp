#include "assembler/listing.h"

#include <array>
#include <cstring>

#include "assembler/assembly.h"

namespace zq {
namespace {

constexpr std::string_view kBanner = "MZQ4729 Absolute Assembler   Version 2.62";
constexpr int kCodeChunk = 10;            // characters of CodeText a listing line shows
constexpr int kLineNumberWidth = 4;
constexpr int kLabelWidth = 10;
constexpr int kOperationWidth = 10;
constexpr int kOperandWidth = 22;
constexpr int kContinuationIndent = 12;
// Field positions never lie far outside the 133 characters of the line buffer.
constexpr int kLastFieldPosition = kSourceLineCapacity + 2;

// Copies `count` characters. The fields of a listing line are mostly a few
// characters long: two overlapping fixed-size copies, inline, cost less than a call.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, size_t count) {
  if (count >= 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// One listing line, built in place and handed to the file in one piece: the
// line is made of many short fields, and one copy is cheaper than many writes.
class ListingLine {
 public:
  void Put(char c) {
    if (used_ < kCapacity) text_[used_++] = c;
  }
  void Write(std::string_view s) {
    const size_t take = s.size() < kCapacity - used_ ? s.size() : kCapacity - used_;
    CopyShort(text_.data() + used_, s.data(), take);
    used_ += take;
  }
  // A field of fixed width, the address and the code bytes: a copy of known
  // size, which the compiler makes a few moves, where the line has room.
  template <size_t N>
  void WriteFixed(const std::array<char, N>& s) {
    if (N > kCapacity - used_) return Write(std::string_view(s.data(), N));
    std::memcpy(text_.data() + used_, s.data(), N);
    used_ += N;
  }
  void Blanks(int count) {
    if (count <= 0) return;
    const size_t take = static_cast<size_t>(count) < kCapacity - used_ ? static_cast<size_t>(count) : kCapacity - used_;
    // Most runs of blanks are short: one fixed-size copy, of which only `take` count.
    if (take <= kBlankRun.size()) {
      std::memcpy(text_.data() + used_, kBlankRun.data(), kBlankRun.size());
    } else {
      std::memset(text_.data() + used_, ' ', take);
    }
    used_ += take;
  }
  void EndLine(OutputFile& file) {
    Put('\r');
    Put('\n');
    file.Write(std::string_view(text_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::array<char, 32> kBlankRun = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // Room for the widest line: the number columns, the star, every field of a
  // full source line and its padding; the blank run may reach past the end.
  static constexpr size_t kCapacity = 1024;
  std::array<char, kCapacity + kBlankRun.size()> text_;  // only the used_ characters are read
  size_t used_ = 0;
};

// The next ten characters of CodeText, blank-padded, into `chunk`.
void NextCodeChunk(Assembly& a, std::array<char, kCodeChunk>& chunk) {
  ListingState& listing = a.Listing;
  const StatementState& st = a.Statement;
  chunk.fill(' ');
  const int left = st.CodeTextLength - listing.CodeTextListPos;
  const int copied = left < 0 ? 0 : (left < kCodeChunk ? left : kCodeChunk);
  if (copied > 0) {
    std::memcpy(chunk.data(), st.CodeText.data() + listing.CodeTextListPos, static_cast<size_t>(copied));
    listing.CodeTextListPos += copied;
  }
  listing.MoreCodeText = listing.CodeTextListPos < st.CodeTextLength;
}

// The line's characters at positions first .. last-1; a position outside the
// text reads as a blank, like every scan of the line.
void WriteSourceChars(const SourceLine& line, ListingLine& out, int first, int last) {
  if (first >= 1 && last <= line.LineLength + 1) {  // the usual case: inside the text
    if (first < last) out.Write(std::string_view(line.Text.data() + first, static_cast<size_t>(last - first)));
    return;
  }
  if (first < 0) first = 0;
  if (last > kLastFieldPosition) last = kLastFieldPosition;
  if (first < 1 && first < last) {
    out.Blanks((last < 1 ? last : 1) - first);
    first = 1;
  }
  const int inside = last < line.LineLength + 1 ? last : line.LineLength + 1;
  if (first < inside) {
    out.Write(std::string_view(line.Text.data() + first, static_cast<size_t>(inside - first)));
    first = inside;
  }
  if (first < last) out.Blanks(last - first);
}

// A field from `start` up to `end`, then blanks up to start + width - 1: a field
// longer than its width pushes the next one right, with no blank between.
void WriteField(const SourceLine& line, ListingLine& out, int start, int end, int width) {
  WriteSourceChars(line, out, start, end);
  out.Blanks(start + width - end);
}

void WriteSourceFields(const Assembly& a, ListingLine& out) {
  const StatementState& st = a.Statement;
  const SourceLine& line = a.Line();
  const int length = line.LineLength;
  WriteSourceChars(line, out, st.LabelStart, st.LabelEnd);
  if (st.LabelEnd >= length + 1) return;  // a comment line: all of it stands in the label field
  out.Blanks(st.LabelStart + kLabelWidth - st.LabelEnd);
  WriteField(line, out, st.OperationStart, st.OperationEnd, kOperationWidth);
  WriteField(line, out, st.OperandStart, st.OperandEnd, kOperandWidth);
  WriteSourceChars(line, out, st.CommentStart, length + 1);
}

// The line number right-aligned in 4 columns (wider numbers take more), a blank.
void WriteLineNumber(ListingLine& out, int32_t number) {
  // Digits from the right end of a blank field that ends in the blank after
  // them; the four columns, or more for a wider number, go out in one copy.
  std::array<char, 16> text;
  text.fill(' ');
  size_t first = text.size() - 1;
  uint32_t value = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  do {
    text[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (number < 0) text[--first] = '-';
  const size_t widest = text.size() - 1 - kLineNumberWidth;
  if (first > widest) first = widest;
  out.Write(std::string_view(text.data() + first, text.size() - first));
}

// Pass-1 records of lines that were never listed (a line that did not reach the
// listing) would hold the cursor back and hide the records after them.
void SkipUnlistedPassOneRecords(Assembly& a) {
  const ErrorState& errors = a.Errors;
  size_t& cursor = a.Listing.ListingErrorCursor;
  while (cursor < errors.ErrorListLength && errors.ErrorList[cursor].Number != 0 &&
         errors.ErrorList[cursor].Line < a.Source.LineNumber) {
    ++cursor;
  }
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

bool PassOneErrorsPending(const Assembly& a) {
  const ErrorState& errors = a.Errors;
  const size_t cursor = a.Listing.ListingErrorCursor;
  return cursor < errors.ErrorListLength && errors.ErrorList[cursor].Number != 0 &&
         errors.ErrorList[cursor].Line == a.Source.LineNumber;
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
  ListingLine out;
  std::array<char, kCodeChunk> chunk{};
  listing.MoreCodeText = false;
  if (!a.Options.TextMode) {
    if (st.NoAddressFlag) st.AddressText.fill(' ');
    listing.CodeTextListPos = 0;
    WriteLineNumber(out, a.Source.LineNumber);
    out.Put(listing.ListMarker);
    out.Put(' ');
    out.WriteFixed(st.AddressText);
    out.Put(' ');
    NextCodeChunk(a, chunk);
    out.WriteFixed(chunk);
    out.Put(' ');
  }
  if (listing.StarMark) {
    out.Put('*');
    listing.StarMark = false;
  }
  WriteSourceFields(a, out);
  out.EndLine(file);
  CountListingLine(a);
  SkipUnlistedPassOneRecords(a);
  if (a.Errors.ErrorCount > 0) {  // nothing to list before the first error: most lines skip the calls
    ListErrorsForLine(a, listing.ListingErrorCursor);
    ListErrorsForLine(a, a.Source.LineErrorStart);
  }
  while (listing.MoreCodeText && !a.Options.TextMode) {
    out.Blanks(kContinuationIndent);
    NextCodeChunk(a, chunk);
    out.WriteFixed(chunk);
    out.EndLine(file);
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
