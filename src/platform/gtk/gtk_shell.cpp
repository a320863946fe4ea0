#include "platform/gtk/gtk_shell.h"

#include "platform/config/app_config.h"
#include "platform/config/assets.h"
#include "common/log.h"
#include "platform/gtk/autostart.h"
#include "platform/bridge/bridge.h"
#include "platform/gtk/file_dialog.h"
#include "platform/gtk/first_showing.h"
#include "platform/gtk/monitor_fit.h"
#include "platform/gtk/reload_schedule.h"
#include "platform/gtk/scheme.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vorn::gtk {

namespace {

// Without a GPU render node, the web views' compositing would run through a software GL
// (llvmpipe), several times slower than drawing the page directly (a scrolled list of 20,000
// steps: 3-6 times the frame time): the pages are then drawn without it.
WebKitHardwareAccelerationPolicy acceleration_policy() {
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  bool render_node = false;
  if (dri) {
    while (const gchar* name = g_dir_read_name(dri))
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    g_dir_close(dri);
  }
  return render_node ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// What other threads may read about a window without waiting for the main loop.
struct Mirror {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fits = false;
  int width = 0;
  int height = 0;
};

}  // namespace

struct GtkShell::Impl {
  // A window named for a callback that may come after it is gone.
  struct WindowRef {
    Impl* impl;
    std::string label;
  };
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;      // the page's first load has finished
    bool press_held = false;  // the primary button is down on the web view
    guint press_button = 0;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;
    bool focus_when_mapped = false;       // shown and to be focused once the server has mapped it
    std::shared_ptr<FirstShowing> first;  // its page painted before it is first seen
    ReloadSchedule reloads;               // when its page comes back after its web process ended
    // Each commit of a page in the view is a new page load; calls are answered only to their own.
    std::uint64_t load = 0;                 // the page load now in the view
    bool load_called = false;               // its page has sent a message
    std::vector<std::uint64_t> dead_loads;  // recent loads whose web process ended under them
    guint reload_timer = 0;                 // a reload that waits (the web process keeps ending)
    bool reload_asked = false;              // a reload was asked; its page has not committed yet
  };

  GtkShell* self = nullptr;
  Options options;
  WebKitWebContext* context = nullptr;
  CommandSink sink;
  CloseHandler close_handler;
  std::map<std::string, std::unique_ptr<Window>> windows;  // main thread only
  std::mutex mu;
  std::map<std::string, Mirror> mirror;  // under mu
  std::atomic<bool> quit_requested{false};
  bool loop_running = false;
  std::unique_ptr<Tray> tray;
  TrayActions tray_actions;
  JSCContext* js_context = nullptr;  // never released (see on_script_message)
  FileDialogs dialogs;

  // ---- mirror -------------------------------------------------------------------------------
  void update_mirror(Window& w) {
    Mirror m;
    GtkWindow* gw = GTK_WINDOW(w.window);
    m.visible = gtk_widget_get_visible(w.window) && !w.first->offscreen();
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk) {
      const GdkWindowState st = gdk_window_get_state(gdk);
      m.minimized = (st & GDK_WINDOW_STATE_ICONIFIED) != 0;
      m.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    gtk_window_get_size(gw, &m.width, &m.height);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    m.fits = w.loaded && w.first->page_ready() && m.width > 0 && std::abs(a.width - m.width) <= 2 &&
             std::abs(a.height - m.height) <= 2;
    std::lock_guard<std::mutex> lk(mu);
    mirror[w.label] = m;
  }

