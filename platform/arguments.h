// The program's command-line arguments as the program's own bytes.
#pragma once

#include <string>
#include <vector>

namespace pelmo {

// The arguments after the program's name. On POSIX they are argv as given; on
// Windows the wide command line, in Windows-1252 (a character that code page
// lacks becomes '?'), whatever the system's own code page.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace pelmo
