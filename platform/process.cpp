/*
 * Starts child programs with posix_spawnp and waits for them by process id, next to splitting
 * Windows command lines and finding programs on PATH. The id from process_start goes to
 * process_wait, which reaps the child with waitpid or, when its stop callback cuts the wait short,
 * records the id in g_left. Each later process_start first sweeps that set under g_left_mutex, so
 * an abandoned child that has ended is a zombie only until the next start.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

extern char** environ;

namespace plat {

void process_ignore_broken_pipes() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

// _Exit runs no atexit handlers or static destructors, so whatever must be cleaned up has to be
// done before the call.
void process_exit(int status) { std::_Exit(status); }

std::vector<std::string> command_line_split(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0, n = line.size();
    auto blank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };
    while (i < n && blank(i)) i++;
    if (i >= n) return words;
    // The program name: no escapes.
    std::string first;
    if (line[i] == '"') {
        i++;
        while (i < n && line[i] != '"') first += line[i++];
        if (i < n) i++;
    }
    while (i < n && !blank(i)) first += line[i++];
    words.push_back(first);
    while (true) {
        while (i < n && blank(i)) i++;
        if (i >= n) break;
        // This point is reached only at a non-blank, so a bare "" still gives an empty word
        // instead of none.
        std::string word;
        bool quoted = false;
        while (i < n && (quoted || !blank(i))) {
            if (line[i] == '\\') {
                size_t count = 0;
                while (i < n && line[i] == '\\') count++, i++;
                // Three backslashes and a quote give one backslash and a literal quote; four give
                // two backslashes and leave i on the quote, which the next round takes as a
                // grouping quote.
                if (i < n && line[i] == '"') {
                    word.append(count / 2, '\\');
                    if (count % 2) {
                        word += '"';
                        i++;
                    }
                } else {
                    word.append(count, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                // The doubled quote is consumed whole and quoted stays set, so blanks after it
                // still belong to the word.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                i++;
                continue;
            }
            word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

namespace {

uint32_t windows_error(int e) {
    switch (e) {
        case ENOENT: case ENOTDIR: return 2;
        case EACCES: case EPERM: return 5;
        case ENOMEM: case EAGAIN: return 8;
        case ENOEXEC: return 193;
        default: return 31;
    }
}

// Children whose wait was cut short; they are collected when they end.
std::mutex g_left_mutex;
std::set<pid_t> g_left;

void collect_left() {
    std::lock_guard<std::mutex> lock(g_left_mutex);
    for (auto it = g_left.begin(); it != g_left.end();) {
        pid_t r = waitpid(*it, nullptr, WNOHANG);
        // waitpid gives 0 for a child still running, which stays in the set; ECHILD means there is
        // nothing left to collect, so that id goes too.
        it = (r == *it || (r < 0 && errno == ECHILD)) ? g_left.erase(it) : std::next(it);
    }
}

}  // namespace

int64_t process_start(const std::vector<std::string>& argv, uint32_t* error) {
    collect_left();
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = 2;
        return 0;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive exec, so without these two settings the child
    // would inherit the ignored SIGPIPE and whatever this thread blocks.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc is translated and not errno.
    if (rc != 0) {
        if (error) *error = windows_error(rc);
        return 0;
    }
    return pid;
}

bool process_wait(int64_t pid, const std::function<bool()>& stop, int* exit_code) {
    pid_t p = static_cast<pid_t>(pid);
    // A descriptor that becomes readable when the child ends, so the wait sleeps
    // between looks at the stop flag instead of spinning.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
    bool ended = false;
    int status = 0;
    while (true) {
        // The child is looked at before stop is asked, so one that has already ended is reported
        // as ended even if stop would answer true.
        pid_t r = waitpid(p, &status, WNOHANG);
        if (r == p || (r < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        if (stop && stop()) break;
        // The 20 ms limit bounds how long a stop request goes unnoticed; without a descriptor the
        // loop looks every 10 ms.
        if (fd >= 0) {
            pollfd pf{fd, POLLIN, 0};
            poll(&pf, 1, 20);
        } else {
            usleep(10000);
        }
    }
    if (fd >= 0) close(fd);
    if (!ended) {
        std::lock_guard<std::mutex> lock(g_left_mutex);
        g_left.insert(p);
        return false;
    }
    // A child killed by a signal gets the shell's convention: SIGKILL (9) gives 137.
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool process_is_program(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string process_find_program(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return process_is_program(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (process_is_program(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}
}  // namespace plat
