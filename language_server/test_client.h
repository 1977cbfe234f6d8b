#pragma once
// The server driven in process as an editor drives it, on files in a scratch
// folder: for the tests and the fuzz targets.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "language_server/documents.h"
#include "language_server/server.h"

namespace zq::ls::testing {

using json = nlohmann::json;

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/zqls-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Uri(const std::string& name) const { return UriOfPath(File(name)); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(File(name), std::ios::binary) << text; }

 private:
  std::string path_;
};

class TestClient {
 public:
  TestClient(const std::string& tables, const std::string& folder, json options = json::object())
      : server_({tables, ""}) {
    Request("initialize", {{"rootUri", UriOfPath(folder)}, {"capabilities", json::object()},
                           {"initializationOptions", options}});
    Notify("initialized", json::object());
  }
  /// Sends a notification; the messages it caused.
  std::vector<json> Notify(const std::string& method, const json& params) {
    return Take(server_.Handle({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}));
  }
  /// Sends a request; its whole response (result or error).
  json Request(const std::string& method, const json& params) {
    const int id = next_++;
    for (const json& m : Take(server_.Handle({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})))
      if (m.contains("id") && m["id"] == id && !m.contains("method")) return m;
    return nullptr;
  }
  json Result(const std::string& method, const json& params) { return Request(method, params).value("result", json()); }
  void Open(const std::string& uri, const std::string& text) {
    Notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "zq4729"}, {"version", 1}, {"text", text}}}});
  }
  /// The diagnostics last published for `uri`; null when none were.
  json Diagnostics(const std::string& uri) const {
    const auto found = diagnostics_.find(uri);
    return found == diagnostics_.end() ? json() : found->second;
  }
  Server& Raw() { return server_; }

 private:
  std::vector<json> Take(std::vector<json> messages) {
    for (const json& m : messages)
      if (m.value("method", "") == "textDocument/publishDiagnostics")
        diagnostics_[m["params"]["uri"]] = m["params"]["diagnostics"];
    return messages;
  }
  Server server_;
  std::map<std::string, json> diagnostics_;
  int next_ = 1;
};

}  // namespace zq::ls::testing
