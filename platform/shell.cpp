/*
 * Opens documents and addresses with the desktop's default program, finds that program's path, and
 * ends the session through systemd's command-line tools. GIO is loaded on first use and does the
 * lookups and launches; when it cannot be loaded, opening falls back to an xdg-open process, while
 * finding a program gives an empty result. Functions that report errors use Windows codes: 2 for a
 * missing document, 1155 for no program or a failed launch.
 */
#include "platform/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gio_library.h"
#include "platform/library_symbols.h"
#include "platform/process.h"

namespace plat {

namespace {

struct GioShellApi {
    const GioLibrary* base;  // the libraries and the calls every user needs
    decltype(&::g_content_type_guess) content_type_guess;
    decltype(&::g_app_info_get_default_for_type) get_default_for_type;
    decltype(&::g_app_info_get_executable) get_executable;
    decltype(&::g_app_info_launch_default_for_uri) launch_default_for_uri;
    decltype(&::g_file_new_for_path) file_new_for_path;
    decltype(&::g_file_get_uri) file_get_uri;
    decltype(&::g_find_program_in_path) find_program_in_path;
};

// Filled once inside call_once and only read afterwards; a failed load is kept and not tried
// again.
GioShellApi api;
bool loaded = false;

bool load_all() {
    api.base = gio_library();
    if (!api.base) return false;
    void* gio = api.base->gio;
    void* glib = api.base->glib;
    bool ok = true;
    ok = library_take(gio, "g_content_type_guess", &api.content_type_guess) && ok;
    ok = library_take(gio, "g_app_info_get_default_for_type", &api.get_default_for_type) && ok;
    ok = library_take(gio, "g_app_info_get_executable", &api.get_executable) && ok;
    ok = library_take(gio, "g_app_info_launch_default_for_uri", &api.launch_default_for_uri) && ok;
    ok = library_take(gio, "g_file_new_for_path", &api.file_new_for_path) && ok;
    ok = library_take(gio, "g_file_get_uri", &api.file_get_uri) && ok;
    ok = library_take(glib, "g_find_program_in_path", &api.find_program_in_path) && ok;
    return ok;
}

const GioShellApi* gio() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

bool is_address(const std::string& text) {
    for (const char* scheme : {"http://", "https://", "ftp://", "mailto:", "file://"})
        if (text.compare(0, std::strlen(scheme), scheme) == 0) return true;
    return false;
}

// stat follows symbolic links, so a dangling link counts as missing; a directory counts as
// existing.
bool exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string shell_find_launcher(const std::string& document) {
    if (document.empty() || !exists(document)) return {};
    if (process_is_program(document)) return document;
    const GioShellApi* g = gio();
    if (!g) return {};
    std::string found;
    // Only the name is given, no file contents, so the type is guessed from the name alone.
    gchar* type = g->content_type_guess(document.c_str(), nullptr, 0, nullptr);
    if (!type) return {};
    GAppInfo* app = g->get_default_for_type(type, FALSE);
    g->base->free(type);
    if (!app) return {};
    // The string belongs to app, so app may be released only after the search below. The path
    // found is a new string and is freed here.
    if (const char* exe = g->get_executable(app)) {
        if (gchar* full = g->find_program_in_path(exe)) {
            found = full;
            g->base->free(full);
        }
    }
    g->base->object_unref(app);
    return found;
}

uint32_t shell_open_document(const std::string& document) {
    if (document.empty()) return 2;
    if (!is_address(document) && !exists(document)) return 2;
    const GioShellApi* g = gio();
    if (!g) {
        uint32_t error = 0;
        int64_t pid = shell_start_opener(document, &error);
        if (!pid) return error;
        int code = 0;
        // Waits for xdg-open to end, as only its exit code tells whether the document was opened.
        process_wait(pid, nullptr, &code);
        return code == 0 ? 0 : 1155;
    }
    std::string uri;
    if (is_address(document)) {
        uri = document;
    } else {
        GFile* f = g->file_new_for_path(document.c_str());
        gchar* u = g->file_get_uri(f);
        if (u) uri = u;
        g->base->free(u);
        g->base->object_unref(f);
    }
    GError* error = nullptr;
    gboolean ok = g->launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g->base->error_free(error);
    return ok ? 0 : 1155;
}

int64_t shell_start_opener(const std::string& document, uint32_t* error) {
    if (document.empty() || (!is_address(document) && !exists(document))) {
        if (error) *error = 2;
        return 0;
    }
    // One argument, never read as an option.
    std::string arg = (!document.empty() && document[0] == '-') ? "./" + document : document;
    int64_t pid = process_start({"xdg-open", arg}, error);
    // The document was checked above, so a 2 from process_start is about xdg-open itself and
    // becomes "no program".
    if (!pid && error && *error == 2) *error = 1155;
    return pid;
}

bool shell_exit_session(uint32_t flags) {
    const char* allow = std::getenv("LUMORA_ALLOW_SHUTDOWN");
    if (!allow || std::strcmp(allow, "1") != 0) return false;
    std::vector<std::string> argv;
    // Reboot is tested first, so flags 3 reboots rather than powers off. Flags 0 or 4 match
    // neither test and log off.
    if (flags & 2) {
        argv = {"systemctl", "reboot"};
    } else if (flags & (1 | 8)) {
        argv = {"systemctl", "poweroff"};
    } else {
        // With a session id only that session ends; without one, loginctl ends all sessions of
        // this user.
        const char* session = std::getenv("XDG_SESSION_ID");
        if (session && *session)
            argv = {"loginctl", "terminate-session", session};
        else
            argv = {"loginctl", "terminate-user", std::to_string(getuid())};
    }
    // The force bit (close programs without asking) is what the session manager does
    // anyway; it adds nothing here.
    uint32_t error = 0;
    int64_t pid = process_start(argv, &error);
    if (!pid) return false;
    int code = 0;
    // True needs both a finished wait and exit code 0, so a command that was refused gives false.
    return process_wait(pid, nullptr, &code) && code == 0;
}

}  // namespace plat
