/*
 * Holds the text of open documents by path and converts between the editor's coordinates and
 * bytes. An edit by range goes through OffsetOf, which finds the line and then hands it to
 * ByteOffsetOf to turn UTF-16 units into bytes. Line ends are CR, LF or CR LF, and positions
 * outside the text are cut to it rather than refused. The URI functions produce the paths that can
 * serve as the store's keys.
 */
#include "language_server/documents.h"

#include <cctype>
#include <cstdio>

namespace zq::ls {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of one UTF-8 character starting with `lead`, and its UTF-16 units.
size_t Utf8Length(unsigned char lead) {
  // The high bits of the first byte give the length; the bytes that follow are not checked here.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte counts as one character
}

// Only characters beyond U+FFFF need four bytes in UTF-8, and these take a surrogate pair in
// UTF-16.
int Utf16Units(size_t utf8Length) { return utf8Length == 4 ? 2 : 1; }

}  // namespace

std::string PathOfUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return "";
  std::string_view rest = uri.substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  rest = rest.substr(slash);  // an authority (a host name) is left out
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // An escape is decoded only if two hexadecimal digits follow; otherwise the percent sign stays
    // as an ordinary character. "%3B" becomes 3 * 16 + 11 = 59, a semicolon.
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2])));
      i += 2;
    } else if (rest[i] == '?' || rest[i] == '#') {
      break;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

std::string UriOfPath(std::string_view path) {
  std::string uri = "file://";
  for (char c : path) {
    // Without the unsigned value, std::isalnum would be undefined for bytes from 0x80 up, and the
    // format below could print a sign-extended number of more than two digits.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(c);
    } else {
      // Room for the percent sign, two digits and the closing zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      uri += escaped;
    }
  }
  return uri;
}

size_t ByteOffsetOf(std::string_view line, int character) {
  size_t offset = 0;
  int units = 0;
  // Moves by whole characters, so a position between the two units of a surrogate pair ends up
  // after the character.
  while (offset < line.size() && units < character) {
    const size_t length = Utf8Length(static_cast<unsigned char>(line[offset]));
    units += Utf16Units(length);
    offset += length;
  }
  // A character cut off at the end of the line can push the offset past it, hence the limit.
  return offset < line.size() ? offset : line.size();
}

int CharacterOf(std::string_view line, size_t offset) {
  size_t i = 0;
  int units = 0;
  while (i < offset && i < line.size()) {
    const size_t length = Utf8Length(static_cast<unsigned char>(line[i]));
    units += Utf16Units(length);
    i += length;
  }
  // Each byte past the end counts as one unit, so columns beyond the text stay distinct.
  if (offset > line.size()) units += static_cast<int>(offset - line.size());
  return units;
}

size_t OffsetOf(std::string_view text, TextPosition position) {
  size_t start = 0;
  for (int line = 0; line < position.Line; ++line) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) return text.size();
    // CR LF is skipped as one line end; taken singly it would count two lines.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  size_t end = text.find_first_of("\r\n", start);
  if (end == std::string_view::npos) end = text.size();
  return start + ByteOffsetOf(text.substr(start, end - start), position.Character < 0 ? 0 : position.Character);
}

void DocumentStore::Open(const std::string& path, const std::string& uri, std::string text, long version) {
  documents_[path] = OpenDocument{uri, std::move(text), version};
}

bool DocumentStore::ReplaceText(const std::string& path, std::string text, long version) {
  const auto found = documents_.find(path);
  if (found == documents_.end()) return false;
  found->second.Text = std::move(text);
  found->second.Version = version;
  return true;
}

bool DocumentStore::ReplaceRange(const std::string& path, TextPosition start, TextPosition end, std::string_view text) {
  const auto found = documents_.find(path);
  if (found == documents_.end()) return false;
  std::string& whole = found->second.Text;
  // Both offsets are worked out before the text changes. Several edits in a row each refer to the
  // text the previous one left.
  size_t from = OffsetOf(whole, start);
  size_t to = OffsetOf(whole, end);
  // A backwards range is turned round; otherwise the unsigned length below would wrap to a huge
  // number.
  if (to < from) std::swap(from, to);
  whole.replace(from, to - from, text);
  return true;
}

void DocumentStore::Close(const std::string& path) { documents_.erase(path); }

const OpenDocument* DocumentStore::Find(const std::string& path) const {
  const auto found = documents_.find(path);
  return found == documents_.end() ? nullptr : &found->second;
}

}  // namespace zq::ls
