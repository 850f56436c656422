// The native dialogs behind the "dialog" plugin, as an interface so tests run
// without a desktop. The GTK implementation runs them modally on the main thread.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plugins::dialog {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots: "mp4", "mov"
};

struct OpenRequest {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> default_path;  // a folder to start in, or a file name in it
  bool multiple = false;
  bool directory = false;
};

struct SaveRequest {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> default_path;  // a suggested file (name, or path)
};

enum class MessageKind { Info, Warning, Error };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
// The button the user chose; closing the dialog counts as Cancel, else No, else Ok.
enum class Choice { Ok, Cancel, Yes, No };

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  Buttons buttons = Buttons::Ok;
  // Texts of the buttons instead of the standard ones.
  std::optional<std::string> ok_label, cancel_label, yes_label, no_label;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `parent` is the GtkWindow* to sit on, or null. Empty when cancelled.
  virtual std::vector<std::filesystem::path> open(const OpenRequest& request, void* parent) = 0;
  virtual std::optional<std::filesystem::path> save(const SaveRequest& request, void* parent) = 0;
  virtual Choice message(const MessageRequest& request, void* parent) = 0;
};

std::shared_ptr<Dialogs> gtk_dialogs();

}  // namespace plugins::dialog
