// What a browser reads as a page's character set before it shows the page:
// the byte-order mark, or the charset that the meta tags of the page's head
// declare, found the way a browser's pre-scan finds it.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelmo {

// Bytes of a page's beginning that the pre-scan reads.
inline constexpr std::size_t kCharsetScanBytes = 1024;

// True when a page that begins with head (its first kCharsetScanBytes bytes,
// or fewer when it is shorter) is read as UTF-8: it begins with the UTF-8
// byte-order mark, or the first meta tag that names a known character set
// names UTF-8 (or UTF-16, which a browser reads as UTF-8 in a page of bytes).
bool declares_utf8(std::string_view head);

}  // namespace pelmo
