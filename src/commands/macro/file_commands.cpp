// macro_export and macro_import.
#include "commands/macro/edit.h"
#include "commands/macro/handlers.h"
#include "engine/platform.h"
#include "engine/state.h"
#include "store/model/macro_file.h"
#include "store/db.h"

namespace vorn {

namespace {

// Who answers the file questions on the installed platform; the shell's dialogs when none.
std::shared_ptr<FileChoice> file_choice() {
  auto files = current_platform()->files;
  return files ? files : std::make_shared<FileChoice>();
}

// true when written, false when no file was chosen.
Result<nlohmann::json> export_macro(Shell* shell, std::int64_t id, const std::optional<std::string>& path) {
  // Loaded before the question, so a failed load is reported without asking for a file. The
  // document written later is this record, even if the macro changes while the question is open.
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  const auto& macro = loaded.value();
  const std::string suggested = export_file_name(macro.body.name);

  std::optional<std::string> target;
  // Without a shell nobody can be asked, so `target` stays empty and the answer is false, even
  // when `path` was given.
  if (shell) target = file_choice()->file_to_write(*shell, macro_file_question(), suggested, path);
  if (!target) return nlohmann::json(false);

  const std::string text = write_macro_file_json(macro.body);
  if (auto written = write_file_replacing(*target, text); !written.ok()) return std::move(written).take_error();
  return nlohmann::json(true);
}

// The new id, or null when no file was chosen.
Result<nlohmann::json> import_macro(Shell* shell, const std::optional<std::string>& path) {
  std::optional<std::string> source;
  if (shell) source = file_choice()->file_to_read(*shell, macro_file_question(), path);
  if (!source) return nlohmann::json(nullptr);

  auto text = read_import_file(*source);
  if (!text.ok()) return std::move(text).take_error();
  auto doc = read_macro_file_json(text.value());
  // Every parse failure becomes one code, whereas errors from reading the file and from the
  // acceptance checks pass through with their own codes, such as "too_big".
  if (!doc.ok()) return err(std::string(kErrBadFile));
  // Must come before the insert: it holds the limits and also puts the cleaned name and the
  // default colour or icon into the document that gets stored.
  auto accepted = accept_import_document(std::move(doc.value()));
  if (!accepted.ok()) return std::move(accepted).take_error();
  // The second argument is the reviewed flag, as the copy in dup shows, so an imported macro
  // starts as not reviewed.
  auto id = insert_macro(accepted.value(), false);
  if (!id.ok()) return std::move(id).take_error();
  return nlohmann::json(id.value());
}

}  // namespace

FileQuestion macro_file_question() {
  FileQuestion question;
  question.filter_name = "Vorn Macro";
  question.extension = "vornmacro";
  return question;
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
