/*
 * Shows GTK 3 file choosers and message boxes without blocking, and opens addresses in their
 * default program. Each dialog that answers through a callback puts that callback in a heap
 * record, passes the raw pointer as the "response" signal's user data, and the handler takes it
 * back into a unique_ptr, so the record is freed when the user answers. A file chooser gets its
 * action, title and buttons from chooser_kind, its filters from add_filters, and its start folder
 * and name from the options. Opening an address tries GIO's default handler first, then a detached
 * xdg-open.
 */
#include "platform/linux/gui/native_dialogs.h"

#include "platform/fs.h"
#include "platform/linux/glib_util.h"
#include "platform/process.h"

#include <filesystem>
#include <memory>

namespace tarn::platform {

namespace {

// What a dialog needs until it is answered; freed by the response handler.
struct PendingFileDialog {
  // Holds the chooser's reference, which keeps the native dialog alive while it is shown; it is
  // dropped with the record in the response handler.
  GObjectPtr<GtkFileChooserNative> dialog;
  std::function<void(std::optional<std::string>)> done;
};

struct PendingQuestion {
  std::function<void(bool)> done;
};

void add_filters(GtkFileChooser *chooser, const std::vector<FileFilter> &filters) {
  for (const FileFilter &filter : filters) {
    GtkFileFilter *gtk_filter = gtk_file_filter_new(); // floating; the chooser takes it
    std::string label = filter.name;
    std::string patterns;
    for (const std::string &extension : filter.extensions) {
      std::string pattern = "*." + extension;
      // GTK's patterns match case-sensitively: add the other spellings the user may have.
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      // For "*.png" this also adds "*.PNG"; a mixed spelling such as "*.Png" is still not matched.
      GCharPtr upper(g_ascii_strup(pattern.c_str(), -1));
      // Skips a second, identical pattern when the extension has no lower-case letters, as in
      // "*.123".
      if (pattern != upper.get()) {
        gtk_file_filter_add_pattern(gtk_filter, upper.get());
      }
      // Only the spelling given is listed: a filter "Images" with png and jpg is labelled "Images
      // (*.png, *.jpg)".
      patterns += (patterns.empty() ? "" : ", ") + pattern;
    }
    if (!patterns.empty()) {
      label += " (" + patterns + ")";
    }
    gtk_file_filter_set_name(gtk_filter, label.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// The chooser's action, its default title and its accept button, by what it chooses.
struct ChooserKind {
  GtkFileChooserAction action;
  const char *title;
  const char *accept;
};

// Open is also the result for any value not handled above, because its case breaks out to the
// final return.
ChooserKind chooser_kind(FileDialogKind kind) {
  switch (kind) {
  case FileDialogKind::Save:
    return {GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "保存(_S)"};
  case FileDialogKind::Folder:
    return {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择文件夹", "选择(_S)"};
  case FileDialogKind::Open:
    break;
  }
  return {GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "打开(_O)"};
}

} // namespace

void show_file_dialog(GtkWindow *parent, const FileDialogOptions &options,
                      std::function<void(std::optional<std::string>)> done) {
  auto pending = std::make_unique<PendingFileDialog>();
  const ChooserKind kind = chooser_kind(options.kind);
  // An empty title in the options takes the kind's default title.
  pending->dialog.reset(
      gtk_file_chooser_native_new(options.title.empty() ? kind.title : options.title.c_str(),
                                  parent, kind.action, kind.accept, "取消(_C)"));
  pending->done = std::move(done);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(pending->dialog.get());
  // Folder choosers get no filters, and the default path becomes the start folder only when it
  // names an existing folder.
  if (options.kind == FileDialogKind::Folder) {
    if (!options.default_path.empty() && is_folder(options.default_path)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    }
  } else {
    add_filters(chooser, options.filters);
  }
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (options.kind == FileDialogKind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A save splits default_path: "/tmp/out.zip" starts in "/tmp" if that folder exists and
    // proposes "out.zip"; a bare "out.zip" has no parent, so only the name is set.
    std::filesystem::path default_path(options.default_path);
    if (default_path.has_parent_path() && is_folder(default_path.parent_path())) {
      gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
    }
    if (!default_path.filename().empty()) {
      gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog.get()), TRUE);
  // G_CALLBACK needs a plain function, so the captureless lambda is turned into a function pointer
  // with unary plus; the record arrives as data.
  g_signal_connect(pending->dialog.get(), "response",
                   G_CALLBACK(+[](GtkNativeDialog *dialog, gint response, gpointer data) {
                     // Taking ownership here frees the record, and drops its dialog reference,
                     // after done returns.
                     std::unique_ptr<PendingFileDialog> owned(
                         static_cast<PendingFileDialog *>(data));
                     std::optional<std::string> chosen;
                     // Cancelling, closing the dialog or any other response leaves chosen empty.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                       if (file) {
                         chosen = file.get();
                       }
                     }
                     owned->done(std::move(chosen));
                   }),
                   pending.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog.get()));
  (void)pending.release(); // owned by the response handler from here on
}

void show_message_box(GtkWindow *parent, const std::string &title, const std::string &text) {
  GtkWidget *box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // The box destroys itself on any response and has no callback, so nothing else needs freeing.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void show_yes_no_box(GtkWindow *parent, const std::string &title, const std::string &text,
                     std::function<void(bool)> done) {
  GtkWidget *box =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  auto pending = std::make_unique<PendingQuestion>(PendingQuestion{std::move(done)});
  g_signal_connect(box, "response",
                   G_CALLBACK(+[](GtkDialog *dialog, gint response, gpointer data) {
                     std::unique_ptr<PendingQuestion> owned(static_cast<PendingQuestion *>(data));
                     // The box is destroyed before done runs; any response but Yes, closing
                     // included, gives false.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     owned->done(response == GTK_RESPONSE_YES);
                   }),
                   pending.release());
  gtk_widget_show(box);
}

std::string open_in_default_browser(const std::string &url) {
  GErrorSlot error;
  // Success answers "" at once; on failure GIO's error stays in the slot for the message below.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    return "";
  }
  // Without a desktop's own setting, xdg-open knows the user's choices.
  std::error_code ec;
  start_detached({"xdg-open", url}, ec);
  // If xdg-open cannot be started either, the text is GIO's error, not xdg-open's; once it starts,
  // "" is answered even if it fails later.
  return ec ? error.message() : "";
}

} // namespace tarn::platform
