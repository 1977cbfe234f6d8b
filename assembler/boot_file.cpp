#include "assembler/boot_file.h"

namespace zqtran {

std::string BootFileName(std::string_view recordFileName) { return std::string(recordFileName); }

BootFileOutcome BuildBootFile(std::string_view, uint16_t, zq::Console&) { return BootFileOutcome::WriteFailed; }

}  // namespace zqtran
