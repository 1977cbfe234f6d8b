#pragma once
// The assembler's files: sources read through a large buffer line by line, and
// output files written through a large buffer whose write errors are remembered,
// so that a full disk is noticed after the statement that caused it.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

constexpr size_t kInputBufferSize = 64 * 1024;
constexpr size_t kOutputBufferSize = 64 * 1024;

/// A text file read line by line. A line ends at a carriage return (a line feed
/// right after it belongs to the line end) or at a line feed alone; a Ctrl-Z or
/// the physical end of the file ends the file.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  /// Opens `path` (a Linux path) for reading; false when it cannot be opened or is
  /// no regular file.
  bool Open(const std::string& path);
  /// Reads `text` as the file's whole content (an editor's buffer, a test's text).
  void OpenText(std::string_view text);
  /// Starts again at the first line; false when the file cannot be read again.
  bool Rewind();
  void Close();
  bool IsOpen() const { return fd_ >= 0 || inMemory_; }
  /// True when no further line can be read.
  bool AtEnd();
  /// True when the line last read was longer than the capacity given.
  bool LastLineCut() const { return lineCut_; }
  /// True when the file ended because a read failed.
  bool ReadFailed() const { return readFailed_; }
  /// Reads the next line: at most `capacity` characters go to `out`, each one
  /// outside 32..126 as a blank; the rest of a longer line is skipped. Returns
  /// the number stored; -1 at the end of the file.
  int ReadLine(char* out, int capacity);

 private:
  bool Fill();
  int fd_ = -1;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;  // physical end or Ctrl-Z met
  bool readFailed_ = false;
  bool lineCut_ = false;
  bool inMemory_ = false;  // the whole text stands in the buffer
};

/// Where an assembly reads its sources: the disk for zqtran; a language server
/// reads an editor's open buffers first, tests read texts of their own.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  /// The path under which the source named `dosName` (as a statement or the
  /// command line names it) is read.
  virtual std::string PathFor(std::string_view dosName) = 0;
  /// Opens `path` into `file`; false when there is no such source.
  virtual bool Open(const std::string& path, SourceFile& file) = 0;
};

/// A file written through a buffer; the first failure is kept.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Creates (or empties) `path`; false when it cannot be created.
  bool Create(const std::string& path);
  /// True when Create(`path`) would succeed; leaves the file as it was and
  /// makes none where there was none.
  static bool CouldCreate(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Write(std::string_view text) {
    // A listing line or a record nearly always fits: one copy, no loop.
    if (fd_ >= 0 && text.size() <= buffer_.size() - used_) {
      std::memcpy(buffer_.data() + used_, text.data(), text.size());
      used_ += text.size();
      return;
    }
    WriteInPieces(text);
  }
  void Put(char c) {
    if (fd_ < 0) return;
    if (used_ == buffer_.size()) Drain();
    buffer_[used_++] = c;
  }
  void PutBlanks(int count);
  /// Carriage return and line feed.
  void EndLine() { Put('\r'); Put('\n'); }
  /// Sends the buffer and closes; false when any write, or the close, failed.
  bool Close();
  /// True once a write has failed (a full disk, a lost device).
  bool Failed() const { return failed_; }

 private:
  void Drain();
  void WriteInPieces(std::string_view text);
  int fd_ = -1;
  std::vector<char> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace zq
