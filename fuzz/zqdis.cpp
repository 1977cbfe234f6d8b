// Arbitrary files for zqdis: S-records, boot images and raw files (the first
// byte chooses the format and the place of a raw file), followed, named and
// written as a source, with the names of a listing or map file before a NUL
// byte when the first byte asks for them; and arbitrary listings and map files
// with addresses typed against them. No crash, no overrun, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disassembler/address_text.h"
#include "disassembler/code_flow.h"
#include "disassembler/image.h"
#include "disassembler/source_writer.h"
#include "disassembler/symbol_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  zqdis::SymbolTable symbols;
  if ((choice & 0xC0) == 0x40) {
    const size_t split = content.find('\0');
    if (split == std::string_view::npos) return 0;
    zqdis::ParseSymbols(content.substr(0, split), symbols, error);
    content = content.substr(split + 1);
  }
  if (choice & 0x80) {
    zqdis::ParseSymbols(content, symbols, error);
    uint16_t value = 0;
    for (size_t at = 0; at < content.size() && at < 4096;) {
      const size_t end = std::min(content.find('\n', at), content.size());
      zqdis::ParseAddress(content.substr(at, end - at), &symbols, value, error);
      at = end + 1;
    }
    return 0;
  }
  static constexpr zqdis::Format kFormats[] = {zqdis::Format::Auto, zqdis::Format::Rec, zqdis::Format::Boo,
                                               zqdis::Format::Bin};
  static constexpr zqdis::RawPlace kPlaces[] = {zqdis::RawPlace::Unknown, zqdis::RawPlace::Internal,
                                                zqdis::RawPlace::External, zqdis::RawPlace::Unknown};
  auto image = std::make_unique<zqdis::Image>();
  if (!zqdis::LoadImage(content, kFormats[choice & 3], kPlaces[(choice >> 2) & 3], *image, error)) return 0;
  std::vector<uint16_t> extra;
  if (choice & 0x10) extra.push_back(static_cast<uint16_t>(size * 2654435761u));
  auto analysis = std::make_unique<zqdis::Analysis>();
  zqdis::Analyse(*image, zqdis::EntryPoints(*image, extra), *analysis);
  std::vector<std::string> warnings;
  const std::string source = zqdis::WriteSource(*image, *analysis, symbols, {"FUZZ", (choice & 0x20) != 0}, warnings);
  if (source.empty()) __builtin_trap();
  return 0;
}
