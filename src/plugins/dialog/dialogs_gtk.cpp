/*
 * Turns each request into a GTK dialog, runs it until the user answers, and maps the result to
 * paths or a Choice. The two file dialogs share the helpers that set the filters and the starting
 * place, which must happen before the dialog runs. The run calls block in a nested main loop, so
 * other main-thread events are still handled meanwhile. No state is kept between calls.
 */
#include <gtk/gtk.h>

#include <memory>

#include "plugins/dialog/dialogs.hpp"
#include "shell/glib_ptr.hpp"

namespace plugins::dialog {
namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes the floating reference
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // "mp4" gives "*.mp4" and, below, "*.MP4"; a bare "*" also matches names without a dot.
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      // Upper-case names too ("CLIP.MP4" from cameras).
      if (ext != "*") {
        std::string upper = pattern;
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        // An extension without letters, such as "001", is the same in upper case and needs no
        // second pattern.
        if (upper != pattern) gtk_file_filter_add_pattern(filter, upper.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Saving to "/tmp/clip.mp4" starts in /tmp with "clip.mp4" filled in. A bare "clip.mp4" sets just
// the name when saving and changes nothing when opening.
void start_at(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& path, bool saving) {
  if (!path || path->empty()) return;
  std::error_code ec;
  // The error_code overload does not throw: a path that is missing or can't be examined counts as
  // not a folder and is split into parent and name.
  if (std::filesystem::is_directory(*path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  if (path->has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path->parent_path().c_str());
  if (saving && path->has_filename()) gtk_file_chooser_set_current_name(chooser, path->filename().c_str());
}

class GtkDialogs : public Dialogs {
 public:
  std::vector<std::filesystem::path> open(const OpenRequest& r, void* parent) override {
    auto action = r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // A native chooser is a plain GObject, not a widget, so it is released by its reference and
    // not by gtk_widget_destroy. Null labels give the standard buttons.
    shell::GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
        r.title ? r.title->c_str() : nullptr, static_cast<GtkWindow*>(parent), action, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_select_multiple(chooser, r.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, r.filters);
    start_at(chooser, r.default_path, false);
    std::vector<std::filesystem::path> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return out;
    shell::GStringListPtr names(gtk_file_chooser_get_filenames(chooser));
    for (GSList* n = names.get(); n; n = n->next) out.emplace_back(static_cast<const char*>(n->data));
    return out;
  }

  std::optional<std::filesystem::path> save(const SaveRequest& r, void* parent) override {
    shell::GObjectPtr<GtkFileChooserNative> dialog(
        gtk_file_chooser_native_new(r.title ? r.title->c_str() : nullptr, static_cast<GtkWindow*>(parent),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, r.filters);
    start_at(chooser, r.default_path, true);
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    shell::GCharPtr name(gtk_file_chooser_get_filename(chooser));
    if (!name) return std::nullopt;
    return std::filesystem::path(name.get());
  }

  Choice message(const MessageRequest& r, void* parent) override {
    // The kind decides first; an Info request that offers a choice gets the question type, so Info
    // with YesNo shows as a question and Info with Ok as information.
    GtkMessageType type = r.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : r.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                          : r.buttons == Buttons::Ok       ? GTK_MESSAGE_INFO
                                                           : GTK_MESSAGE_QUESTION;
    // The message is passed as an argument to "%s", so a percent sign in it is shown as text
    // instead of being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(static_cast<GtkWindow*>(parent), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", r.message.c_str());
    if (r.title) gtk_window_set_title(GTK_WINDOW(dialog), r.title->c_str());
    // These ids are positive because GTK's own responses are negative: closing the window returns
    // GTK_RESPONSE_DELETE_EVENT, which matches no case below and reaches the default branch.
    enum { kOk = 1, kCancel, kYes, kNo };
    auto add = [&](const std::optional<std::string>& label, const char* standard, int id) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), label ? label->c_str() : standard, id);
    };
    bool has_cancel = r.buttons == Buttons::OkCancel || r.buttons == Buttons::YesNoCancel;
    bool has_no = r.buttons == Buttons::YesNo || r.buttons == Buttons::YesNoCancel;
    if (has_cancel) add(r.cancel_label, "_Cancel", kCancel);
    if (has_no) add(r.no_label, "_No", kNo);
    if (r.buttons == Buttons::Ok || r.buttons == Buttons::OkCancel) {
      add(r.ok_label, "_OK", kOk);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOk);
    } else {
      add(r.yes_label, "_Yes", kYes);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), kYes);
    }
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    switch (response) {
      case kOk:
        return Choice::Ok;
      case kYes:
        return Choice::Yes;
      case kNo:
        return Choice::No;
      case kCancel:
        return Choice::Cancel;
      default:
        return has_cancel ? Choice::Cancel : has_no ? Choice::No : Choice::Ok;
    }
  }
};

}  // namespace

std::shared_ptr<Dialogs> gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace plugins::dialog
