#pragma once
// zqdis: an S-record file, boot image or raw EEPROM file back to a zqtran source.
namespace zqdis {

/// The whole program; returns the exit status (0 written, 2 a bad command
/// line or a file that cannot be read or written).
int RunZqdis(int argc, char** argv);

}  // namespace zqdis
