/*
 * Turns a file's content into bytes at 16-bit addresses. LoadImage settles the format and hands
 * the content to one of three loaders, which store through Image::Put and so mark each address as
 * present. No loader clears the image first: a load adds to what is there, and a bad S-record
 * leaves the records before it in place, so a fresh Image is needed for each file.
 */
#include "disassembler/image.h"

#include "common/hex_text.h"
#include "common/memory_map.h"

namespace zqdis {
namespace {

// The leading $FF and 256 bytes of program.
constexpr size_t kBootImageSize = 257;
constexpr uint16_t kInternalBase = zq::kInternalEepromBase;
constexpr uint32_t kInternalSize = zq::kInternalEepromSize;
constexpr uint16_t kExternalBase = zq::kExternalEepromBase;
constexpr uint32_t kExternalSize = zq::kExternalEepromSize;

// Reads the two digits at `at`; on failure `value` keeps what it had.
bool HexByte(std::string_view text, size_t at, uint8_t& value) {
  if (at + 2 > text.size()) return false;
  const int high = zq::HexDigitValue(text[at]);
  const int low = zq::HexDigitValue(text[at + 1]);
  if (high < 0 || low < 0) return false;
  value = static_cast<uint8_t>(high << 4 | low);
  return true;
}

// One record without its line end: "S", the type, the count, the address, data, checksum.
bool ParseRecord(std::string_view line, Image& image, std::string& why) {
  if (line.size() < 4 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' || line[1] > '9') {
    why = "not an S-record";
    return false;
  }
  const char type = line[1];
  uint8_t count = 0;
  if (!HexByte(line, 2, count)) {
    why = "the count is no hexadecimal number";
    return false;
  }
  // Two characters for "S" and the type, two for the count, then two for each counted byte:
  // S1058000AABB15 has count 5 and 4 + 10 = 14 characters.
  if (line.size() != 4 + 2 * size_t{count}) {
    why = "the count does not match the record's length";
    return false;
  }
  // The sum takes in the count, address and data but not the last byte, the checksum. For
  // S1048000AAD1 it is $04 + $80 + $00 + $AA = $12E, and the complement of its low byte $2E is
  // $D1.
  unsigned sum = count;
  uint8_t bytes[256];
  for (unsigned i = 0; i < count; ++i) {
    if (!HexByte(line, 4 + 2 * i, bytes[i])) {
      why = "a character that is no hexadecimal digit";
      return false;
    }
    if (i + 1 < count) sum += bytes[i];
  }
  if (count < 3 && type != '0') {
    why = "too short for an address";
    return false;
  }
  // Only an S0 record can still have a count of 0 here; testing that first keeps the index from
  // becoming -1.
  if (count == 0 || static_cast<uint8_t>(~sum) != bytes[count - 1]) {
    why = "wrong checksum";
    return false;
  }
  const uint16_t address = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  switch (type) {
    case '1':
      // The count includes two address bytes and the checksum, so count - 3 bytes are data. The
      // end may equal kMemorySize: one byte at $FFFF fits, two do not.
      if (address + (count - 3u) > kMemorySize) {
        why = "data beyond $FFFF";
        return false;
      }
      for (unsigned i = 0; i + 3 < count; ++i) image.Put(static_cast<uint16_t>(address + i), bytes[2 + i]);
      return true;
    case '9': image.start = address; return true;
    case '0':
    case '5': return true;
    default: why = std::string("S") + type + " records have addresses beyond 16 bits"; return false;
  }
}

bool LoadRaw(std::string_view content, RawPlace place, Image& image, std::string& error) {
  // Without a place only the exact sizes 512 and 32768 are taken. With one, a shorter file is
  // accepted too and lies from the base upwards.
  if (place == RawPlace::Unknown) {
    if (content.size() == kInternalSize) place = RawPlace::Internal;
    else if (content.size() == kExternalSize) place = RawPlace::External;
    else {
      error = "a raw file of " + std::to_string(content.size()) +
              " bytes: give --internal or --external (512 or 32768 bytes)";
      return false;
    }
  }
  const uint16_t base = place == RawPlace::Internal ? kInternalBase : kExternalBase;
  const uint32_t size = place == RawPlace::Internal ? kInternalSize : kExternalSize;
  if (content.size() > size) {
    error = "a raw file of " + std::to_string(content.size()) + " bytes is larger than the " +
            (place == RawPlace::Internal ? "internal EEPROM (512" : "external EEPROM (32768") + " bytes)";
    return false;
  }
  for (size_t i = 0; i < content.size(); ++i)
    image.Put(static_cast<uint16_t>(base + i), static_cast<uint8_t>(content[i]));
  image.place = place;
  return true;
}

bool LoadBoot(std::string_view content, Image& image, std::string& error) {
  if (content.empty() || static_cast<uint8_t>(content[0]) != 0xFF || content.size() > kBootImageSize) {
    error = "not a boot image: $FF and at most 256 bytes";
    return false;
  }
  // The leading $FF is not stored, so the second byte of the file lands at $0000 and a full image
  // ends at $00FF.
  for (size_t i = 1; i < content.size(); ++i) image.Put(static_cast<uint16_t>(i - 1), static_cast<uint8_t>(content[i]));
  return true;
}

// Printable characters, blanks and line ends only: a listing, a source, a
// map, which a raw EEPROM file (erased bytes are $FF) never is.
bool IsText(std::string_view content) {
  // An empty file does not count as text, so it goes on to LoadRaw and gets the message about its
  // size.
  if (content.empty()) return false;
  for (const char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 || byte > 126) && byte != '\t' && byte != '\r' && byte != '\n' && byte != '\f' && byte != 0x1A)
      return false;
  }
  return true;
}

}  // namespace

