/*
 * Serves reads piecewise from a fixed string and appends writes to a separate one, so written
 * bytes are never read back.
 */
#include "testing/memory_file.h"

#include <algorithm>
#include <cstring>

namespace pelmo::testing {

std::size_t MemoryFile::read(char* buf, std::size_t n) {
  const std::size_t want = std::min(n, chunk_);
  const std::size_t count = std::min(want, input_.size() - pos_);
  std::memcpy(buf, input_.data() + pos_, count);
  pos_ += count;
  // With 5 bytes left, a read of 5 leaves at_end_ false; the next, returning 0, sets it.
  if (count < want) at_end_ = true;
  return count;
}

std::size_t MemoryFile::write(const char* buf, std::size_t n) {
  output_.append(buf, n);
  return n;
}

}  // namespace pelmo::testing