  std::optional<Mirror> mirror_of(const std::string& label) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = mirror.find(label);
    if (it == mirror.end()) return std::nullopt;
    return it->second;
  }

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // ---- web context --------------------------------------------------------------------------
  void ensure_context() {
    if (context) return;
    // Ephemeral: the pages keep nothing in the web engine's own stores (their data is the
    // program's, in its data folder), so WebKit writes no caches or databases of its own.
    context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kPageScheme, &serve_page_request, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kPageScheme);
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Vorn Macro");
    webkit_application_info_set_version(info, 0, 1, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_create_view), data);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Window* w = impl->find("main");
    return w ? w->view : nullptr;
  }

  // ---- windows ------------------------------------------------------------------------------
  // Builds the window of a configuration entry, invisible, with its page loading.
  std::string build_window(const std::string& label) {
    const WindowEntry* entry = window_entry(label);
    if (!entry) return "khong co cau hinh cua so " + label;
    if (find(label)) return {};
    ensure_context();

    auto w = std::make_unique<Window>();
    w->label = label;
    w->view = new_view(*w);
    g_object_set_data(G_OBJECT(w->view), "vorn-impl", this);
    w->window = new_window(*entry, label, w->view);
    w->first = FirstShowing::make(w->window, w->view, [this, raw = w.get()] { update_mirror(*raw); });
    connect_window_signals(*w);

    // Realised but not mapped: the web view gets its size, so its page lays out at the size it
    // will be shown at.
    gtk_widget_realize(w->window);

    const std::string uri = std::string(kPageOrigin) + std::string(entry->page);
    webkit_web_view_load_uri(w->view, uri.c_str());

    Window* raw = w.get();
    windows[label] = std::move(w);
    update_mirror(*raw);
    return {};
  }

  // The page bridge of a window's view: its own script, injected into every page before the
  // page's scripts run, and the handler of the page's messages.
  static WebKitUserContentManager* new_page_bridge(Window& w) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    static const std::string bridge_js = bridge::page_script(&asset_get);
    WebKitUserScript* script = webkit_user_script_new(bridge_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-received::vorn", G_CALLBACK(&Impl::on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler(ucm, "vorn");
    return ucm;
  }

  // The web view of a window, with the page bridge and the pages' settings.
  WebKitWebView* new_view(Window& w) {
    WebKitUserContentManager* ucm = new_page_bridge(w);
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    // Under automation the views keep compositing: WebDriver's screenshots of a view drawn
    // without it never finish (WEBKIT_DISABLE_COMPOSITING_MODE=1 still turns it off there).
    if (!options.automation) webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
    // The bar shares the main window's web process (less memory), except under automation, where
    // a view of its own is needed to be driven.
    Window* main = options.automation ? nullptr : find("main");
    GObject* view_obj =
        main && w.label != "main"
            ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings", settings,
                                    "related-view", main->view, "is-controlled-by-automation", options.automation,
                                    nullptr))
            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                    "settings", settings, "is-controlled-by-automation", options.automation, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    return WEBKIT_WEB_VIEW(view_obj);
  }

  // No native frame: an empty title bar makes GTK draw the window's own edges and shadow.
  static void leave_frame_to_gtk(GtkWindow* gw, const WindowEntry& entry) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(bar, -1, 0);
    if (entry.shadow) {
      gtk_window_set_titlebar(gw, bar);
      gtk_widget_hide(bar);
    } else {
      gtk_window_set_decorated(gw, FALSE);
      g_object_ref_sink(bar);
      g_object_unref(bar);
    }
  }

  // The top-level window of an entry around its view: frame, size, and what the window manager
  // is to do with it.
  static GtkWidget* new_window(const WindowEntry& entry, const std::string& label, WebKitWebView* view) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_style_context_add_class(gtk_widget_get_style_context(win), "vorn-window");
    gtk_window_set_title(gw, std::string(entry.title).c_str());
    gtk_window_set_role(gw, label.c_str());
    if (!entry.decorations) leave_frame_to_gtk(gw, entry);
    gtk_window_set_default_size(gw, static_cast<int>(entry.width), static_cast<int>(entry.height));
    gtk_window_set_resizable(gw, entry.resizable);
    if (!entry.resizable)
      gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(entry.width), static_cast<int>(entry.height));
    if (entry.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    if (entry.always_on_top) gtk_window_set_keep_above(gw, TRUE);
    if (entry.skip_taskbar) {
      gtk_window_set_skip_taskbar_hint(gw, TRUE);
      gtk_window_set_skip_pager_hint(gw, TRUE);
    }
    if (!entry.focus) gtk_window_set_focus_on_map(gw, FALSE);
    if (label == "bar") {
      // Never takes the focus: clicks on it leave the window the user works in focused.
      gtk_window_set_accept_focus(gw, FALSE);
      gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (!entry.minimizable && !entry.maximizable && !entry.resizable)
      gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);

    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    if (entry.min_width || entry.min_height)
      set_page_min_size(gw, static_cast<int>(entry.min_width.value_or(0)),
                        static_cast<int>(entry.min_height.value_or(0)));
    gtk_widget_show(GTK_WIDGET(view));
    return win;
  }

  // What the shell follows of a window and its view.
  static void connect_window_signals(Window& w) {
    GtkWidget* win = w.window;
    g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), &w);
    g_signal_connect(win, "destroy", G_CALLBACK(&Impl::on_destroy), &w);
    g_signal_connect(win, "window-state-event", G_CALLBACK(&Impl::on_state), &w);
    g_signal_connect_after(win, "configure-event", G_CALLBACK(&Impl::on_configure), &w);
    g_signal_connect_after(win, "map", G_CALLBACK(&Impl::on_map_changed), &w);
    g_signal_connect(win, "map-event", G_CALLBACK(&Impl::on_map_event), &w);
    g_signal_connect_after(win, "unmap", G_CALLBACK(&Impl::on_map_changed), &w);
    g_signal_connect_after(w.view, "size-allocate", G_CALLBACK(&Impl::on_view_allocate), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &w);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&decide_page_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(&refuse_new_view), &w);
    g_signal_connect(w.view, "context-menu", G_CALLBACK(&Impl::on_context_menu), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(&Impl::on_press), &w);
    g_signal_connect(w.view, "button-release-event", G_CALLBACK(&Impl::on_release), &w);
    g_signal_connect(w.view, "close", G_CALLBACK(&Impl::on_view_close), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &w);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"));
    if (w->label == "main") {
      // The close handling decides: hide (close to tray) or end the application.
      if (impl->close_handler)
        (void)impl->close_handler(w->label);
      else
        impl->self->request_exit();
      return TRUE;
    }
    if (impl->close_handler) return impl->close_handler(w->label) ? TRUE : FALSE;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"));
    const std::string label = w->label;
    {
      std::lock_guard<std::mutex> lk(impl->mu);
      impl->mirror.erase(label);
    }
    impl->windows.erase(label);  // w is gone from here on
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"))->update_mirror(*w);
    return FALSE;
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"))->update_mirror(*w);
    return FALSE;
  }
  static void on_map_changed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"))->update_mirror(*w);
  }
  static void on_view_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"))->update_mirror(*w);
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      ++w->load;
      w->load_called = false;
      w->reload_asked = false;
      return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->loaded = true;
    w->first->page_loaded();
    static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"))->update_mirror(*w);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    // Only the editing menu of text fields; pages have no browser menu.
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (e->button == 1 && e->type == GDK_BUTTON_PRESS) {
      w->press_held = true;
      w->press_button = e->button;
      w->press_x = e->x_root;
      w->press_y = e->y_root;
      w->press_time = e->time;
    }
    return FALSE;
  }
  static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (e->button == 1) w->press_held = false;
    return FALSE;
  }

  // The web process of a view ended under it (killed, crashed, out of memory): the view would
  // stay blank. Its page is loaded again, which starts a new web process: at once, or after the
  // wait that the window's reload schedule gives (reload_schedule.h: at once for the first three
  // ends within a minute, then 2 s doubling up to 60 s until the window has been quiet for a
  // minute), or at once when the window is brought forward meanwhile.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(view), "vorn-impl"));
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "bi loi hoac bi giet"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "vuot gioi han bo nho"
                                                                           : "bi dung";
    const ReloadSchedule::Plan plan = w->reloads.on_end(g_get_monotonic_time());
    w->dead_loads.push_back(w->load);
    if (w->dead_loads.size() > 8) w->dead_loads.erase(w->dead_loads.begin());
    w->loaded = false;
    impl->update_mirror(*w);
    const std::string head = "cua so " + w->label + ": tien trinh web " + why;
    if (plan.delay_s == 0) {
      write_log_line("LOI", head + ", tai lai trang");
      impl->reload_page(*w);
      return;
    }
    write_log_line("LOI", head + " (lan thu " + std::to_string(plan.ends) + " lien tiep), tai lai trang sau " +
                              std::to_string(plan.delay_s) + " s hoac khi cua so duoc dua ra truoc");
    if (w->reload_timer) g_source_remove(w->reload_timer);
    w->reload_timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, plan.delay_s, &Impl::on_reload_timer,
                                                 new WindowRef{impl, w->label},
                                                 [](gpointer p) { delete static_cast<WindowRef*>(p); });
  }

  static gboolean on_reload_timer(gpointer data) {
    auto* who = static_cast<WindowRef*>(data);
    if (Window* w = who->impl->find(who->label)) {
      w->reload_timer = 0;  // this source ends here
      write_log_line("INFO", "cua so " + w->label + ": tai lai trang");
      who->impl->reload_page(*w);
    }
    return G_SOURCE_REMOVE;
  }

  // Loads the window's own page again (with a new web process when its own has ended).
  void reload_page(Window& w) {
    if (w.reload_timer) {
      g_source_remove(w.reload_timer);
      w.reload_timer = 0;
    }
    w.reload_asked = true;
    w.reloads.reloaded(g_get_monotonic_time());
    const WindowEntry* entry = window_entry(w.label);
    const std::string uri = std::string(kPageOrigin) + (entry ? std::string(entry->page) : std::string());
    webkit_web_view_load_uri(w.view, uri.c_str());
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    // A close asked by the page's engine (WebDriver closing its window): the close request of the
    // window.
    auto* w = static_cast<Window*>(data);
    gtk_window_close(GTK_WINDOW(w->window));
  }

  // ---- bridge -------------------------------------------------------------------------------
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "vorn-impl"));
    if (!own_page_uri(webkit_web_view_get_uri(w->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The messages' JavaScript context is kept for the life of the program: otherwise its VM is
    // torn down and built again around every message.
    if (!impl->js_context) impl->js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    bridge::Message msg = bridge::read_message(text ? text : "");
    g_free(text);
    impl->dispatch(*w, std::move(msg));
  }
  G_GNUC_END_IGNORE_DEPRECATIONS

  void dispatch(Window& w, bridge::Message msg) {
    const std::string label = w.label;
    const long long id = msg.id;
    const std::uint64_t load = w.load;
    w.load_called = true;
    Answer answer = [this, label, load, id, page = msg.page](bool ok, std::string body) {
      reply(label, load, id, ok, body, page);
    };
    switch (msg.kind) {
      case bridge::Message::Kind::ignore: return;
      case bridge::Message::Kind::answer: answer(msg.ok, std::move(msg.body)); return;
      case bridge::Message::Kind::start_drag:
        start_drag(w);
        answer(true, "null");
        return;
      case bridge::Message::Kind::toggle_maximize:
        toggle_maximize(w);
        answer(true, "null");
        return;
      case bridge::Message::Kind::command: break;
    }
    const std::string& cmd = msg.cmd;
    if (!sink) {
      answer(false, bridge::text_body(unknown_command_text(cmd)));
      return;
    }
    // The sink answers with a body that is JSON text on success and plain text on failure.
    Answer to_page = [answer](bool ok, std::string body) {
      answer(ok, ok ? std::move(body) : bridge::text_body(body));
    };
    if (!sink(cmd, msg.args, label, to_page)) to_page(false, unknown_command_text(cmd));
  }

  // Answers call `id` of page load `load` of the window, marked `page` by it; `value` is JSON
  // text. From any thread.
  void reply(const std::string& label, std::uint64_t load, long long id, bool ok, const std::string& value,
             const std::string& page) {
    on_main([this, label, load, ok, script = bridge::reply_script(id, ok, value, page)] {
      Window* w = find(label);
      if (!w) return;
      if (w->load != load) return stale_answer(*w, load, ok);
      run_script(*w, script);
    });
  }

  // An answer to a call of an earlier load of the window's page is not given to the present one.
  // A call of a load whose web process ended under it that succeeds after the present page began
  // asking for its state may have changed that state (an import whose dialog stayed open): the
  // page is loaded again, and gets the state it would get at start-up.
  void stale_answer(Window& w, std::uint64_t load, bool ok) {
    if (!ok || !w.load_called || w.reload_asked || w.reload_timer) return;
    if (std::find(w.dead_loads.begin(), w.dead_loads.end(), load) == w.dead_loads.end()) return;
    write_log_line("INFO",
                   "cua so " + w.label + ": mot lenh cua trang truoc xong sau khi trang tai lai, tai lai trang");
    reload_page(w);
  }

  static void run_script(Window& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void broadcast(const std::string& event, const std::string& payload_json) {
    on_main([this, script = bridge::event_script(event, payload_json)] {
      for (auto& [label, w] : windows)
        if (w->loaded || webkit_web_view_get_uri(w->view)) run_script(*w, script);
    });
  }

  // ---- window operations (main thread) ------------------------------------------------------
  void show(Window& w) {
    GtkWindow* gw = GTK_WINDOW(w.window);
    // A page that waits to be loaded again after its web process ended is loaded now.
    if (w.reload_timer) {
      write_log_line("INFO", "cua so " + w.label + ": dua ra truoc, tai lai trang ngay");
      reload_page(w);
    }
    w.first->shown();
    gtk_window_deiconify(gw);
    const bool was_mapped = gtk_widget_get_mapped(w.window);
    gtk_widget_show(w.window);
    gtk_window_present_with_time(gw, gtk_get_current_event_time());
    // A window that is not on the screen yet cannot take the focus (without a window manager
    // nobody gives it): it takes it when it is mapped.
    if (!was_mapped) w.focus_when_mapped = true;
    update_mirror(w);
  }

  static gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->first->mapped();
    if (w->focus_when_mapped) {
      w->focus_when_mapped = false;
      if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
    }
    return FALSE;
  }

  void start_drag(Window& w) {
    if (!w.press_held) return;
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<int>(w.press_button), static_cast<int>(w.press_x),
                               static_cast<int>(w.press_y), w.press_time);
    w.press_held = false;
  }

  void toggle_maximize(Window& w) {
    const WindowEntry* entry = window_entry(w.label);
    if (entry && !entry->maximizable) return;
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    const bool maximized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
    if (maximized)
      gtk_window_unmaximize(GTK_WINDOW(w.window));
    else
      gtk_window_maximize(GTK_WINDOW(w.window));
  }

  // The file dialogs' owner, looked up on the main thread when a dialog is shown.
  std::function<GtkWindow*()> main_gtk_window() {
    return [this]() -> GtkWindow* {
      Window* w = find("main");
      return w && gtk_widget_get_visible(w->window) && !w->first->offscreen() ? GTK_WINDOW(w->window) : nullptr;
    };
  }

  void with_window(const std::string& label, std::function<void(Window&)> fn) {
    on_main([this, label, fn = std::move(fn)] {
      if (Window* w = find(label)) fn(*w);
    });
  }
};

