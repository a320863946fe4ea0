/*
 * Turns a request path into a decoded asset with its media type and, for HTML, its policy.
 * asset_serve drives the rest: it normalises the path, tries candidate keys through asset_get,
 * then picks the type from the extension or the bytes. Lookup is a binary search in the constant
 * table, and decoding allocates its own state on each call, so calls share nothing that changes.
 */
#include "platform/config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/config/app_config.h"
#include "platform/config/asset_table.h"

namespace vorn {
namespace {

constexpr std::size_t kWorkBuffer = 4096;

struct PageDigests {
  std::string_view page;
  std::span<const std::string_view> digests;
};

// The pages' own digests (for inline scripts or styles): the pages have none.
constexpr std::array<PageDigests, 2> kPageDigests{{{"/index.html", {}}, {"/bar.html", {}}}};

// Relies on the table being sorted by key. lower_bound gives the first entry not less than the
// key, which may be a different one, hence the equality test before it is returned.
const asset_table::Entry* find_entry(std::string_view key) {
  const auto* begin = asset_table::kEntries;
  const auto* end = begin + asset_table::kEntryCount;
  const auto* it =
      std::lower_bound(begin, end, key, [](const asset_table::Entry& e, std::string_view k) { return e.key < k; });
  if (it == end || it->key != key) return nullptr;
  return it;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decodes one Brotli stream through 4096-byte input and output buffers; none when the stream is
// damaged or incomplete.
std::optional<std::string> brotli_decode(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  // Only a starting guess: the decoded text is usually longer than the stored stream, and append
  // grows the string as needed.
  out.reserve(stored.size());
  std::array<std::uint8_t, kWorkBuffer> in_buf;
  std::array<std::uint8_t, kWorkBuffer> out_buf;
  std::size_t pos = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  for (;;) {
    // Refills only once the decoder has used up the previous chunk. After a request for more
    // output, input may still be waiting at next_in, and refilling then would overwrite it. A
    // stored stream of 5000 bytes arrives as chunks of 4096 and 904.
    if (avail_in == 0 && pos < stored.size()) {
      const std::size_t n = std::min(kWorkBuffer, stored.size() - pos);
      std::copy_n(stored.data() + pos, n, reinterpret_cast<char*>(in_buf.data()));
      pos += n;
      avail_in = n;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the space left over, so the difference is what this round produced. It is
    // appended before the result is looked at, because the final round can carry output too.
    out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build stored.
        if (avail_in != 0 || pos != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (pos == stored.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::nullopt;
    }
  }
}

// Cuts off the folders first, so a dot in a folder name does not count. "/core/core.js" gives
// "js"; a name without a dot, or with its only dot in front, gives nothing.
std::string_view extension_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Changes ASCII letters only and does not depend on the locale.
std::string lower(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

// The prefix must be given in lower case, since only the text is converted.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// Well-formed UTF-8 with no NUL byte: text.
bool looks_like_text(std::string_view b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == 0) return false;
    // The lead byte tells the length of the sequence: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte in lead position, such as 0x80, gives 0 and is rejected.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length check must come before the loop below, which reads up to b[i + n - 1].
    if (n == 0 || i + n > b.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(b[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The signatures come before the text test because some of them, such as "GIF89a" and "wOF2", are
// plain ASCII themselves.
std::string mime_from_bytes(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("wOF2")) return "font/woff2";
  if (b.starts_with("wOFF")) return "font/woff";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (!looks_like_text(b)) return "application/octet-stream";
  std::string_view t = b;
  // A byte order mark and leading white space would otherwise hide the markup that the following
  // tests look for at the very start.
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\r' || t[0] == '\n')) t.remove_prefix(1);
  if (starts_with_nocase(t, "<!doctype html") || starts_with_nocase(t, "<html")) return "text/html";
  // An XML declaration alone does not make an SVG, so the tag must also appear within the first
  // 512 bytes.
  if (starts_with_nocase(t, "<svg") ||
      (starts_with_nocase(t, "<?xml") && t.substr(0, 512).find("<svg") != std::string_view::npos))
    return "image/svg+xml";
  return "text/plain";
}

// The request path as a key: a leading "/", no trailing "/".
std::string key_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return "/index.html";
  std::string key = "/";
  key += path;
  return key;
}

}  // namespace

std::optional<std::string> asset_get(std::string_view key) {
  const asset_table::Entry* e = find_entry(key);
  if (!e) return std::nullopt;
  return brotli_decode(e->stored);
}

// The views point into the constant table, so they outlive the returned vector.
std::vector<std::pair<std::string_view, std::string_view>> asset_iterate() {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(asset_table::kEntryCount);
  for (std::size_t i = 0; i < asset_table::kEntryCount; ++i)
    out.emplace_back(asset_table::kEntries[i].key, asset_table::kEntries[i].stored);
  return out;
}

std::vector<std::string> asset_digests(std::string_view page_key) {
  std::vector<std::string> out;
  // These go to every page key, even an unknown one; only the second loop depends on the page.
  for (std::size_t i = 0; i < asset_table::kScriptDigestCount; ++i) out.emplace_back(asset_table::kScriptDigests[i]);
  for (const auto& p : kPageDigests) {
    if (p.page != page_key) continue;
    for (auto d : p.digests) out.emplace_back(d);
  }
  return out;
}

std::string asset_mime_type(std::string_view key, std::string_view bytes) {
  const std::string ext = lower(extension_of(key));
  struct Kind {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Kind, 20> kKinds{{
      {"html", "text/html"},        {"htm", "text/html"},        {"css", "text/css"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},  {"json", "application/json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},
      {"ico", "image/x-icon"},      {"woff2", "font/woff2"},     {"woff", "font/woff"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},         {"txt", "text/plain"},
      {"wasm", "application/wasm"}, {"map", "application/json"},
  }};
  // An empty extension matches no row, so such keys are judged by their bytes, as are unknown
  // extensions.
  for (const auto& k : kKinds)
    if (k.ext == ext) return std::string(k.mime);
  return mime_from_bytes(bytes);
}

ServedAsset asset_serve(std::string_view request_path) {
  const std::string key = key_of(request_path);
  // For "/bar/" the candidates are "/bar", "/bar.html", "/bar/index.html" and "/index.html", and
  // the second one is served. An entry that fails to decode counts as absent, so the search moves
  // on to the next candidate.
  const std::string tries[] = {key, key + ".html", key + "/index.html", "/index.html"};
  ServedAsset out;
  for (const auto& t : tries) {
    auto bytes = asset_get(t);
    if (!bytes) continue;
    out.key = t;
    out.bytes = std::move(*bytes);
    break;
  }
  if (out.key.empty()) return out;  // a table without "/index.html" (only a broken build)
  out.mime = asset_mime_type(out.key, out.bytes);
  // Uses the key that was found, not the one requested, so a fallback to the main page carries the
  // main page's policy.
  if (out.mime == "text/html") out.csp = content_security_policy(out.key);
  return out;
}

}  // namespace vorn
