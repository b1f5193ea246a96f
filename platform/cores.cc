/*
 * Counts the processors in the affinity mask the system reports, falling back to the C++ library's
 * figure where no usable mask is had.
 */
#include "platform/cores.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace pelmo {

unsigned usable_cores() {
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    // Each pass clears the lowest set bit: 1011 becomes 1010, 1000, then 0, counting 3.
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency() may give 0 when it cannot tell.
  return count == 0 ? 1 : count;
}

}  // namespace pelmo
