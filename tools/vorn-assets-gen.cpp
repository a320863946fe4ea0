// Build step: turns the pages' folders into the program's asset table.
//
//   vorn-assets-gen OUT.cpp DEPFILE DIR...
//   vorn-assets-gen --list DIR...      (prints "key<TAB>plain size<TAB>digest or -" per entry)
//
// Every regular file below each DIR (dot-files, dot-folders and node_modules skipped) becomes an
// entry whose key is its path below that DIR with a leading "/"; a key found in a later DIR
// replaces the earlier one. Each file is compressed as one Brotli stream (checked by decoding it
// back); the SHA-256 (Base64) of every ".js" file's text with CR LF turned into LF becomes a
// script digest "'sha256-...'". OUT.cpp (the table of src/platform/config/asset_table.h) is rewritten
// only when its text changes; DEPFILE lists every file read, for the build's dependency scan.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  fs::path file;
  std::string key;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool skipped_name(const std::string& name) { return name.empty() || name[0] == '.' || name == "node_modules"; }

bool collect(const fs::path& dir, std::map<std::string, fs::path>& found) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return true;  // a folder that is not there (yet) adds nothing
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) {
    std::cerr << "vorn-assets-gen: " << dir << ": " << ec.message() << "\n";
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      std::cerr << "vorn-assets-gen: " << dir << ": " << ec.message() << "\n";
      return false;
    }
    const std::string name = it->path().filename().string();
    if (skipped_name(name)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    const fs::path rel = it->path().lexically_relative(dir);
    found["/" + rel.generic_string()] = fs::absolute(it->path());
  }
  return true;
}

bool compress(const std::string& plain, const std::string& key, std::string& out) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (key.ends_with(".woff2") || key.ends_with(".woff")) {
    mode = BROTLI_MODE_FONT;
  } else if (key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css") || key.ends_with(".svg") ||
             key.ends_with(".txt")) {
    mode = BROTLI_MODE_TEXT;
  }
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  // Decode it back: the program must get exactly the file.
  std::string check(plain.size(), '\0');
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()), &check_size,
                              reinterpret_cast<std::uint8_t*>(check.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return check_size == plain.size() && check == plain;
}

std::string script_digest(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(lf.data()), static_cast<gssize>(lf.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-";
  out += b64;
  out += "'";
  g_free(b64);
  return out;
}

// A C++ string literal of arbitrary bytes, split into lines.
void append_literal(std::string& out, std::string_view bytes) {
  out += '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      out += "\"\n    \"";
      col = 0;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
        c == '-' || c == '.' || c == '/' || c == ',' || c == ';' || c == ':' || c == '(' || c == ')' || c == '#' ||
        c == '=' || c == '+' || c == '*' || c == '{' || c == '}' || c == '[' || c == ']' || c == '<' || c == '>' ||
        c == '!' || c == '&' || c == '%' || c == '@' || c == '|' || c == '~' || c == '^' || c == '$') {
      out += static_cast<char>(c);
      ++col;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      col += 4;
    }
  }
  out += '"';
}

std::string depfile_path(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

int list_entries(int argc, char** argv) {
  std::map<std::string, fs::path> found;
  for (int i = 2; i < argc; ++i)
    if (!collect(argv[i], found)) return 1;
  for (const auto& [key, file] : found) {
    std::string plain;
    std::string stored;
    if (!read_file(file, plain) || !compress(plain, key, stored)) {
      std::cerr << "vorn-assets-gen: cannot read or compress " << file << "\n";
      return 1;
    }
    std::cout << key << '\t' << plain.size() << '\t' << (key.ends_with(".js") ? script_digest(plain) : "-") << '\n';
  }
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--list") return list_entries(argc, argv);
  if (argc < 4) {
    std::cerr << "usage: vorn-assets-gen OUT.cpp DEPFILE DIR...\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  const fs::path dep_path = argv[2];
  std::map<std::string, fs::path> found;
  for (int i = 3; i < argc; ++i)
    if (!collect(argv[i], found)) return 1;

  std::string table;
  table += "// Generated by vorn-assets-gen from the pages' folders. Do not edit.\n";
  table += "#include \"platform/config/asset_table.h\"\n\nnamespace vorn::asset_table {\n\n";
  table += "using namespace std::string_view_literals;\n\n";
  std::vector<std::string> digests;
  std::string entries;
  std::size_t index = 0;
  for (const auto& [key, file] : found) {
    std::string plain;
    if (!read_file(file, plain)) {
      std::cerr << "vorn-assets-gen: cannot read " << file << "\n";
      return 1;
    }
    std::string stored;
    if (!compress(plain, key, stored)) {
      std::cerr << "vorn-assets-gen: cannot compress " << file << "\n";
      return 1;
    }
    if (key.ends_with(".js")) digests.push_back(script_digest(plain));
    table += "// " + key + ": " + std::to_string(plain.size()) + " bytes\n";
    table += "static constexpr char kStored" + std::to_string(index) + "[] =\n    ";
    append_literal(table, stored);
    table += ";\n";
    entries += "    {";
    append_literal(entries, key);
    entries += "sv, {kStored" + std::to_string(index) + ", " + std::to_string(stored.size()) + "}},\n";
    ++index;
  }
  std::sort(digests.begin(), digests.end());

  table += "\nconst Entry kEntries[] = {\n";
  table += entries.empty() ? "    {{}, {}},\n" : entries;
  table += "};\nconst std::size_t kEntryCount = " + std::to_string(found.size()) + ";\n\n";
  table += "const std::string_view kScriptDigests[] = {\n";
  if (digests.empty()) table += "    {},\n";
  for (const auto& d : digests) {
    table += "    ";
    append_literal(table, d);
    table += "sv,\n";
  }
  table += "};\nconst std::size_t kScriptDigestCount = " + std::to_string(digests.size()) + ";\n\n";
  table += "}  // namespace vorn::asset_table\n";

  std::string old;
  if (!read_file(out_path, old) || old != table) {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << table;
    if (!out.flush()) {
      std::cerr << "vorn-assets-gen: cannot write " << out_path << "\n";
      return 1;
    }
  }

  std::string dep = depfile_path(out_path) + ":";
  for (const auto& [key, file] : found) dep += " \\\n  " + depfile_path(file);
  dep += "\n";
  std::ofstream d(dep_path, std::ios::binary | std::ios::trunc);
  d << dep;
  if (!d.flush()) {
    std::cerr << "vorn-assets-gen: cannot write " << dep_path << "\n";
    return 1;
  }
  return 0;
}
