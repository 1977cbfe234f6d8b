// Arbitrary bytes as an S-record file for srecpack's reader: it must end, never
// crash, and give an image of 0xFF, the data bytes and the padding to 256, or
// refuse a text that is no S-record file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "converter/srecpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view records(reinterpret_cast<const char*>(data), size);
  uint64_t total = 0;
  std::optional<std::string> converted = srecpack::ConvertRecords(records, &total);
  if (!converted) return 0;
  const std::string& image = *converted;
  uint64_t padded = total < srecpack::kDataSize ? srecpack::kDataSize : total;
  if (image.size() != padded + 1 || image[0] != '\xFF') std::abort();
  return 0;
}
