// A tiny GTK 3 program for the desktop tests: one window with one entry that holds the focus.
//   vorn-test-gtk-entry [--password] [--echo] [--shortcuts]
//     --password   the entry hides its text (an accessible "password text")
//     --echo       prints "text <the entry's text>" after every change of it
//     --shortcuts  prints "shortcut <modifiers>+<key>" for every press of a key other than a
//                  modifier while Control or Alt is held ("shortcut Control+Alt+t")
// Prints "ready <X window id>" once the window is active and the entry has the focus, then runs
// until it is killed.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_entry = nullptr;
bool g_reported = false;

void maybe_report() {
  if (g_reported || !gtk_window_is_active(GTK_WINDOW(g_window)) || !gtk_widget_has_focus(g_entry)) return;
  g_reported = true;
  std::printf("ready %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(g_window))));
  std::fflush(stdout);
}

void on_notify(GObject*, GParamSpec*, gpointer) { maybe_report(); }

void on_changed(GtkEditable*, gpointer) {
  std::printf("text %s\n", gtk_entry_get_text(GTK_ENTRY(g_entry)));
  std::fflush(stdout);
}

// Shift, Control, Alt, the level-3 and level-5 keys and the other modifier keys.
bool is_modifier_key(const GdkEventKey* event) {
  const guint k = event->keyval;
  return event->is_modifier || (k >= GDK_KEY_Shift_L && k <= GDK_KEY_Hyper_R) ||
         (k >= GDK_KEY_ISO_Lock && k <= GDK_KEY_ISO_Level5_Lock) || k == GDK_KEY_Mode_switch;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (is_modifier_key(event) || !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) return FALSE;
  std::string mods;
  if (event->state & GDK_CONTROL_MASK) mods += "Control+";
  if (event->state & GDK_MOD1_MASK) mods += "Alt+";
  if (event->state & GDK_SHIFT_MASK) mods += "Shift+";
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
  std::printf("shortcut %s%s\n", mods.c_str(), name ? name : "?");
  std::fflush(stdout);
  return FALSE;  // the entry still gets the key
}

gboolean on_tick(gpointer) {
  if (!g_reported) {
    gtk_window_present(GTK_WINDOW(g_window));
    gtk_widget_grab_focus(g_entry);
    maybe_report();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool password = false, echo = false, shortcuts = false;
  for (int i = 1; i < argc; ++i) {
    password = password || std::strcmp(argv[i], "--password") == 0;
    echo = echo || std::strcmp(argv[i], "--echo") == 0;
    shortcuts = shortcuts || std::strcmp(argv[i], "--shortcuts") == 0;
  }
  g_set_prgname("vorn-test-gtk-entry");
  gtk_init(&argc, &argv);
  gdk_set_program_class("VornTestGtkEntry");
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "entry");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 320, 120);
  gtk_window_move(GTK_WINDOW(g_window), 400, 300);
  g_entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(g_entry), password ? FALSE : TRUE);
  gtk_container_add(GTK_CONTAINER(g_window), g_entry);
  g_signal_connect(g_window, "notify::is-active", G_CALLBACK(on_notify), nullptr);
  g_signal_connect(g_entry, "notify::has-focus", G_CALLBACK(on_notify), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (echo) g_signal_connect(g_entry, "changed", G_CALLBACK(on_changed), nullptr);
  if (shortcuts) g_signal_connect(g_window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  gtk_widget_show_all(g_window);
  g_timeout_add(100, on_tick, nullptr);
  gtk_main();
  return 0;
}
