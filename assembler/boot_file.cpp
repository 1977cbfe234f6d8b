#include "assembler/boot_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/file_names.h"
#include "common/hex_text.h"

namespace zqtran {
namespace {

constexpr uint8_t kImageMark = 0xFF;
constexpr uint32_t kTopOfMemory = 0x10000;
constexpr size_t kZeroBlockSize = 4096;
constexpr std::array<uint8_t, kZeroBlockSize> kZeroBlock{};

// The builder's state while it reads the S-record text.
struct BootReader {
  // The address the next program byte stands for. It does not wrap at the top of
  // memory: once a program has reached 0xFFFF no later address is forward, so the end
  // record of a program that runs over the top (naming its first address) adds nothing.
  uint32_t expectedAddress = 0;
  bool firstLinePending = true;
  uint64_t codeSize = 0;  // wide, so that the report and the padding stay true for any input
  uint64_t gapCount = 0;
};

// One data line, checked whole before anything of it is written.
struct DataLine {
  uint16_t address = 0;
  size_t byteCount = 0;
};

bool IsDataLine(std::string_view line) { return line.starts_with("S1") || line.starts_with("S9"); }

// False for a character that is no upper-case hex digit, for a count below 3 (the
// count covers the address and checksum bytes, so such a line was never written by
// the assembler) and for a line shorter than its count requires.
bool ParseDataLine(std::string_view line, DataLine& data) {
  int count = HexPairValue(line, 3);
  if (count < 3 || line.size() < 4 + 2 * static_cast<size_t>(count)) return false;
  int high = HexPairValue(line, 5);
  int low = HexPairValue(line, 7);
  if (high < 0 || low < 0) return false;
  data.address = static_cast<uint16_t>(256 * high + low);
  data.byteCount = static_cast<size_t>(count - 3);
  for (size_t k = 0; k < data.byteCount; ++k) {
    if (HexPairValue(line, 9 + 2 * k) < 0) return false;
  }
  return true;
}

// Addresses are compared unsigned: an image that runs across 0x8000 gets its gap bytes.
void TakeDataLine(BootReader& reader, std::string_view line, const DataLine& data, ImageWriter& image) {
  reader.codeSize += data.byteCount;
  if (reader.firstLinePending) {
    reader.expectedAddress = data.address;
    reader.firstLinePending = false;
  }
  if (data.address > reader.expectedAddress) {
    uint32_t gap = data.address - reader.expectedAddress;
    image.PutZeros(gap);
    reader.gapCount += gap;
    reader.expectedAddress = data.address;
  }
  for (size_t k = 0; k < data.byteCount; ++k) image.Put(static_cast<uint8_t>(HexPairValue(line, 9 + 2 * k)));
  // Held at the top of memory, which is past every address a record can name.
  reader.expectedAddress = std::min<uint32_t>(reader.expectedAddress + static_cast<uint32_t>(data.byteCount), kTopOfMemory);
}

// The next line of `text` from `position` on, without its line end, cut to the
// length the builder reads. A carriage return before the line feed belongs to the
// line end; a file whose lines end in a line feed alone reads the same.
std::string_view NextLine(std::string_view text, size_t& position) {
  size_t end = text.find('\n', position);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(position, end - position);
  position = end < text.size() ? end + 1 : end;
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kBootLineLength) line = line.substr(0, kBootLineLength);
  return line;
}

class FileImageWriter : public ImageWriter {
 public:
  explicit FileImageWriter(std::FILE* file) : file_(file) {}
  void Put(uint8_t byte) override {
    if (std::fputc(byte, file_) == EOF) failed_ = true;
  }
  void PutZeros(uint64_t count) override {
    while (count > 0 && !failed_) {
      size_t block = count < kZeroBlockSize ? static_cast<size_t>(count) : kZeroBlockSize;
      if (std::fwrite(kZeroBlock.data(), 1, block, file_) != block) failed_ = true;
      count -= block;
    }
  }
  bool Failed() const { return failed_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

bool ReadWholeFile(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::array<char, kZeroBlockSize> buffer{};
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) text.append(buffer.data(), got);
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Only a file or a link that the builder created under the boot name is removed,
// never a device that the name happened to lead to.
void DeleteBootFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) ::unlink(path.c_str());
}

void ShowLine(zq::Console& screen, std::string_view text) {
  screen.Write(text);
  screen.EndLine();
}

void ShowNotCreated(zq::Console& screen, std::string_view reason, std::string_view bootName) {
  ShowLine(screen, reason);
  ShowLine(screen, std::string(bootName) + " not created");
}

std::string SizeLine(const char* label, uint64_t value) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%s%5llu bytes", label, static_cast<unsigned long long>(value));
  return text.data();
}

