#pragma once
// The files open in the editor: their text as the editor holds it, kept in
// step with didOpen, didChange (whole or by ranges) and didClose; and the
// mapping between file URIs and paths, and between the editor's positions
// (UTF-16 code units) and byte offsets.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zq::ls {

/// A position as the protocol gives it: line and UTF-16 character, from 0.
struct TextPosition {
  int Line = 0;
  int Character = 0;
};

struct OpenDocument {
  std::string Uri;
  std::string Text;
  long Version = 0;
};

/// The path of a file: URI; "" for a URI of another scheme.
std::string PathOfUri(std::string_view uri);
/// The file: URI of an absolute path.
std::string UriOfPath(std::string_view path);

/// The byte offset in `line` of the UTF-16 position `character` (cut to the line).
size_t ByteOffsetOf(std::string_view line, int character);
/// The UTF-16 position of byte offset `offset` in `line`.
int CharacterOf(std::string_view line, size_t offset);
/// The byte offset in `text` of `position` (cut to the text).
size_t OffsetOf(std::string_view text, TextPosition position);

class DocumentStore {
 public:
  /// Opens (or opens again) the document at `path`.
  void Open(const std::string& path, const std::string& uri, std::string text, long version);
  /// Replaces the whole text.
  bool ReplaceText(const std::string& path, std::string text, long version);
  /// Replaces the range start..end by `text`; false when the document is not open.
  bool ReplaceRange(const std::string& path, TextPosition start, TextPosition end, std::string_view text);
  void Close(const std::string& path);
  /// The open document at `path`, or null.
  const OpenDocument* Find(const std::string& path) const;
  const std::map<std::string, OpenDocument>& All() const { return documents_; }

 private:
  std::map<std::string, OpenDocument> documents_;
};

}  // namespace zq::ls
