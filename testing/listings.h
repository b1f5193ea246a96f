// The three ways of keeping directory listings, as a value-parameterised test runs them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/directory_cache.h"

namespace pelmo::testing {

// Every listing way, for INSTANTIATE_TEST_SUITE_P.
inline auto all_listings() {
  return ::testing::Values(Listings::kWatched, Listings::kKept, Listings::kReadAnew);
}

// The name of a test instance: "Watched", "Kept" or "ReadAnew".
inline std::string listings_name(const ::testing::TestParamInfo<Listings>& info) {
  switch (info.param) {
    case Listings::kWatched: return "Watched";
    case Listings::kKept: return "Kept";
    case Listings::kReadAnew: break;
  }
  return "ReadAnew";
}

}  // namespace pelmo::testing
