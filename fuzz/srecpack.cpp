// Arbitrary bytes as an S-record file for srecpack's reader: it must end, never
// crash, and give an image of 0xFF, the data bytes and the padding to 256.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "converter/srecpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view records(reinterpret_cast<const char*>(data), size);
  uint64_t total = 0;
  std::string image = srecpack::ConvertRecords(records, &total);
  uint64_t padded = total < srecpack::kDataSize ? srecpack::kDataSize : total;
  if (image.size() != padded + 1 || image[0] != '\xFF') std::abort();
  return 0;
}
