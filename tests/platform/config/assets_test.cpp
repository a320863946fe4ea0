// The embedded asset table against the folders it was made from, the lookups and fallbacks of
// the asset server, and the build step's generator on a small fixture.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/config/app_config.h"
#include "platform/config/assets.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

bool skipped(const fs::path& rel) {
  for (const auto& part : rel) {
    const std::string n = part.string();
    if (n.starts_with(".") || n == "node_modules") return true;
  }
  return false;
}

// key -> file, as the build is meant to take them: renderer/, then the generated folder, which
// wins for a key in both.
std::map<std::string, fs::path> expected_files() {
  std::map<std::string, fs::path> out;
  const char* bin = std::getenv("VORN_BINARY_DIR");
  const std::vector<fs::path> dirs{fs::path(VORN_SOURCE_DIR) / "renderer",
                                   fs::path(bin ? bin : VORN_BUILD_DIR) / "renderer-gen"};
  for (const auto& dir : dirs) {
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      const fs::path rel = e.path().lexically_relative(dir);
      if (skipped(rel)) continue;
      out["/" + rel.generic_string()] = e.path();
    }
  }
  return out;
}

std::string lf_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

std::string sha256_source(std::string_view text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

TEST(Assets, KeysAreExactlyThePagesFiles) {
  const auto files = expected_files();
  std::vector<std::string> want;
  for (const auto& [k, f] : files) want.push_back(k);
  std::vector<std::string> got;
  for (const auto& [k, stored] : asset_iterate()) got.emplace_back(k);
  EXPECT_EQ(got, want);  // stored order is sorted by key
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_NE(std::find(got.begin(), got.end(), "/index.html"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "/bar.html"), got.end());
}

TEST(Assets, EveryEntryDecodesToItsFileAndIsStoredCompressed) {
  for (const auto& [key, file] : expected_files()) {
    SCOPED_TRACE(key);
    auto got = asset_get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, read_bytes(file));
    // Decoded anew each call: a second call gives the same bytes.
    EXPECT_EQ(asset_get(key), got);
  }
  for (const auto& [key, stored] : asset_iterate()) {
    // A Brotli stream, not the plain bytes: it differs from the file unless the file is empty.
    if (!asset_get(key)->empty()) {
      EXPECT_NE(stored, *asset_get(key)) << key;
    }
  }
}

