#pragma once
// The loader's edges, gathered so that one run can be driven by a real
// terminal and port or by fakes.
#include "loader/clock.h"
#include "loader/line_editor.h"
#include "loader/screen.h"
#include "loader/serial_port.h"

namespace zq {

struct LoaderIo {
  Screen& Display;
  LineInput& Answers;
  SerialPort& Port;
  Clock& Time;
};

}  // namespace zq
