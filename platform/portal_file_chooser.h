// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session
// bus), through GIO's D-Bus client.
#pragma once
#include <optional>

#include "platform/file_dialog_request.h"

namespace plat {

// Runs the request through the portal and waits for its answer (no paths when the
// person cancelled). Nullopt when the session bus has no portal with a file chooser,
// or it does not answer in time: the caller then uses another chooser.
std::optional<FileDialogAnswer> portal_file_dialog(const FileDialogRequest& request);

}  // namespace plat
