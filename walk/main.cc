/*
 * Runs the program on the native host and the standard console, turning exhausted memory into a
 * message and an exit status.
 */
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/host.h"
#include "walk/entry.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args = pelmo::program_arguments(argc, argv);
    std::unique_ptr<pelmo::Host> host = pelmo::make_native_host();
    return pelmo::run_pelmo(args, *host, pelmo::std_console());
  } catch (const std::bad_alloc&) {
    pelmo::std_console().err("ERROR: out of memory\n");
    // Distinct from run_pelmo's own results, which are 0, 1 or negative.
    return 2;
  }
}
