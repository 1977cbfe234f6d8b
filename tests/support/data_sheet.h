#pragma once
// The data sheet's instruction table (zq4729-instructions.tsv), one row per
// instruction form, for the tests that check every form.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zq::testing {

struct SheetRow {
  std::string mnemonic, mode;
  std::vector<uint8_t> opcode;  // with the prefix byte
  int length = 0;
  int cycles = -1;  // -1: the data sheet gives none (TEST)
};

inline std::vector<SheetRow> ReadDataSheet(const std::string& path) {
  std::ifstream in(path);
  std::vector<SheetRow> rows;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() < 7) continue;
    SheetRow row;
    row.mnemonic = fields[0];
    row.mode = fields[2];
    std::stringstream bytes(fields[3]);
    for (std::string b; bytes >> b;) row.opcode.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
    row.length = std::stoi(fields[5]);
    row.cycles = fields[6] == "-" ? -1 : std::stoi(fields[6]);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace zq::testing
