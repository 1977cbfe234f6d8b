// Random didChange sequences on the examples: ranges anywhere (past the ends,
// backwards, inside a character), texts of any bytes, then the requests at
// random places. The server never crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "language_server/test_client.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kTables = std::string(ZQ_SOURCE_DIR) + "/tables/";
// The modulus that picks a name below must equal the number of entries here.
const char* const kExamples[] = {"BLINK.ASC", "TIMER.ASC", "SENSOR.ASC", "BOARD.INC"};

// Filled on the first call and kept for the life of the process, so the examples are copied once
// and not for every input.
const zq::ls::testing::ScratchFolder& Folder() {
  static const zq::ls::testing::ScratchFolder folder = [] {
    zq::ls::testing::ScratchFolder made;
    for (const auto& entry : fs::directory_iterator(std::string(ZQ_SOURCE_DIR) + "/examples"))
      fs::copy_file(entry.path(), made.File(entry.path().filename().string()));
    return made;
  }();
  return folder;
}

// Binary mode keeps the line ends as they are in the file. One that cannot be opened gives an
// empty text.
std::string TextOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Hands out the input byte by byte and zeros once it is used up, so callers need no bounds checks.
// It borrows the data.
struct Bytes {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  int Next() { return At < Size ? Data[At++] : 0; }
  bool Done() const { return At >= Size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  zq::ls::testing::TestClient client(kTables, Folder().Path());
  const std::string name = kExamples[in.Next() % 4];
  const std::string uri = Folder().Uri(name);
  client.Open(uri, TextOf(Folder().File(name)));
  int version = 2;
  // Done is asked only between edits, so an edit begun on the last byte completes with zeros. The
  // limit of 32 bounds the work for long inputs.
  for (int edit = 0; edit < 32 && !in.Done(); ++edit) {
    json change;
    // A change without a range replaces the whole document under the protocol. The empty text is a
    // placeholder, overwritten below.
    if (in.Next() % 8 == 0) {
      change = {{"text", ""}};
    } else {
      const int l1 = in.Next() % 64, c1 = in.Next() % 90, l2 = in.Next() % 64, c2 = in.Next() % 90;
      change = {{"range", {{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}}}};
    }
    std::string text;
    // Takes up to 23 bytes; past the input's end they are NULs.
    for (int n = in.Next() % 24; n > 0; --n) text.push_back(static_cast<char>(in.Next()));
    change["text"] = text;  // any bytes: the server must cope with broken UTF-8 too
    client.Notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", version++}}}, {"contentChanges", json::array({change})}});
  }
  const json position = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", in.Next() % 64}, {"character", in.Next() % 90}}}};
  for (const char* method : {"textDocument/hover", "textDocument/definition", "textDocument/completion",
                             "textDocument/documentHighlight", "textDocument/prepareRename"})
    (void)client.Request(method, position);
  // Renaming needs the same document and position plus a new name, here one short enough to be a
  // label.
  json rename = position;
  rename["newName"] = "RENAMED";
  (void)client.Request("textDocument/rename", rename);
  const json document = {{"textDocument", {{"uri", uri}}}};
  (void)client.Request("textDocument/documentSymbol", document);
  (void)client.Request("textDocument/semanticTokens/full", document);
  (void)client.Request("textDocument/formatting", {{"textDocument", {{"uri", uri}}}, {"options", json::object()}});
  (void)client.Request("textDocument/inlayHint",
                       {{"textDocument", {{"uri", uri}}}, {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 999}, {"character", 0}}}}}});
  return 0;
}
