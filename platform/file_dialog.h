// The open and save file dialogs.
#pragma once
#include <optional>

#include "platform/file_dialog_request.h"

namespace plat {

// Stands in for GetOpenFileName / GetSaveFileName: runs the desktop's file chooser
// (the desktop portal's when the session bus has one, else zenity, started with an
// argument vector) and waits for it. Without a display, or when no chooser can be
// started, the answer is "cancelled" unless a test injected one.
FileDialogAnswer file_dialog_run(const FileDialogRequest& request);

// The answer the next dialog gives without a display (for tests); nullopt clears it.
void file_dialog_inject(std::optional<FileDialogAnswer> answer);

}  // namespace plat
