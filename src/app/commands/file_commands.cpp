// macro_export and macro_import.
#include "app/commands/edit.h"
#include "app/commands/handlers.h"
#include "app/engine/state.h"
#include "app/model/macro_file.h"
#include "app/store/db.h"

namespace vorn {

namespace {

// true when written, false when no file was chosen.
Result<nlohmann::json> export_macro(Shell* shell, std::int64_t id, const std::optional<std::string>& path) {
  // The macro is loaded before a file is chosen, so one that fails to load ends the export without
  // opening a dialog.
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  const auto& macro = loaded.value();
  const std::string suggested = export_file_name(macro.body.name);

  // `path` counts only on a simulated desktop; with another shell the dialog decides and `path` is
  // ignored. With no shell the target stays empty, which ends like a cancelled dialog.
  std::optional<std::string> target;
  if (shell && shell->simulated_desktop()) {
    target = path;
  } else if (shell) {
    FileDialogDesc desc;
    add_macro_file_filter(desc);
    target = shell->pick_save_file(desc.title, desc.filter_name, desc.extension, suggested);
  }
  if (!target) return nlohmann::json(false);

  const std::string text = write_macro_file_json(macro.body);
  // The target is replaced by a rename once the new text is fully written, so a failed write
  // leaves an earlier document as it was.
  if (auto written = write_file_replacing(*target, text); !written.ok()) return std::move(written).take_error();
  return nlohmann::json(true);
}

// The new id, or null when no file was chosen.
Result<nlohmann::json> import_macro(Shell* shell, const std::optional<std::string>& path) {
  std::optional<std::string> source;
  if (shell && shell->simulated_desktop()) {
    source = path;
  } else if (shell) {
    FileDialogDesc desc;
    add_macro_file_filter(desc);
    source = shell->pick_open_file(desc.title, desc.filter_name, desc.extension);
  }
  if (!source) return nlohmann::json(nullptr);

  auto text = read_import_file(*source);
  if (!text.ok()) return std::move(text).take_error();
  // The parser's own message, which names the bad member, is dropped here: the caller gets just
  // kErrBadFile.
  auto doc = read_macro_file_json(text.value());
  if (!doc.ok()) return err(std::string(kErrBadFile));
  auto accepted = accept_import_document(std::move(doc.value()));
  if (!accepted.ok()) return std::move(accepted).take_error();
  // Reached only after reading, parsing and acceptance have all succeeded, so a refused document
  // inserts nothing.
  auto id = insert_macro(accepted.value(), false);
  if (!id.ok()) return std::move(id).take_error();
  return nlohmann::json(id.value());
}

}  // namespace

// Shared by both dialogs, so that import filters for the same extension that export offers. The
// title is left as the caller has it.
void add_macro_file_filter(FileDialogDesc& desc) {
  desc.filter_name = "Vorn Macro";
  desc.extension = "vornmacro";
}

void handle_macro_export(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  VORN_ARG(path, optional_text, call, "path");
  reply_json(call.responder, export_macro(call.shell, id, path));
}

void handle_macro_import(CommandCall& call) {
  VORN_ARG(path, optional_text, call, "path");
  reply_json(call.responder, import_macro(call.shell, path));
}

}  // namespace vorn
