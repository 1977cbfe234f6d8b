#include "converter/srecpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "common/file_names.h"
#include "common/hex_text.h"
#include "common/whole_file.h"

namespace srecpack {
namespace {

constexpr int kExitFailure = 255;  // the -1 of the exit status
constexpr char kImageMark = '\xFF';
constexpr int kDosEndOfFile = 0x1A;
constexpr size_t kReadBlockSize = 4096;
// Far beyond any S-record file of 16-bit addresses: a larger file is refused
// before it exhausts memory.
constexpr size_t kSourceCapacity = size_t{256} << 20;

void ShowUsage(std::FILE* messages) {
  std::fputs("usage : srecpack source [destination] \n If no destination, destination=source.boo", messages);
}

void ShowNamed(std::FILE* messages, std::string_view text, std::string_view name, std::string_view end) {
  std::string line = std::string(text) + std::string(name) + std::string(end);
  std::fwrite(line.data(), 1, line.size(), messages);
}

// An "S1" record: the count, the address (ignored), the data bytes, the checksum
// (ignored). A count below 3 makes an empty record rather than taking bytes back.
uint64_t TakeDataRecord(RecordStream& input, std::string& image) {
  int count = ReadHexByte(input);
  ReadHexByte(input);
  ReadHexByte(input);
  uint64_t taken = 0;
  for (int i = 0; i < count - 3; ++i, ++taken) image.push_back(static_cast<char>(ReadHexByte(input)));
  ReadHexByte(input);
  return taken;
}

// Any other record is skipped by its count: address, data and checksum pairs.
void SkipRecord(RecordStream& input) {
  int count = ReadHexByte(input);
  for (int i = 0; i < count; ++i) ReadHexByte(input);
}

// One argument or two; a name too long for the name buffers, or too short to have
// three characters replaced when the destination is derived, cannot be used.
bool CommandLineFits(std::span<const std::string_view> arguments) {
  if (arguments.empty() || arguments.size() > 2) return false;
  for (std::string_view name : arguments) {
    if (name.size() > kNameCapacity) return false;
  }
  return arguments.size() == 2 || arguments[0].size() >= 3;
}

enum class SourceRead { Read, CannotOpen, CannotRead };

// The whole source is read before the destination is created: a file that opens but
// cannot be read (a folder) then leaves nothing behind. Only a regular file is read:
// a device or a FIFO would be read for ever or wait for a writer, and is refused
// as a folder is; it is opened without waiting for that writer.
SourceRead ReadSource(const std::string& path, std::string& text) {
  zq::RegularInput found = zq::RegularInput::CannotOpen;
  uintmax_t size = 0;
  const int fd = zq::OpenRegularInput(path, found, size);
  if (found == zq::RegularInput::CannotOpen) return SourceRead::CannotOpen;
  if (fd < 0) return SourceRead::CannotRead;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return SourceRead::CannotRead;
  }
  std::array<char, kReadBlockSize> buffer{};
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0 && text.size() <= kSourceCapacity) {
    text.append(buffer.data(), got);
  }
  bool read = std::ferror(file) == 0 && text.size() <= kSourceCapacity;
  std::fclose(file);
  return read ? SourceRead::Read : SourceRead::CannotRead;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// A truncated image must not stay behind under the destination's name; a device
// such as /dev/full that the name leads to is left alone.
void DeleteDestination(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) ::unlink(path.c_str());
}

