#include "platform/x11/own_input.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorn::x11 {
namespace {

// The server a connection talks to: the display number of its name (":3", "unix:3.0" and
// "localhost:3" are the same server for this purpose).
std::string server_key(Display* dpy) {
  const char* s = DisplayString(dpy);
  std::string name = s ? s : "";
  auto colon = name.rfind(':');
  std::string num = colon == std::string::npos ? name : name.substr(colon + 1);
  auto dot = num.find('.');
  if (dot != std::string::npos) num.resize(dot);
  return num;
}

std::mutex g_mu;
std::vector<std::pair<std::string, uint32_t>> g_own;  // (server, id base)

}  // namespace

uint32_t connection_id_base(Display* dpy) {
  // The resource-id base from the connection set-up (Xlib keeps it in the public struct's
  // third "private" id field).
  return dpy ? static_cast<uint32_t>(reinterpret_cast<_XPrivDisplay>(dpy)->private3) : 0;
}

void register_own_connection(Display* dpy) {
  if (!dpy) return;
  std::lock_guard lk(g_mu);
  g_own.emplace_back(server_key(dpy), connection_id_base(dpy));
}

void unregister_own_connection(Display* dpy) {
  if (!dpy) return;
  auto entry = std::make_pair(server_key(dpy), connection_id_base(dpy));
  std::lock_guard lk(g_mu);
  auto it = std::find(g_own.begin(), g_own.end(), entry);
  if (it != g_own.end()) g_own.erase(it);
}

bool is_own_client(Display* same_server, uint32_t id_base) {
  if (!same_server) return false;
  auto key = server_key(same_server);
  std::lock_guard lk(g_mu);
  for (auto& [server, base] : g_own) {
    if (base == id_base && server == key) return true;
  }
  return false;
}

}  // namespace vorn::x11
