// Any bytes as the user's file: fields are read until the end, never longer
// than their capacity, and the reader always comes to an end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "loader/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  zq::Field field;
  size_t fields = 0;
  while (!zq::AtFileEnd(file)) {
    long before = std::ftell(file);
    bool ok = zq::ReadField(file, field);
    if (field.Length > zq::kFieldCapacity) std::abort();
    if (!ok) break;
    // Every field takes at least one byte off the file, so reading comes to an end.
    if (std::ftell(file) == before) std::abort();
    if (++fields > size + 1) std::abort();
  }
  std::fclose(file);
  return 0;
}