TEST(Assets, ProgramIconIsA256PixelPng) {
  // The windows' default icons are scaled from it.
  auto png = asset_get("/icon.png");
  ASSERT_TRUE(png.has_value());
  ASSERT_GE(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>((*png)[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
  EXPECT_EQ(asset_mime_type("/icon.png", *png), "image/png");
}

TEST(Assets, LookupIsExact) {
  EXPECT_FALSE(asset_get("/INDEX.html").has_value());
  EXPECT_FALSE(asset_get("index.html").has_value());
  EXPECT_FALSE(asset_get("/index.html/").has_value());
  EXPECT_FALSE(asset_get("/nothing.js").has_value());
  EXPECT_FALSE(asset_get("").has_value());
  EXPECT_FALSE(asset_get(std::string_view("/index.html\0", 12)).has_value());
}

TEST(Assets, DigestsAreTheScriptsHashesAfterLineEndsAreMadeLf) {
  std::vector<std::string> want;
  for (const auto& [key, stored] : asset_iterate()) {
    if (!key.ends_with(".js")) continue;
    want.push_back(sha256_source(lf_text(*asset_get(key))));
  }
  std::sort(want.begin(), want.end());
  for (const char* page : {"/index.html", "/bar.html", "/core/core.js", "/missing.html"}) {
    SCOPED_TRACE(page);
    const auto got = asset_digests(page);
    EXPECT_EQ(got, want);
    for (const auto& d : got) EXPECT_EQ(d.size(), 53u) << d;
  }
}

struct MimeCase {
  const char* key;
  const char* bytes;
  const char* mime;
};

TEST(Assets, MimeTypesByExtensionThenByBytes) {
  const MimeCase cases[] = {
      {"/index.html", "", "text/html"},
      {"/app/styles.css", "", "text/css"},
      {"/core/core.js", "", "text/javascript"},
      {"/favicon.svg", "", "image/svg+xml"},
      {"/icon.png", "", "image/png"},
      {"/fonts/files/x.woff2", "", "font/woff2"},
      {"/fonts/OFL-LICENSE.txt", "", "text/plain"},
      {"/data.json", "{}", "application/json"},
      {"/UPPER.PNG", "", "image/png"},
      // No extension, or one not known: the bytes decide.
      {"/LICENSE", "Copyright", "text/plain"},
      {"/image", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/font.bin", "wOF2....", "font/woff2"},
      {"/page", "  <!DOCTYPE html><html>", "text/html"},
      {"/drawing", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/blob", "\xFF\xFE\x01", "application/octet-stream"},
      {"/.hidden", "text", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.key, c.bytes), c.mime) << c.key;
  // Binary bytes with a NUL are not text.
  EXPECT_EQ(asset_mime_type("/x", std::string_view("ab\0cd", 5)), "application/octet-stream");
}

TEST(Assets, EveryEntryHasAKnownType) {
  for (const auto& [key, stored] : asset_iterate()) {
    const std::string mime = asset_mime_type(key, *asset_get(key));
    EXPECT_NE(mime, "application/octet-stream") << key;
  }
}

struct ServeCase {
  const char* path;
  const char* key;
};

TEST(Assets, ServingFallsBackToTheMainPage) {
  const ServeCase cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/bar", "/bar.html"},  // path + ".html"
      {"bar", "/bar.html"},
      {"/bar/", "/bar.html"},  // a trailing "/" is ignored
      {"/bar.html", "/bar.html"},
      {"/settings", "/index.html"},  // a page name of the main window
      {"/core/missing.js", "/index.html"},
      {"/BAR.html", "/index.html"},  // case matters
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ServedAsset a = asset_serve(c.path);
    EXPECT_EQ(a.key, c.key);
    EXPECT_EQ(a.bytes, asset_get(c.key).value_or("?"));
    EXPECT_EQ(a.mime, "text/html");
    EXPECT_EQ(a.csp, content_security_policy(c.key));
  }
}

TEST(Assets, OnlyHtmlCarriesThePolicy) {
  for (const auto& [key, stored] : asset_iterate()) {
    SCOPED_TRACE(std::string(key));
    const ServedAsset a = asset_serve(key);
    EXPECT_EQ(a.key, key);
    EXPECT_EQ(a.mime, asset_mime_type(key, a.bytes));
    EXPECT_EQ(a.csp.empty(), a.mime != "text/html");
  }
}

// --- the generator on a fixture ------------------------------------------------------------------

class AssetGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorn-assets-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the generator's listing mode; gives its lines, or fails the test.
  std::vector<std::string> list(const std::vector<fs::path>& dirs) {
    std::string cmd = std::string("'") + VORN_ASSETS_GEN + "' --list";
    for (const auto& d : dirs) cmd += " '" + d.string() + "'";
    cmd += " > '" + (dir_ / "out.txt").string() + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    std::vector<std::string> lines;
    std::istringstream in(read_bytes(dir_ / "out.txt"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  fs::path dir_;
};

TEST_F(AssetGenerator, TakesEveryFileButHiddenOnesAndLaterFoldersWin) {
  const fs::path src = dir_ / "renderer";
  const fs::path gen = dir_ / "renderer-gen";
  write_bytes(src / "index.html", "<!doctype html>");
  write_bytes(src / "app.css", "/* source */");
  write_bytes(src / ".eslintrc", "x");
  write_bytes(src / ".git" / "HEAD", "x");
  write_bytes(src / "node_modules" / "pkg" / "index.js", "x");
  write_bytes(src / "core" / "a.js", "a\r\nb\r\n");   // CR LF pairs become LF
  write_bytes(src / "core" / "lone.js", "x\ry\r\n");  // a lone CR stays
  write_bytes(src / "core" / "empty.txt", "");
  write_bytes(gen / "app.css", "/* generated, longer */");
  write_bytes(gen / "fonts" / "files" / "f.woff2", "wOF2");
  const std::vector<std::string> want{
      "/app.css\t23\t-",
      "/core/a.js\t6\t'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='",
      "/core/empty.txt\t0\t-",
      "/core/lone.js\t5\t'sha256-UhAWnaSeJwT3spO3KlYlF/xmPwu7mqgHRlXh7a5FIW4='",
      "/fonts/files/f.woff2\t4\t-",
      "/index.html\t15\t-",
  };
  EXPECT_EQ(list({src, gen}), want);
  // A folder that does not exist (the generated one before its first build) adds nothing.
  EXPECT_EQ(list({src, dir_ / "none"}).size(), 5u);
}

}  // namespace
}  // namespace vorn
