// The LOGFILE section: the log echoed with long lines cut, or deleted when empty.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host.h"
#include "report/log.h"

namespace pelmo {

// Prints the LOGFILE section and closes the log; 1 when it held messages, 0 when
// it was empty (and has been deleted).
int echo_log(Host& host, Console& console, Log& log);

// Appends text to out the way the echo shows it: each line cut after 74 characters.
void append_echoed(std::string& out, std::string_view text, int& column);

}  // namespace pelmo
