#include "platform/web_page.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <thread>

#include "platform/text_codepage.h"

extern char** environ;

namespace plat {

int web_page_open(const char* url, size_t length) {
    constexpr int STARTED = 33, NOT_STARTED = 2;
    if (!url || length == 0 || url[0] == '-') return NOT_STARTED;
    for (size_t i = 0; i < length; i++)
        if (static_cast<unsigned char>(url[i]) < 0x20 || url[i] == 0x7f) return NOT_STARTED;
    std::string text = cp1252_to_utf8(std::string_view(url, length));
    char program[] = "xdg-open";
    char* argv[] = {program, text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return NOT_STARTED;
    // The opener hands the page to the browser and ends; nobody waits for it but this.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return STARTED;
}

}  // namespace plat
