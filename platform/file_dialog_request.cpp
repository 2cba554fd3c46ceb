/*
 * Turns the filter text, filter index and default extension of a dialog request into the form a
 * file chooser needs, keeping no state between calls.
 */
#include "platform/file_dialog_request.h"

#include <algorithm>

namespace plat {

std::vector<std::string> file_dialog_patterns(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = std::min(text.find(';', at), text.size());
        std::string p = text.substr(at, end - at);
        // For a piece of spaces only, this erase empties p; the next search then gives npos, whose
        // + 1 wraps to 0, and the empty piece is skipped.
        p.erase(0, p.find_first_not_of(' '));
        p.erase(p.find_last_not_of(' ') + 1);
        if (!p.empty()) out.push_back(p == "*.*" ? "*" : p);
        at = end + 1;
    }
    return out;
}

size_t file_dialog_first_filter(const FileDialogRequest& request) {
    size_t count = request.filters.size();
    return request.filter_index >= 1 && static_cast<size_t>(request.filter_index) <= count
               ? static_cast<size_t>(request.filter_index) - 1 : 0;
}

void file_dialog_add_extension(const FileDialogRequest& request, FileDialogAnswer* answer) {
    if (!request.save || answer->paths.size() != 1 || request.default_ext.empty()) return;
    std::string& p = answer->paths[0];
    size_t slash = p.rfind('/');
    // The dot is searched from the last slash on, so "/a.b/c" gets the extension and "/a.b/c.txt"
    // does not.
    if (p.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) p += "." + request.default_ext;
}

}  // namespace plat
