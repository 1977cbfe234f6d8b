// Arbitrary bytes as an S-record file for the boot file builder's reader: it must
// end, never crash, and write exactly the image its counts describe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assembler/boot_file.h"

namespace {

// Counts the bytes instead of keeping them: gap bytes can make an image large.
class CountingImage : public zqtran::ImageWriter {
 public:
  void Put(uint8_t byte) override {
    if (written == 0 && byte != 0xFF) std::abort();
    ++written;
  }
  void PutZeros(uint64_t count) override { written += count; }
  uint64_t written = 0;
};

void Check(std::string_view records, uint16_t bootSize) {
  CountingImage image;
  zqtran::BootImageCounts counts = zqtran::WriteBootImage(records, bootSize, image);
  if (!counts.valid) return;
  if (image.written != counts.bootSize + 1 || counts.codeSize > counts.bootSize) std::abort();
  if (counts.exceeded != (counts.codeSize > bootSize)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view records(reinterpret_cast<const char*>(data), size);
  Check(records, zqtran::kDefaultBootSize);
  Check(records, 0);
  return 0;
}
