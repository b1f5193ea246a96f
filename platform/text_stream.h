// Text-mode streams over a binary one, as a Windows C library keeps them:
// reading turns CR LF into LF and ends at the first 0x1A, writing stores
// every LF as CR LF. Both work in large blocks through a buffer of their own.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/host.h"

namespace pelmo {

// Size of the block that a text stream reads or writes at a time.
inline constexpr std::size_t kTextBlockSize = 65536;

// A reader over inner: CR LF arrives as LF (also split across two reads of
// inner), a lone CR stays, the input ends at the first 0x1A.
std::unique_ptr<File> make_text_reader(std::unique_ptr<File> inner);

// A writer over inner: every LF goes out as CR LF, every other byte as it is.
std::unique_ptr<File> make_text_writer(std::unique_ptr<File> inner);

// The null device: reads meet the end at once, writes keep nothing.
std::unique_ptr<File> make_null_file();

// True when file is a stream of make_null_file, so its writer may skip writing.
bool keeps_nothing(const File& file);

}  // namespace pelmo
