#include <cstdio>
#include <string_view>
#include <vector>

#include "converter/srecpack.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = srecpack::RunSrecpack(arguments, stdout);
  std::fflush(stdout);
  return status;
}
