// What a file dialog is asked and what it answers, shared by the file choosers.
#pragma once
#include <cstddef>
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

// The glob patterns of a filter's pattern text ("*.txt;*.doc"), with "*.*" as "*"
// (every file, also one without an extension);
std::vector<std::string> file_dialog_patterns(const std::string& text);
// the 0-based filter the request opens on;
size_t file_dialog_first_filter(const FileDialogRequest& request);
// the request's default extension added to a saved name that has none.
void file_dialog_add_extension(const FileDialogRequest& request, FileDialogAnswer* answer);

}  // namespace plat