// The program's icon at the usual sizes, from the embedded "/icon.png", as every window's icon.
static void set_default_icons() {
  auto png = asset_get("/icon.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* full = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (full) {
    GList* list = nullptr;
    for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
      if (scaled) list = g_list_append(list, scaled);
    }
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
  }
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
}

// ---- display --------------------------------------------------------------------------------

std::string init_display(int* argc, char*** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "khong co man hinh X11 (bien DISPLAY trong)";
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(argc, argv)) return std::string("khong mo duoc man hinh X11 ") + display;
  return {};
}

// ---- GtkShell -------------------------------------------------------------------------------

GtkShell::GtkShell(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = options;
  mark_main_thread();
}

GtkShell::~GtkShell() = default;

void GtkShell::set_command_sink(CommandSink sink) { impl_->sink = std::move(sink); }
void GtkShell::set_close_handler(CloseHandler handler) { impl_->close_handler = std::move(handler); }

// Without a compositor GTK draws the frameless windows' edge as a wide light frame; a thin dark
// edge suits the pages (with a compositor the shadow stays as the theme draws it).
static void install_window_style() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "window.vorn-window.solid-csd decoration { padding: 1px; margin: 0;"
                                  " background-color: #1b1b1f; border: none; box-shadow: none; border-radius: 0; }"
                                  "window.vorn-window { background-color: #121214; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

