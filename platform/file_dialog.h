// The open and save file dialogs.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct FileDialogRequest {
    bool save = false;
    std::string title;  // UTF-8, as are all texts here
    // Description and patterns ("*.txt;*.doc") of each filter, in order.
    std::vector<std::pair<std::string, std::string>> filters;
    int filter_index = 0;       // 1-based; 0 for the first
    std::string initial_name;   // native path or bare name; may be empty
    std::string initial_dir;    // native folder; may be empty
    std::string default_ext;    // added to a saved name that has none
    bool multiple = false;      // several files may be chosen
    bool overwrite_prompt = false;
};

struct FileDialogAnswer {
    std::vector<std::string> paths;  // native full paths; empty when cancelled
    int filter_index = 1;            // the filter the answer was chosen with
};

// Stands in for GetOpenFileName / GetSaveFileName: runs the desktop's file chooser
// (zenity, started with an argument vector) and waits for it. Without a display, or
// when no chooser can be started, the answer is "cancelled" unless a test injected
// one.
FileDialogAnswer file_dialog_run(const FileDialogRequest& request);

// The answer the next dialog gives without a display (for tests); nullopt clears it.
void file_dialog_inject(std::optional<FileDialogAnswer> answer);

}  // namespace plat
