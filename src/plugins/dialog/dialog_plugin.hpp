// The "dialog" plugin: native open, save and message dialogs for the page, and
// the page script that routes window.alert and window.confirm through them.
// Every file or folder the user picks is admitted to the file scope for the
// rest of the run (the catch-all file scope entry admits only picked paths).
//
// Arguments and answers (the page wrapper is web/src/lib/host/dialog.ts):
//   open {title?, filters?: [{name, extensions: ["mp4", ...]}], defaultPath?,
//         multiple?, directory?}          -> null when cancelled; a path; with
//                                            `multiple` a list of paths
//   save {title?, filters?, defaultPath?} -> null when cancelled, or the path
//   message {message, title?, kind?: "info" | "warning" | "error",
//            buttons?: "Ok" | "OkCancel" | "YesNo" | "YesNoCancel",
//            okLabel?, cancelLabel?, yesLabel?, noLabel?}
//                                         -> "Ok" | "Cancel" | "Yes" | "No"
#pragma once
#include <memory>

#include "plugins/dialog/dialogs.hpp"
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "dialog". Without `dialogs`, the GTK ones.
shell::Plugin dialog_plugin(std::shared_ptr<dialog::Dialogs> dialogs = nullptr);

}  // namespace plugins