bool WriteImage(std::FILE* file, const std::string& image) {
  bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  // A full disk often shows only when the last buffer goes out, at the close.
  bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

int RecordStream::Next() {
  if (position_ >= text_.size()) return kEndOfFile;
  return static_cast<unsigned char>(text_[position_++]);
}

// Line ends are skipped here rather than read as a fixed pair after each record, so
// that lines ended by a line feed alone (the usual end on Linux) read correctly; a
// file ended by carriage return and line feed reads exactly as before.
int RecordStream::NextMark() {
  while (SkipBlankLine()) {
  }
  int character = Next();
  if (character == 'S' || character == 's' || character == kEndOfFile) return character;
  // DOS editors end a text with Ctrl-Z.
  if (character == kDosEndOfFile && OnlyBlanksFollow()) {
    position_ = text_.size();
    return kEndOfFile;
  }
  return kForeignMark;
}

// A line end, or a line that holds only blanks and tabs (trailing blanks behind a
// record's checksum among them).
bool RecordStream::SkipBlankLine() {
  size_t end = text_.find_first_not_of(" \t", position_);
  if (end == std::string_view::npos) {
    position_ = text_.size();
    return false;
  }
  if (text_[end] != '\r' && text_[end] != '\n') return false;
  position_ = end + 1;
  return true;
}

bool RecordStream::OnlyBlanksFollow() const {
  return text_.find_first_not_of(" \t\r\n\x1A", position_) == std::string_view::npos;
}

int NibbleValue(int character) {
  if (character == kEndOfFile) return 0;
  int value = zq::HexDigitValue(static_cast<char>(character));
  return value < 0 ? 0 : value;
}

int ReadHexByte(RecordStream& input) {
  int high = NibbleValue(input.Next());
  int low = NibbleValue(input.Next());
  return 16 * high + low;
}

std::optional<std::string> ConvertRecords(std::string_view records, uint64_t* dataTotal) {
  std::string image(1, kImageMark);
  RecordStream input(records);
  uint64_t total = 0;
  for (int mark = input.NextMark(); mark != kEndOfFile; mark = input.NextMark()) {
    if (mark == kForeignMark) return std::nullopt;
    if (input.Next() == '1') {
      total += TakeDataRecord(input, image);
    } else {
      SkipRecord(input);
    }
  }
  if (dataTotal != nullptr) *dataTotal = total;
  if (total < kDataSize) image.append(kDataSize - total, '\0');
  return image;
}

std::string DerivedDestination(std::string_view source) {
  return std::string(source.substr(0, source.size() - 3)) + "boo";
}

int RunSrecpack(std::span<const std::string_view> arguments, std::FILE* messages) {
  if (!CommandLineFits(arguments)) {
    ShowUsage(messages);
    return kExitFailure;
  }
  std::string_view source = arguments[0];
  std::string destination = arguments.size() == 1 ? DerivedDestination(source) : std::string(arguments[1]);

  std::string sourcePath = zq::InputPathFor(source);
  std::string records;
  SourceRead read = ReadSource(sourcePath, records);
  if (read != SourceRead::Read) {
    ShowNamed(messages, read == SourceRead::CannotOpen ? "Impossible d'ouvrir le fichier source : "
                                                       : "Impossible de lire le fichier source : ",
              source, "\n");
    return kExitFailure;
  }
  // Converted before the destination is created: a file that is no S-record file leaves nothing behind.
  std::optional<std::string> image = ConvertRecords(records);
  if (!image) {
    ShowNamed(messages, "Impossible de lire le fichier source : ", source, "\n");
    return kExitFailure;
  }
  std::string destinationPath = zq::DropDrive(destination);
  // Writing over the source would destroy it before it is converted (PROG.boo named alone).
  std::FILE* output = SameFile(sourcePath, destinationPath) ? nullptr : std::fopen(destinationPath.c_str(), "wb");
  if (output == nullptr) {
    ShowNamed(messages, "Impossible d'ouvrir le fichier destination : ", destination, "\n");
    return kExitFailure;
  }
  if (!WriteImage(output, *image)) {
    DeleteDestination(destinationPath);
    ShowNamed(messages, "Impossible d'ecrire le fichier destination : ", destination, "\n");
    return kExitFailure;
  }
  ShowNamed(messages, "End of conversion, ", destination, " created");
  return 0;
}

}  // namespace srecpack
