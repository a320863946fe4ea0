#pragma once
// The program's pages, scripts, style sheets, fonts and images, compiled into the program as one
// table of Brotli-compressed entries (made at build time from the renderer/ folder and the pages'
// generated files). Keys are the files' paths below that folder with a leading "/", e.g.
// "/index.html", "/core/core.js"; they match exactly and case-sensitively. The table holds only
// constant data: every function here may be called from any thread at the same time.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// The plain bytes of an entry, or none when no entry has that key. Each call decodes the stored
// stream anew (nothing is cached).
std::optional<std::string> asset_get(std::string_view key);

// Every entry as (key, stored Brotli stream), in stored order (sorted by key), without decoding.
std::vector<std::pair<std::string_view, std::string_view>> asset_iterate();

// The policy digests of a page: the global script digests ("'sha256-<Base64>'", one for every
// ".js" entry, taken over its text with CR LF turned into LF, sorted by text), followed by the
// page's own list when it has one (the pages have none).
std::vector<std::string> asset_digests(std::string_view page_key);

// The content type of an entry, from its key's extension, else from its bytes: "text/html",
// "text/css", "text/javascript", "image/svg+xml", "image/png", "font/woff2", "text/plain", ...,
// "application/octet-stream" for bytes of no known kind. A bare media type without parameters;
// every text kind is UTF-8.
std::string asset_mime_type(std::string_view key, std::string_view bytes);

struct ServedAsset {
  std::string key;    // the entry served
  std::string bytes;  // its plain bytes
  std::string mime;   // asset_mime_type
  std::string csp;    // the Content-Security-Policy of an HTML entry; empty for every other kind
};

// Resolves a request path (no scheme or host; "" or "/" for the root; with or without a leading
// "/"; query and fragment already removed; trailing "/" ignored) with the fallbacks, in order:
// the path itself, the path + ".html", the path + "/index.html", and finally "/index.html". So a
// request for a missing file is answered with the main page.
ServedAsset asset_serve(std::string_view request_path);

}  // namespace vorn
