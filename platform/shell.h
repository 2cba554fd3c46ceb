// Handing documents to the desktop: the program that opens a document, opening it,
// and the session's log-off and shutdown.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// Stands in for FindExecutable: the full path of the program that opens the document
// (a native path); a document that is itself a program gives its own path. Empty
// when the document does not exist or no program is known for it.
std::string shell_find_launcher(const std::string& document);

// Stands in for ShellExecuteEx with a document: opens the document (a native path, or
// a web or mail address) with the desktop's default program. Returns 0, or the
// Windows error code (2: no such file, 1155: no program for it).
uint32_t shell_open_document(const std::string& document);

// The same through `xdg-open` as a process of our own, so that it can be waited for:
// its process id, or 0 with *error set.
int64_t shell_start_opener(const std::string& document, uint32_t* error);

// Stands in for ExitWindowsEx: logs off (0), shuts down (1, 8) or reboots (2) through
// the session manager. Only when LUMORA_ALLOW_SHUTDOWN=1 is set; false otherwise.
bool shell_exit_session(uint32_t flags);

}  // namespace plat