void ShowWarning(zq::Console& screen, uint16_t bootSize) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "** Warning ** Binary code exceeds %4u bytes", static_cast<unsigned>(bootSize));
  ShowLine(screen, text.data());
}

void ShowReport(zq::Console& screen, std::string_view bootName, const BootImageCounts& counts) {
  ShowLine(screen, "Boot file:  " + std::string(bootName));
  ShowLine(screen, SizeLine("File size:", counts.bootSize + 1));
  ShowLine(screen, SizeLine("Code size:", counts.codeSize));
  ShowLine(screen, SizeLine("Pad size :", counts.bootSize - counts.codeSize));
}

}  // namespace

int HexPairValue(std::string_view line, size_t position) {
  if (position < 1 || position + 1 > line.size()) return -1;
  int high = zq::UpperHexDigitValue(line[position - 1]);
  int low = zq::UpperHexDigitValue(line[position]);
  if (high < 0 || low < 0) return -1;
  return 16 * high + low;
}

std::string BootFileName(std::string_view recordFileName) {
  size_t slash = recordFileName.rfind('/');
  size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = recordFileName.find('.', componentStart);
  if (dot == std::string_view::npos) return std::string(recordFileName) + ".BOO";
  return std::string(recordFileName.substr(0, dot + 1)) + "BOO";
}

BootImageCounts WriteBootImage(std::string_view records, uint16_t bootSize, ImageWriter& image) {
  BootImageCounts counts;
  image.Put(kImageMark);
  BootReader reader;
  size_t position = 0;
  while (position < records.size()) {
    std::string_view line = NextLine(records, position);
    if (!IsDataLine(line)) continue;
    DataLine data;
    if (!ParseDataLine(line, data)) {
      counts.valid = false;
      return counts;
    }
    if (reader.firstLinePending && line.starts_with("S1")) counts.firstAddress = data.address;
    TakeDataLine(reader, line, data, image);
  }
  counts.codeSize = reader.codeSize + reader.gapCount;
  counts.bootSize = bootSize;
  if (counts.codeSize > bootSize) {
    counts.exceeded = true;
    counts.bootSize = counts.codeSize;
  } else {
    image.PutZeros(bootSize - counts.codeSize);
  }
  return counts;
}

BootFileOutcome BuildBootFile(std::string_view recordFileName, uint16_t bootSize, zq::Console& screen,
                              BootImageCounts* found, bool report) {
  std::string bootName = BootFileName(recordFileName);
  std::string bootPath = zq::DropDrive(bootName);
  std::string records;
  if (!ReadWholeFile(zq::InputPathFor(recordFileName), records)) {
    // An image of an earlier run must not pass for this one's.
    DeleteBootFile(bootPath);
    ShowNotCreated(screen, "Can't open file " + std::string(recordFileName), bootName);
    return BootFileOutcome::WriteFailed;
  }
  std::FILE* file = std::fopen(bootPath.c_str(), "wb");
  if (file == nullptr) {
    ShowNotCreated(screen, "Can't open file " + bootName, bootName);
    return BootFileOutcome::WriteFailed;
  }
  FileImageWriter writer(file);
  BootImageCounts counts = WriteBootImage(records, bootSize, writer);
  if (counts.exceeded) ShowWarning(screen, bootSize);
  // A full disk often shows only when the last buffer goes out, at the close.
  bool closed = std::fclose(file) == 0;
  if (!counts.valid) {
    DeleteBootFile(bootPath);
    ShowNotCreated(screen, "Invalid hex character in S record file", bootName);
    return BootFileOutcome::InvalidHexCharacter;
  }
  if (writer.Failed() || !closed) {
    DeleteBootFile(bootPath);
    ShowNotCreated(screen, "Disc overflow writing boot file", bootName);
    return BootFileOutcome::WriteFailed;
  }
  if (report) ShowReport(screen, bootName, counts);
  if (found != nullptr) *found = counts;
  return BootFileOutcome::Built;
}

}  // namespace zqtran
