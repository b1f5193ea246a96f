// The real webs beside the repository (../shared/corpus) that the end-to-end
// tests run on, where they are present.
#pragma once

#include <string>

#include "common/names.h"

namespace pelmo::testing {

struct CorpusWeb {
  const char* web;        // the folder below the corpus directory
  const char* root_file;  // its root page
};

inline constexpr CorpusWeb kCorpusWebs[] = {
    {"twiceasloud", "index.html"},
    {"sportcartoons", "index.html"},
    {"hermitaudio", "Default.htm"},
};

// The name with its ASCII letters in lower case, as a key that ignores case.
inline std::string fold_case(std::string name) {
  for (char& c : name) c = static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace pelmo::testing
