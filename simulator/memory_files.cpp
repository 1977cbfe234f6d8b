/*
 * Fills a memory span from a file and writes one back. A load reads the whole file first, then
 * takes it either as S-record text, decoded line by line into place above a base address, or as a
 * raw image of exactly the memory's size. A file that does not exist counts as success and leaves
 * the memory as it was. Failures return false with a message in `error`; S-record lines before the
 * bad one have then already changed the memory.
 */
#include "simulator/memory_files.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/whole_file.h"

namespace zqsim {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The record's bytes after "Sn": count, address, data, checksum.
bool RecordBytes(std::string_view hex, std::vector<uint8_t>& bytes, std::string& problem) {
  // For "S1050100ABCD81" the digits after "S1" give six bytes: count 05, address 0100, data AB CD,
  // checksum 81.
  if (hex.size() % 2 != 0) {
    problem = "an odd number of hexadecimal digits";
    return false;
  }
  bytes.clear();
  for (size_t k = 0; k < hex.size(); k += 2) {
    const int high = HexDigit(hex[k]);
    const int low = HexDigit(hex[k + 1]);
    if (high < 0 || low < 0) {
      problem = "not a hexadecimal digit: '" + std::string(1, high < 0 ? hex[k] : hex[k + 1]) + "'";
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(16 * high + low));
  }
  // The count byte does not count itself, hence the + 1: 05 stands before five more bytes. The
  // size test comes first because an empty record has no bytes[0].
  if (bytes.size() < 2 || bytes[0] + 1u != bytes.size()) {
    problem = "the byte count does not match the record's length";
    return false;
  }
  unsigned sum = 0;
  for (size_t k = 0; k + 1 < bytes.size(); ++k) sum += bytes[k];
  // The checksum is the complement of the sum's low byte, count included: 05+01+00+AB+CD is 17E,
  // and ~7E gives 81.
  if (static_cast<uint8_t>(~sum) != bytes.back()) {
    problem = "checksum error";
    return false;
  }
  return true;
}

// The address width of a record type that holds data; 0 for the others.
int DataAddressBytes(char type) { return type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 0; }

std::string HexAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, address > 0xFFFF ? "$%06X" : "$%04X", address);
  return text;
}

// One line of the file: its bytes on the memory, or the problem.
bool ReadRecordLine(std::string_view line, uint32_t base, std::span<uint8_t> memory, std::string& problem) {
  if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' || line[1] > '9') {
    problem = "not an S-record";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!RecordBytes(line.substr(2), bytes, problem)) return false;
  const int width = DataAddressBytes(line[1]);
  // Records without data for the memory still had to pass the count and checksum tests above.
  if (width == 0) return true;
  if (bytes.size() < static_cast<size_t>(width) + 2) {
    problem = "too short for its address";
    return false;
  }
  uint32_t address = 0;
  for (int k = 1; k <= width; ++k) address = address << 8 | bytes[static_cast<size_t>(k)];
  // The 2 stands for the count byte and the checksum; the example above leaves 6 - 2 - 2 = 2 data
  // bytes.
  const size_t count = bytes.size() - 2 - static_cast<size_t>(width);
  // In 64 bits, so that a memory or record ending at the top of the 32-bit address range does not
  // wrap to a small end.
  const uint64_t end = uint64_t{base} + memory.size();
  if (count > 0 && (address < base || address + uint64_t{count} > end)) {
    problem = "bytes at " + HexAddress(address) + "-" + HexAddress(static_cast<uint32_t>(address + count - 1)) +
              " lie outside the memory at " + HexAddress(base) + "-" + HexAddress(static_cast<uint32_t>(end - 1));
    return false;
  }
  std::memcpy(memory.data() + (address - base), bytes.data() + 1 + width, count);
  return true;
}

bool CopyRawImage(const std::string& path, const std::vector<uint8_t>& content, std::span<uint8_t> bytes,
                  const char* otherwise, std::string& error) {
  if (content.size() != bytes.size()) {
    error = path + " holds " + std::to_string(content.size()) + " bytes, not " + std::to_string(bytes.size()) + otherwise;
    return false;
  }
  std::memcpy(bytes.data(), content.data(), bytes.size());
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::string content;
  if (!zq::ReadRegularFile(path, content, error, kFileLimit)) return false;
  bytes.assign(content.begin(), content.end());
  return true;
}

bool LooksLikeSRecords(std::string_view content) {
  return content.size() >= 2 && (content[0] == 'S' || content[0] == 's') && content[1] >= '0' && content[1] <= '9';
}

bool ReadSRecordImage(std::string_view text, const std::string& name, uint32_t base, std::span<uint8_t> bytes,
                      std::string& error) {
  size_t position = 0;
  for (int lineNumber = 1; position < text.size(); ++lineNumber) {
    // The last line may lack its newline: find then gives npos, min cuts it to the text's end, and
    // position moves past the end to stop the loop.
    const size_t end = std::min(text.find('\n', position), text.size());
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Skipped lines still count in lineNumber, so messages match an editor. A lone 1A is the old
    // Ctrl-Z end-of-file mark.
    if (line.empty() || line == "\x1A") continue;
    std::string problem;
    if (!ReadRecordLine(line, base, bytes, problem)) {
      error = name + ":" + std::to_string(lineNumber) + ": " + problem;
      return false;
    }
  }
  return true;
}

bool LoadMemoryFile(const std::string& path, uint32_t base, std::span<uint8_t> bytes, MemoryFileKind& kind,
                    std::string& error) {
  std::error_code code;
  kind = MemoryFileKind::Missing;
  if (!std::filesystem::exists(path, code)) return true;
  std::vector<uint8_t> content;
  if (!ReadFileBytes(path, content, error)) return false;
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  // A raw image of the memory's size that happens to begin with "S1" stays one.
  if (LooksLikeSRecords(text) && (content.size() != bytes.size() || ReadSRecordImage(text, path, base, bytes, error))) {
    kind = MemoryFileKind::SRecords;
    return ReadSRecordImage(text, path, base, bytes, error);
  }
  kind = MemoryFileKind::Raw;
  return CopyRawImage(path, content, bytes, ", and is no S-record file", error);
}

// Raw images only: content that looks like S-records gets no special treatment, and the caller is
// not told whether the file was missing.
bool LoadMemoryFile(const std::string& path, std::span<uint8_t> bytes, std::string& error) {
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return true;
  std::vector<uint8_t> content;
  return ReadFileBytes(path, content, error) && CopyRawImage(path, content, bytes, "", error);
}

bool SaveMemoryFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
  return zq::WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

}  // namespace zqsim
