/*
 * Holds the window table and the list of granted shell operations as compile-time constants, and
 * answers lookups on them by linear search. The one computed result is the policy text, which
 * takes its script digests from asset_digests. asset_serve calls back here for the policy of an
 * HTML entry, so the two sources depend on each other.
 */
#include "platform/config/app_config.h"

#include <array>

#include "platform/config/assets.h"

namespace vorn {
namespace {

constexpr std::array<WindowEntry, 2> kWindows{{
    {
        .label = "main",
        .page = "index.html",
        .title = kProductName,
        .width = 1040,
        .height = 720,
        .min_width = 760,
        .min_height = 520,
        .created_at_start = true,
        .visible = false,
        .focus = false,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .decorations = false,
        .always_on_top = false,
        .skip_taskbar = false,
        .shadow = true,
        .centred = true,
    },
    {
        .label = "bar",
        .page = "bar.html",
        .title = kProductName,
        .width = 470,
        .height = 60,
        .min_width = std::nullopt,
        .min_height = std::nullopt,
        .created_at_start = false,
        .visible = false,
        .focus = false,
        .resizable = false,
        .maximizable = false,
        .minimizable = false,
        .decorations = false,
        .always_on_top = true,
        .skip_taskbar = true,
        .shadow = true,
        .centred = false,
    },
}};

constexpr std::array<std::string_view, 4> kGrantedOperations{
    "shell:listen",
    "shell:unlisten",
    "shell:start_drag",
    "shell:toggle_maximize",
};

}  // namespace

std::span<const WindowEntry> window_entries() { return kWindows; }

// Labels match exactly. The pointer leads into the constant table, so it stays valid for the whole
// run and must not be freed.
const WindowEntry* window_entry(std::string_view label) {
  for (const auto& w : kWindows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string content_security_policy(std::string_view page_key) {
  std::string p = "default-src 'self'; connect-src 'self'; script-src 'self'";
  // Each digest is appended behind a space, which makes it one more source of script-src; the loop
  // must therefore stay before the "; " that opens img-src.
  for (const auto& d : asset_digests(page_key)) {
    p += ' ';
    p += d;
  }
  p += "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; object-src 'none'; "
       "frame-src 'none'";
  return p;
}

bool is_shell_operation(std::string_view name) { return name.starts_with("shell:"); }

// Compares the whole name, so "shell:close" is refused although is_shell_operation accepts its
// prefix. A name without the prefix also gives false, so that test has to come first.
bool shell_operation_allowed(std::string_view op) {
  for (auto g : kGrantedOperations)
    if (g == op) return true;
  return false;
}

std::string shell_operation_denied_text(std::string_view op) {
  std::string t = "khong duoc phep goi `";
  t += op;
  t += '`';
  return t;
}

}  // namespace vorn