std::string GtkShell::create_start_windows() {
  install_window_style();
  set_default_icons();
  for (const char* label : {"main", "bar"}) {
    const WindowEntry* e = window_entry(label);
    if (!e || !e->created_at_start) continue;
    if (auto failure = impl_->build_window(label); !failure.empty()) return failure;
  }
  return {};
}

int GtkShell::run() {
  if (!impl_->quit_requested.load()) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  return 0;
}

void GtkShell::install_signal_handlers(std::function<void(int signo)> on_signal) {
  struct Handler {
    int signo;
    std::function<void(int)> on_signal;
  };
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signo,
        +[](gpointer data) -> gboolean {
          auto* h = static_cast<Handler*>(data);
          h->on_signal(h->signo);
          return G_SOURCE_CONTINUE;
        },
        new Handler{signo, on_signal}, +[](gpointer data) { delete static_cast<Handler*>(data); });
  }
}

void GtkShell::bring_forward() { window_show("main"); }

void GtkShell::emit(const std::string& event, const nlohmann::json& payload) {
  impl_->broadcast(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void GtkShell::emit_json_text(const std::string& event, const std::string& json_text) {
  impl_->broadcast(event, json_text);
}

bool GtkShell::has_window(const std::string& label) { return impl_->mirror_of(label).has_value(); }

bool GtkShell::window_visible(const std::string& label) {
  auto m = impl_->mirror_of(label);
  return m && m->visible;
}

bool GtkShell::window_minimized(const std::string& label) {
  auto m = impl_->mirror_of(label);
  return m && m->minimized;
}

void GtkShell::window_show(const std::string& label) {
  impl_->with_window(label, [this](Impl::Window& w) { impl_->show(w); });
}

void GtkShell::window_hide(const std::string& label) {
  impl_->with_window(label, [this](Impl::Window& w) {
    // A file dialog does not stay behind on the screen of a hidden main window.
    if (w.label == "main") impl_->dialogs.cancel_open();
    w.first->leave_offscreen();
    gtk_widget_hide(w.window);
    impl_->update_mirror(w);
  });
}

void GtkShell::window_minimize(const std::string& label) {
  impl_->with_window(label, [](Impl::Window& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
}

void GtkShell::window_toggle_maximize(const std::string& label) {
  impl_->with_window(label, [this](Impl::Window& w) { impl_->toggle_maximize(w); });
}

void GtkShell::window_close(const std::string& label) {
  impl_->with_window(label, [](Impl::Window& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}

void GtkShell::window_start_drag(const std::string& label) {
  impl_->with_window(label, [this](Impl::Window& w) { impl_->start_drag(w); });
}

void GtkShell::window_move(const std::string& label, int x, int y) {
  impl_->with_window(label, [x, y](Impl::Window& w) { gtk_window_move(GTK_WINDOW(w.window), x, y); });
}

std::optional<std::pair<int, int>> GtkShell::window_size(const std::string& label) {
  auto m = impl_->mirror_of(label);
  if (!m || m->width <= 0) return std::nullopt;
  return std::make_pair(m->width, m->height);
}

void GtkShell::window_show_inactive(const std::string& label) {
  impl_->with_window(label, [this](Impl::Window& w) {
    GtkWindow* gw = GTK_WINDOW(w.window);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_widget_show(w.window);
    impl_->update_mirror(w);
  });
}

void GtkShell::prepare_first_showing() {
  on_main([this] {
    Impl::Window* w = impl_->find("main");
    if (!w || gtk_widget_get_mapped(w->window)) return;
    w->first->want(w->loaded);
    impl_->update_mirror(*w);
  });
}

bool GtkShell::window_content_fits(const std::string& label) {
  auto m = impl_->mirror_of(label);
  return m && m->fits;
}

std::string GtkShell::create_window(const std::string& label) {
  return on_main_wait<std::string>([this, label] { return impl_->build_window(label); });
}

void GtkShell::set_tray_actions(TrayActions actions) { impl_->tray_actions = std::move(actions); }

std::string GtkShell::build_tray() {
  return on_main_wait<std::string>([this] {
    impl_->tray = std::make_unique<Tray>(impl_->tray_actions);
    return impl_->tray->build();
  });
}

std::vector<std::string> GtkShell::tray_menu_texts() {
  return on_main_wait<std::vector<std::string>>(
      [this] { return impl_->tray ? impl_->tray->menu_texts() : std::vector<std::string>{}; });
}

void GtkShell::refresh_tray_menu() {
  on_main([this] {
    if (impl_->tray) impl_->tray->rebuild_menu();
  });
}

void GtkShell::fit_main_window() {
  on_main_wait<int>([this] {
    Impl::Window* w = impl_->find("main");
    const WindowEntry* entry = window_entry("main");
    if (!w || !entry) return 0;
    fit_window_to_monitor(GTK_WINDOW(w->window), *entry);
    impl_->update_mirror(*w);
    return 0;
  });
}

std::optional<std::string> GtkShell::pick_open_file(const std::string& title, const std::string& filter_name,
                                                    const std::string& extension) {
  if (auto answer = test_dialog_answer()) return *answer;
  return impl_->dialogs.pick(FileDialogRequest{false, title, filter_name, extension, ""}, impl_->main_gtk_window());
}

std::optional<std::string> GtkShell::pick_save_file(const std::string& title, const std::string& filter_name,
                                                    const std::string& extension, const std::string& suggested) {
  if (auto answer = test_dialog_answer()) return *answer;
  return impl_->dialogs.pick(FileDialogRequest{true, title, filter_name, extension, suggested},
                             impl_->main_gtk_window());
}

std::string GtkShell::open_uri(const std::string& uri) {
  GError* e = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) return {};
  std::string text = e ? e->message : "khong mo duoc " + uri;
  if (e) g_error_free(e);
  return text;
}

Result<bool> GtkShell::autostart_enabled() { return autostart_entry_present(); }
Status GtkShell::autostart_enable() { return write_autostart_entry(); }
Status GtkShell::autostart_disable() { return remove_autostart_entry(); }

void GtkShell::request_exit() {
  impl_->quit_requested.store(true);
  on_main_later([this] {
    // An open file dialog answers as cancelled, so that its command ends too.
    impl_->dialogs.close_all();
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace vorn::gtk
