#pragma once
// zqls's protocol side: one JSON-RPC message in, the responses and
// notifications it causes out. The transport (standard input and output) is
// the caller's, so that tests and fuzz targets drive the server directly.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "language_server/documents.h"
#include "language_server/program.h"

namespace zq::ls {

class Server {
 public:
  explicit Server(TablePlaces tables);
  /// Handles one message body (text that may not even be JSON); returns the messages to send.
  std::vector<nlohmann::json> HandleText(const std::string& body);
  /// Handles one parsed message.
  std::vector<nlohmann::json> Handle(const nlohmann::json& message);
  /// An answer for a message the transport could not read.
  static nlohmann::json MalformedMessageError(const std::string& why);
  /// True once `exit` came; ExitStatus is then 0 when `shutdown` came first.
  bool Exited() const { return exited_; }
  int ExitStatus() const { return shutdown_ ? 0 : 1; }

 private:
  using json = nlohmann::json;

  json Dispatch(const std::string& method, const json& params, bool& handled);
  void Notify(const std::string& method, const json& params);

  /// What a request's textDocument (and position) point at. The views stand in Text.
  struct Place {
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    std::string Path;
    ProgramRun* Run = nullptr;  // null: a file the server does not know
    std::string Text;
    std::vector<std::string_view> Lines;
    TextPosition At;
    std::string_view Line;
    size_t Offset = 0;  // of At in Line
  };
  /// Fills `place` for `params`; false for a file the server does not know.
  bool Locate(const json& params, Place& place, bool withPosition = true);

  json Initialize(const json& params);
  void ReadSettings(const json& settings);
  void DidOpen(const json& params);
  void DidChange(const json& params);
  void DidClose(const json& params);
  void Refresh();

  json Hover(const json& params);
  json Definition(const json& params);
  json References(const json& params, bool highlight);
  json DocumentSymbols(const json& params);
  json WorkspaceSymbols(const json& params);
  json Completion(const json& params);
  json PrepareRename(const json& params);
  json Rename(const json& params);
  json Formatting(const json& params, bool range);
  json InlayHints(const json& params);
  json SemanticTokens(const json& params, bool range);

  /// The main source of `path` (cached until the files may have changed).
  std::string MainOf(const std::string& path);
  /// Assembles the program of `path` again and publishes its diagnostics.
  void Reassemble(const std::string& path);
  void Publish(const ProgramRun& run);
  /// The run that `path` belongs to, or null for a file the server does not know.
  ProgramRun* RunOf(const std::string& path);
  /// The text of a file: its buffer, else the disk.
  std::string TextOf(const std::string& path) const;
  /// The path a URI stands for: a file's own, else one made up in the workspace folder.
  std::string PathOf(const std::string& uri) const;
  /// The URI of a path: an open document's own, else its file: URI.
  std::string UriOf(const std::string& path) const;
  json RangeOf(const SourceSpot& spot) const;
  json LocationOf(const SourceSpot& spot) const;

  TablePlaces tables_;
  DocumentStore documents_;
  ProgramSettings settings_;
  std::string configuredProgram_;
  std::string workspaceFolder_;
  std::map<std::string, std::string> mains_;     // path -> main source
  std::map<std::string, ProgramRun> runs_;       // by main source
  NameScans scans_;                              // the names of each file read
  std::map<std::string, std::set<std::string>> published_;  // main -> paths given diagnostics
  std::vector<json> outbox_;
  // The files that RangeOf has read while one message is handled: the ranges of
  // an answer's many spots read and split each file once.
  struct SpotFile {
    std::string Text;
    std::vector<std::string_view> Lines;
  };
  mutable std::map<std::string, SpotFile> spotFiles_;
  bool initialized_ = false;
  bool shutdown_ = false;
  bool exited_ = false;
  bool watchRegistration_ = false;
  int nextRequestId_ = 1;
};

}  // namespace zq::ls
