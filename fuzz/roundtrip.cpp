// The round trip on arbitrary images: zqdis writes a source (with the names
// that follow a NUL byte, when the first byte asks for them), zqtran
// assembles it in process, and the same bytes must come back at the same
// addresses. The first byte chooses the format and the place of a raw file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/driver.h"
#include "assembler/text_files.h"
#include "common/console.h"
#include "common/whole_file.h"
#include "disassembler/code_flow.h"
#include "disassembler/image.h"
#include "disassembler/source_writer.h"
#include "disassembler/symbol_file.h"

namespace {

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/zqdis-roundtrip-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

// The source comes from memory; only the S-record file goes to the disk.
class OneSource : public zq::SourceReader {
 public:
  explicit OneSource(const std::string& text) : text_(text) {}
  std::string PathFor(std::string_view dosName) override { return std::string(dosName); }
  bool Open(const std::string& path, zq::SourceFile& file) override {
    if (!path.ends_with("/BACK.ASC")) return false;
    file.OpenText(text_);
    return true;
  }

 private:
  const std::string& text_;
};

// zqtran on `source`; false when it did not assemble cleanly.
bool Assemble(const std::string& source, std::string& records) {
  OneSource reader(source);
  std::string screenText;
  zq::Console screen(&screenText, false);
  zq::AssemblerEnvironment environment;
  environment.TableDirectory = std::string(ZQ_SOURCE_DIR) + "/tables/";
  environment.Screen = &screen;
  environment.Sources = &reader;
  const std::string word = ScratchFolder() + "/BACK;-L";
  if (zq::RunAssembler(word, environment) != zq::kExitClean) return false;
  std::string error;
  return zq::ReadWholeFile(ScratchFolder() + "/BACK.REC", records, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  zqdis::SymbolTable symbols;
  std::string error;
  if (choice & 0x40) {
    const size_t split = content.find('\0');
    if (split == std::string_view::npos) return 0;
    if (!zqdis::ParseSymbols(content.substr(0, split), symbols, error)) return 0;
    content = content.substr(split + 1);
  }
  static constexpr zqdis::Format kFormats[] = {zqdis::Format::Auto, zqdis::Format::Rec, zqdis::Format::Boo,
                                               zqdis::Format::Bin};
  static constexpr zqdis::RawPlace kPlaces[] = {zqdis::RawPlace::Unknown, zqdis::RawPlace::Internal,
                                                zqdis::RawPlace::External, zqdis::RawPlace::Unknown};
  auto image = std::make_unique<zqdis::Image>();
  if (!zqdis::LoadImage(content, kFormats[choice & 3], kPlaces[(choice >> 2) & 3], *image, error)) return 0;
  auto analysis = std::make_unique<zqdis::Analysis>();
  zqdis::Analyse(*image, zqdis::EntryPoints(*image, {}), *analysis);
  std::vector<std::string> warnings;
  const std::string source = zqdis::WriteSource(*image, *analysis, symbols, {"FUZZ", (choice & 0x20) != 0}, warnings);
  std::string records;
  if (!Assemble(source, records)) __builtin_trap();
  auto back = std::make_unique<zqdis::Image>();
  if (!zqdis::ParseRecords(records, *back, error)) __builtin_trap();
  if (back->present != image->present) __builtin_trap();
  for (uint32_t a = 0; a < zqdis::kMemorySize; ++a)
    if (image->present[a] && back->bytes[a] != image->bytes[a]) __builtin_trap();
  return 0;
}
