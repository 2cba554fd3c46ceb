/*
 * Answers an open or save request from one of three sources, tried in order: an answer injected
 * beforehand, the desktop portal, and a zenity child process. A headless run stops after the first
 * and gets an empty path list. For zenity the request becomes an argument vector, the child's
 * standard output is read to its end, and each non-empty line becomes one path. The injected
 * answer is the only state kept between calls, and a mutex guards it.
 */
#include "platform/file_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/display.h"
#include "platform/portal_file_chooser.h"

extern char** environ;

namespace plat {

namespace {

std::mutex g_inject_mutex;
std::optional<FileDialogAnswer> g_injected;

// Runs the chooser with its standard output on a pipe; the text it printed, or
// nullopt when it could not start or ended without a choice.
std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
    int fds[2];
    // Both ends are close-on-exec, so a child that another thread starts meanwhile does not
    // inherit them across its exec. The dup2 onto descriptor 1 gives the chooser a copy without
    // that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the reading starts: while it is open, read
    // never reports the end of the output and the loop would not finish.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got > 0) out.append(buf, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR) continue;
        else break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// An absolute name wins over the folder, and an empty name gives the folder plus a slash.
// "/home/a" and "b.txt" give "/home/a/b.txt"; two empty texts give "/", which the caller leaves
// out.
std::string joined(const std::string& dir, const std::string& name) {
    if (name.empty() || name[0] == '/' || dir.empty()) return name.empty() ? dir + "/" : name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

void file_dialog_inject(std::optional<FileDialogAnswer> answer) {
    std::lock_guard<std::mutex> lock(g_inject_mutex);
    g_injected = std::move(answer);
}

FileDialogAnswer file_dialog_run(const FileDialogRequest& request) {
    {
        std::lock_guard<std::mutex> lock(g_inject_mutex);
        // An injected answer serves one dialog. It is looked for before the headless test, so it
        // also replaces the chooser on a real display.
        if (g_injected) {
            FileDialogAnswer a = *g_injected;
            g_injected.reset();
            return a;
        }
    }
    FileDialogAnswer none;
    if (display_headless()) return none;
    if (std::optional<FileDialogAnswer> portal = portal_file_dialog(request)) return *portal;
    std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + request.title};
    if (request.save) argv.push_back("--save");
    if (request.save && request.overwrite_prompt) argv.push_back("--confirm-overwrite");
    if (request.multiple && !request.save) {
        argv.push_back("--multiple");
        argv.push_back("--separator=\n");
    }
    std::string start = joined(request.initial_dir, request.initial_name);
    if (!start.empty() && start != "/") argv.push_back("--filename=" + start);
    // The chosen filter comes first, as the chooser opens on its first one.
    size_t count = request.filters.size();
    size_t chosen = file_dialog_first_filter(request);
    for (size_t k = 0; k < count; k++) {
        // The order rotates rather than swaps: with three filters and chosen = 1 they are passed
        // as 1, 2, 0.
        const auto& f = request.filters[(chosen + k) % count];
        std::string patterns;
        for (const std::string& p : file_dialog_patterns(f.second)) patterns += (patterns.empty() ? "" : " ") + p;
        if (patterns.empty()) continue;
        argv.push_back("--file-filter=" + (f.first.empty() ? f.second : f.first) + " | " + patterns);
    }
    std::optional<std::string> out = run_capture(argv);
    if (!out) return none;
    std::string text = *out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string path = text.substr(at, end - at);
        if (!path.empty()) none.paths.push_back(path);
        at = end + 1;
    }
    file_dialog_add_extension(request, &none);
    none.filter_index = static_cast<int>(chosen) + 1;
    return none;
}

}  // namespace plat
