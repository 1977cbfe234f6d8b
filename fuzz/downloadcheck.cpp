// Any bytes as a download file given on romput's command line: the check ends
// with a verdict, and what it lets through is records only, as sent. The same
// bytes through the dialogue's check: it ends too, and finds the boot program
// a data record in every file the command line takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "loader/file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool dialogueFinds = false;
  if (std::FILE* file = ::fmemopen(text.data(), text.size(), "rb")) {
    dialogueFinds = zq::BootProgramFindsDataRecord(file);
    std::fclose(file);
  }
  for (zq::Memory memory : {zq::Memory::Internal, zq::Memory::External}) {
    zq::CheckedFile file;
    std::string error;
    if (!zq::CheckDownloadText("F.REC", text, memory, file, error)) {
      if (error.rfind("F.REC:", 0) != 0) std::abort();
      continue;
    }
    // Only records go out: each starts with S, and nothing but digits follow.
    size_t start = 0;
    for (size_t end : file.RecordEnds) {
      if (end <= start || file.Characters[start] != 'S') std::abort();
      for (size_t i = start + 1; i < end; ++i) {
        char c = file.Characters[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
      }
      start = end;
    }
    if (start != file.Characters.size() || file.DataBytes == 0) std::abort();
    // The dialogue sends no field that the end of the file cuts off before its line end.
    std::string_view sent = std::string_view(text).substr(0, text.find('\x1A'));
    if (!sent.empty() && (sent.back() == '\n' || sent.back() == '\r') && !dialogueFinds) std::abort();
  }
  return 0;
}
