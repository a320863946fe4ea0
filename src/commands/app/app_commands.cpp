// The shell's own commands: core_info, ui_ready, settings_get, settings_set, i18n_get,
// win_action, open_data_dir, quit_app.
#include "common/log.h"
#include "commands/app/app_info.h"
#include "commands/app/handlers.h"
#include "settings/i18n/i18n.h"
#include "settings/files.h"
#include "settings/settings_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace vorn {

namespace {

std::mutex g_mu;
std::optional<std::vector<std::string>> g_args;
std::function<void(Shell&)> g_ui_ready_action;

std::vector<std::string> read_proc_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

void set_process_args(std::vector<std::string> args) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_args = std::move(args);
}

std::vector<std::string> process_args() {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_args) return *g_args;
  }
  return read_proc_cmdline();
}

bool has_process_arg(std::string_view arg) {
  for (const auto& a : process_args())
    if (a == arg) return true;
  return false;
}

std::optional<std::string> start_page_arg(const std::vector<std::string>& args) {
  constexpr std::string_view kPrefix = "--page=";
  for (const auto& a : args)
    if (a.size() >= kPrefix.size() && a.compare(0, kPrefix.size(), kPrefix) == 0) return a.substr(kPrefix.size());
  return std::nullopt;
}

void set_ui_ready_action(std::function<void(Shell&)> action) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_ui_ready_action = std::move(action);
}

std::string file_uri_of(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  const std::string s = p.lexically_normal().string();
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

void handle_core_info(CommandCall& call) {
  log_timing("giao dien: goi lenh dau tien (core_info)");
  nlohmann::json o = nlohmann::json::object();
  o["name"] = std::string(kProductName);
  o["version"] = std::string(kProductVersion);
  o["identifier"] = std::string(kAppIdentifier);
  o["dataDir"] = data_dir().string();
  o["accents"] = {"auto", "amber", "indigo", "teal", "sapphire", "radiant", "arcane", "dire", "rose"};
  o["themes"] = {"dark", "light", "system"};
  auto page = start_page_arg(process_args());
  o["startPage"] = page ? nlohmann::json(*page) : nlohmann::json(nullptr);
  reply_json(call.responder, o);
}

void handle_ui_ready(CommandCall& call) {
  log_timing("giao dien: ui_ready (hien cua so)");
  std::function<void(Shell&)> action;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    action = g_ui_ready_action;
  }
  if (action && call.shell) {
    Shell* shell = call.shell;
    try {
      std::thread([action, shell] { action(*shell); }).detach();
    } catch (const std::exception& e) {
      write_log_line("LOI", std::string("khong tao duoc luong canh cua so: ") + e.what());
    }
  }
  reply_null(call.responder);
}

void handle_settings_get(CommandCall& call) { call.responder.resolve_text(settings_json_text(settings_snapshot())); }

void handle_settings_set(CommandCall& call) {
  VORN_ARG(patch, any, call, "patch");
  auto updated = settings_update(*call.shell, patch);
  if (!updated.ok()) {
    call.responder.reject(updated.error());
    return;
  }
  call.responder.resolve_text(settings_json_text(updated.value()));
}

void handle_i18n_get(CommandCall& call) {
  VORN_ARG(lang, optional_text, call, "lang");
  reply_json(call.responder, i18n_answer(lang));
}

void handle_win_action(CommandCall& call) {
  if (call.window.empty()) {
    call.responder.reject("lenh `" + call.name + "` chi goi duoc tu trang trong mot cua so");
    return;
  }
  VORN_ARG(action, text, call, "action");
  Shell& shell = *call.shell;
  if (action == "min")
    shell.window_minimize(call.window);
  else if (action == "max")
    shell.window_toggle_maximize(call.window);
  else if (action == "hide")
    shell.window_hide(call.window);
  else if (action == "close")
    shell.window_close(call.window);
  reply_null(call.responder);
}

void handle_open_data_dir(CommandCall& call) {
  // The desktop's default handler for the folder's URI (GIO in the desktop shell); never a
  // command line. A failure is ignored.
  (void)call.shell->open_uri(file_uri_of(data_dir().string()));
  reply_null(call.responder);
}

void handle_quit_app(CommandCall& call) {
  call.shell->request_exit();
  reply_null(call.responder);
}

}  // namespace vorn
