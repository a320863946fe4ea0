#pragma once
// The generated asset table (written at build time by tools/vorn-assets-gen into the build
// folder). Only assets.cpp reads it; everything else uses assets.h.
#include <cstddef>
#include <string_view>

namespace vorn::asset_table {

struct Entry {
  std::string_view key;     // "/index.html"
  std::string_view stored;  // one Brotli stream
};

// Sorted by key, no key twice.
extern const Entry kEntries[];
extern const std::size_t kEntryCount;

// "'sha256-<Base64>'" of every ".js" entry (after CR LF -> LF), sorted by text.
extern const std::string_view kScriptDigests[];
extern const std::size_t kScriptDigestCount;

}  // namespace vorn::asset_table
