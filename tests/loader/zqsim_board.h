#pragma once
// A board for the script tests: zqsim behind a link in a scratch folder,
// running the real ZQBURNER.BOO, its EEPROM kept in files, its report on a pipe.
#include <sys/types.h>

#include <string>

namespace zq::testing {

class ZqsimBoard {
 public:
  /// Starts zqsim with the link `folder`/`name` and the EEPROM files `name`.INT and `name`.EXT there.
  ZqsimBoard(const std::string& folder, const std::string& name, bool realtime = false);
  ~ZqsimBoard();
  ZqsimBoard(const ZqsimBoard&) = delete;
  ZqsimBoard& operator=(const ZqsimBoard&) = delete;

  const std::string& Link() const { return link_; }
  std::string InternalFile() const { return base_ + ".INT"; }
  std::string ExternalFile() const { return base_ + ".EXT"; }
  /// Waits at most 10 s until the report holds `text`.
  bool WaitFor(const std::string& text);
  /// Ends zqsim (its files saved); the whole report.
  std::string Stop();

 private:
  bool ReadSome(int timeoutMs);
  std::string base_;
  std::string link_;
  pid_t pid_ = -1;
  int report_ = -1;
  std::string text_;
};

}  // namespace zq::testing