bool Image::HasAll(uint32_t address, uint32_t count) const {
  // The sum is 32 bits wide, so a range running past $FFFF fails in Has instead of going on at
  // $0000. A count of 0 gives true.
  for (uint32_t i = 0; i < count; ++i)
    if (!Has(address + i)) return false;
  return true;
}

Format DetectFormat(std::string_view content) {
  // Blank lines before the first record are passed over, as between records.
  const size_t first = content.find_first_not_of("\r\n");
  // The rest begins with no line end, so the inner call goes no deeper. Only Rec is taken from it:
  // for the other formats leading $0D or $0A bytes are data and count towards the size.
  if (first != std::string_view::npos && first > 0 && DetectFormat(content.substr(first)) == Format::Rec) return Format::Rec;
  if (content.size() >= 2 && (content[0] == 'S' || content[0] == 's') && content[1] >= '0' && content[1] <= '9') return Format::Rec;
  if (content.size() == kBootImageSize && static_cast<uint8_t>(content[0]) == 0xFF) return Format::Boo;
  return Format::Bin;
}

bool ParseRecords(std::string_view text, Image& image, std::string& error) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines are skipped, so that an error gives the line number an editor
    // shows.
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // A Ctrl-Z at the end is what DOS editors leave.
    if (line.empty() || line == "\x1a") continue;
    std::string why;
    if (!ParseRecord(line, image, why)) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

bool LoadImage(std::string_view content, Format format, RawPlace place, Image& image, std::string& error) {
  // A forced format or a given place turns off both the detection and the refusal of text. With a
  // place alone, Auto becomes Bin below, even when the content looks like S-records.
  if (format == Format::Auto && place == RawPlace::Unknown) {
    format = DetectFormat(content);
    if (format == Format::Bin && IsText(content)) {
      error = "a text file, not an S-record file, a boot image or a raw EEPROM file";
      return false;
    }
  }
  if (format == Format::Auto) format = Format::Bin;
  image.format = format;
  switch (format) {
    case Format::Rec: return ParseRecords(content, image, error);
    case Format::Boo: return LoadBoot(content, image, error);
    default: return LoadRaw(content, place, image, error);
  }
}

}  // namespace zqdis
