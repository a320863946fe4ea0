/*
 * Writes the program's icon to disk and shows it in the tray with a menu whose clicks run the
 * caller's callbacks. build() has to come first: it gets the icon's path, creates the indicator
 * and gives it a menu. Until then rebuild_menu() returns at once and menu_texts() gives an empty
 * list. Both menus, first and later, come from the same helper, which asks for the texts anew each
 * time.
 */
#include "platform/gtk/tray.h"

#include "common/identity.h"
#include "common/log.h"
#include "platform/config/assets.h"
#include "platform/gtk/own_files.h"
#include "platform/gtk/single_instance.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

namespace vorn::gtk {

struct Tray::Impl {
  TrayActions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;

  // The items carry pointers to the members of `actions`, not copies, so `actions` must stay where
  // it is while a menu can still be clicked. The local table may go when the call ends.
  GtkWidget* make_menu() {
    GtkWidget* m = gtk_menu_new();
    struct Item {
      const char* key;
      std::function<void()>* action;
    };
    Item items[] = {{"core.tray.open", &actions.open},
                    {"core.tray.settings", &actions.settings},
                    {nullptr, nullptr},
                    {"core.tray.quit", &actions.quit}};
    for (const Item& it : items) {
      GtkWidget* mi;
      if (!it.key) {
        mi = gtk_separator_menu_item_new();
      } else {
        // Without a text callback the key itself becomes the label.
        const std::string label = actions.text ? actions.text(it.key) : std::string(it.key);
        mi = gtk_menu_item_new_with_label(label.c_str());
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                           auto* fn = static_cast<std::function<void()>*>(data);
                           // Tested on the click, so an empty callback makes the item do nothing.
                           if (*fn) (*fn)();
                         }),
                         it.action);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(m), mi);
      gtk_widget_show(mi);
    }
    return m;
  }

  // The icon as a file, since the tray host loads it by name from a folder: in the folder of the
  // single instance (the runtime folder when it is private, else one of our own in the temporary
  // folder), under folders of our own, never through a link. Empty when it cannot be written
  // there (the log says why).
  static std::string icon_folder() {
    auto png = asset_get("/icon.png");
    if (!png) return {};
    const std::string id(kAppIdentifier);
    const unsigned uid = ::getuid();
    auto base = instance_folder(g_getenv("XDG_RUNTIME_DIR"), id, uid, g_get_tmp_dir());
    auto fail = [](const std::string& why) {
      write_log_line("LOI", "khong ghi bieu tuong khay: " + why);
      return std::string();
    };
    if (!base.ok()) return fail(base.error());
    // Each folder is opened from the one before it; the first failure ends the chain with an empty
    // result, for which build() takes a stock icon name.
    auto root = open_own_folder(base.value(), uid, Privacy::private_, false);
    if (!root.ok()) return fail(root.error());
    auto app = open_own_subfolder(root.value(), id, uid, Privacy::unwritable);
    if (!app.ok()) return fail(app.error());
    auto icons = open_own_subfolder(app.value(), "icons", uid, Privacy::unwritable);
    if (!icons.ok()) return fail(icons.error());
    // build() puts the same file name together again, so the two must stay alike.
    if (auto written = write_own_file(icons.value(), id + ".png", *png, 0644); !written.ok())
      return fail(written.error());
    return icons.value().path();
  }
};

Tray::Tray(TrayActions actions) : impl_(std::make_unique<Impl>()) { impl_->actions = std::move(actions); }

Tray::~Tray() = default;

std::string Tray::build() {
  const std::string id(kAppIdentifier);
  const std::string folder = Impl::icon_folder();
  // The icon by its file's path (the library then needs no theme folder).
  const std::string icon = folder.empty() ? std::string("application-x-executable") : folder + "/" + id + ".png";
  impl_->indicator = app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl_->indicator) return "khong tao duoc bieu tuong khay";
  app_indicator_set_title(impl_->indicator, "Vorn Macro");
  impl_->menu = impl_->make_menu();
  if (!impl_->menu) return "khong tao duoc menu khay";
  // A new menu has a floating reference; sinking it gives Impl one of its own, which
  // rebuild_menu() later drops.
  g_object_ref_sink(impl_->menu);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
  // A new indicator starts out passive, so it is switched on last, with icon and menu in place.
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void Tray::rebuild_menu() {
  if (!impl_->indicator) return;
  GtkWidget* fresh = impl_->make_menu();
  if (!fresh) return;
  g_object_ref_sink(fresh);
  // The indicator gets the new menu before the old one loses our reference, so it never points to
  // a freed menu.
  app_indicator_set_menu(impl_->indicator, GTK_MENU(fresh));
  if (impl_->menu) g_object_unref(impl_->menu);
  impl_->menu = fresh;
}

std::vector<std::string> Tray::menu_texts() const {
  std::vector<std::string> texts;
  if (!impl_->menu) return texts;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      texts.emplace_back();
    } else {
      const char* t = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      texts.emplace_back(t ? t : "");
    }
  }
  // The widgets still belong to the menu, so only the list's links are freed.
  g_list_free(children);
  return texts;
}

}  // namespace vorn::gtk
