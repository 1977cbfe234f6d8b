#pragma once
// srecpack: any S-record file to a boot image, without the assembler. The image is
// the byte 0xFF, the data bytes of the "S1" records in file order and zero bytes up
// to 256 data bytes. Addresses and checksums are never used; the records are read as
// a stream of characters in the record layout; only where a record must start is a
// character examined: a file that has no S there is no S-record file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace srecpack {

/// Source and destination names longer than this are refused.
constexpr size_t kNameCapacity = 255;
/// Data bytes an image is padded to.
constexpr uint64_t kDataSize = 256;
constexpr int kEndOfFile = -1;
/// What NextMark gives for a character other than S or s where a record must start.
constexpr int kForeignMark = -2;

/// The S-record text read one character at a time.
class RecordStream {
 public:
  explicit RecordStream(std::string_view text) : text_(text) {}
  /// The next character (0 to 255), or kEndOfFile.
  int Next();
  /// The next record mark, S or s, after line ends and blank lines; kEndOfFile at the
  /// end, also at a Ctrl-Z with only line ends and blanks after it; kForeignMark for
  /// any other character.
  int NextMark();

 private:
  bool SkipBlankLine();
  bool OnlyBlanksFollow() const;

  std::string_view text_;
  size_t position_ = 0;
};

/// "0"-"9" give 0-9, "A"-"F" and "a"-"f" give 10-15; any other character, the end of
/// the file included, gives 0.
int NibbleValue(int character);

/// Reads two characters: 16 times the first digit's value plus the second's.
int ReadHexByte(RecordStream& input);

/// The boot image for the S-record text `records`; `dataTotal`, when given, receives the
/// number of data bytes taken from the "S1" records. Nothing when a record does not
/// start with S or s where one must start (a listing, a binary, a text).
std::optional<std::string> ConvertRecords(std::string_view records, uint64_t* dataTotal = nullptr);

/// The destination for a source named alone: its last three characters replaced by
/// "boo" (PROG.REC gives PROG.boo). The source must have at least three characters.
std::string DerivedDestination(std::string_view source);

/// The whole program for the command-line arguments after the program name; the
/// messages go to `messages`. Returns the exit status (255, that is -1, on failure).
int RunSrecpack(std::span<const std::string_view> arguments, std::FILE* messages);

}  // namespace srecpack
