// Any bytes as what an editor sends zqls: framed in pieces of any size, JSON
// or not, any method with any parameters. Every request gets one answer and
// nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "language_server/message_reader.h"
#include "language_server/server.h"
#include "language_server/test_client.h"

namespace {

const std::string kTables = std::string(ZQ_SOURCE_DIR) + "/tables/";

// One folder for the run: the messages may name files in it.
const zq::ls::testing::ScratchFolder& Folder() {
  static const zq::ls::testing::ScratchFolder folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zq::ls::testing::TestClient client(kTables, Folder().Path());
  zq::ls::MessageReader reader;
  size_t at = 0;
  while (at < size) {
    // The first byte of each piece says how long it is: headers split anywhere.
    const size_t piece = 1 + data[at] % 64;
    ++at;
    const size_t length = piece < size - at ? piece : size - at;
    reader.Feed(std::string_view(reinterpret_cast<const char*>(data + at), length));
    at += length;
    for (;;) {
      std::string body, error;
      const zq::ls::ReadOutcome outcome = reader.Next(body, error);
      if (outcome == zq::ls::ReadOutcome::NeedMore) break;
      if (outcome == zq::ls::ReadOutcome::Malformed) {
        if (error.empty()) __builtin_trap();
        continue;
      }
      const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
      // Another initialize could point the server at the whole file system.
      if (message.is_object() && message.value("method", nlohmann::json()) == "initialize") continue;
      const auto out = client.Raw().HandleText(body);
      for (const nlohmann::json& m : out) (void)m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return 0;
}
