// The processors the program may run on.
#pragma once

namespace pelmo {

// How many processors this process may run on (those its affinity allows,
// where the system tells); at least 1.
unsigned usable_cores();

}  // namespace pelmo
