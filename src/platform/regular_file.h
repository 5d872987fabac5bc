#pragma once
// Reading a whole file that something outside the app named (a dropped file): only regular
// files, so a FIFO cannot hold the reader and a device cannot feed it without end.
#include <string>

#include "platform/result.h"

namespace hx::platform {

// The file's whole content. Errors: "not a regular file" (FIFOs, devices, sockets, folders;
// judged on the opened file, so a swap after the check does not count), else the system's text.
Result<std::string> read_regular_file(const std::string& path);

}  // namespace hx::platform
