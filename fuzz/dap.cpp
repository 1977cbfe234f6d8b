// The debug adapter's message reader on arbitrary bytes, fed in pieces of a
// size the first byte chooses: no crash, no overrun, and every message read
// reads back the same after it is framed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "debugger/dap_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 64 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  zqdbg::MessageReader reader;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(stream.substr(at, piece));
    for (;;) {
      nlohmann::json message;
      std::string error;
      const zqdbg::ReadResult r = reader.Next(message, error);
      if (r == zqdbg::ReadResult::NeedMore) break;
      if (r == zqdbg::ReadResult::Broken) return 0;
      if (r != zqdbg::ReadResult::Message) continue;
      zqdbg::MessageReader again;
      again.Feed(zqdbg::FrameMessage(message));
      nlohmann::json back;
      if (again.Next(back, error) != zqdbg::ReadResult::Message || back != message) std::abort();
    }
  }
  return 0;
}
