// Opening a web page with the desktop's handler for its URL.
#pragma once
#include <cstddef>

namespace plat {

// Stands in for starting the program associated with HTML files on a URL: runs
// `xdg-open` with the URL (Windows-1252 bytes) as its one argument, never through a
// shell, and does not wait for it. 33 when it started; 2 when it could not, or for a
// URL that is empty, holds a zero or control byte, or begins with '-' (which the
// opener would take as an option).
int web_page_open(const char* url, size_t length);

}  // namespace plat
