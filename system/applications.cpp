/*
 * Starts programs, opens documents, looks up the program for a document and ends the session on
 * behalf of scripts. The keywords take their arguments off the frame with arg_unframe, copy what
 * they need into C++ strings through system_arg_text, and only then drop the cells. Program names
 * and words are converted from Windows-1252 and Windows paths before they reach the platform
 * layer. Waiting keywords pass the context's stop code along as a test, and the show styles are
 * kept in sysvars cells.
 */
#include "system/applications.h"

#include <cstring>

#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/yield.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text_codepage.h"
#include "present/window.h"

std::string system_arg_text(script_context* ctx, value_cell* c) {
    // The converted string replaces the argument in its own cell, which then owns it; the bytes
    // read below stay valid until that cell is dropped.
    cell_store(c, cell_to_string(ctx, *c));
    int32_t len = 0;
    const uint8_t* b = obj_bytes(*c, &len);
    if (!b || len <= 0) return {};
    std::string s(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
    // Without a NUL, find gives npos and the whole text is kept; the five bytes a, b, NUL, c, d
    // give "ab".
    return s.substr(0, s.find('\0'));
}

namespace {

bool stopping(script_context* ctx) { return ctx->stop_code.load(std::memory_order_relaxed) != 0; }

// A program named with a folder is named the Windows way; a bare name is looked up
// on PATH. The words are Windows-1252 texts.
std::vector<std::string> native_argv(const std::string& program, const std::vector<std::string>& words) {
    std::vector<std::string> argv;
    // A colon counts as well, so "c:tool" is converted as a path while "tool" is left for the PATH
    // lookup.
    bool has_folder = program.find_first_of("\\/:") != std::string::npos;
    argv.push_back(has_folder ? plat::path_from_windows(program.c_str()) : plat::cp1252_to_utf8(program));
    for (const std::string& w : words) argv.push_back(plat::cp1252_to_utf8(w));
    return argv;
}

// Reads the stack, so it must be called before arg_drop. A missing argument is treated as the
// number 0.
int32_t show_style(script_context* ctx, int32_t n, int32_t index) {
    if (n <= index) return window_show_style_code(ctx, cell_from_int32(0));
    return window_show_style_code(ctx, ctx->stack_top[index]);
}

}  // namespace

void kw_appexec(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n <= 0) return;
    std::string line;
    for (int32_t i = 0; i < n; i++) {
        if (i) line += ' ';
        // The arguments are joined with spaces and split again below, so argument borders do not
        // survive: "tool" and "a b" become the line "tool a b".
        line += system_arg_text(ctx, &ctx->stack_top[i]);
    }
    arg_drop(ctx, n);
    std::vector<std::string> words = plat::command_line_split(line);
    if (words.empty()) return;
    std::string program = words[0];
    words.erase(words.begin());
    // The show style cannot be handed to another program's windows here.
    uint32_t error = 0;
    int64_t pid = plat::process_start(native_argv(program, words), &error);
    // A pid of 0 means nothing was started, so there is nothing to wait for. No result is pushed
    // either way.
    if (pid) plat::process_wait(pid, [ctx] { return stopping(ctx); }, nullptr);
}

void kw_appexecshowstyle(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // The style is worked out before arg_drop because it reads the stack cell; without an argument
    // the code is 5.
    int32_t code = n >= 1 ? window_show_style_code(ctx, ctx->stack_top[0]) : 5;
    cell_store(&ctx->sysvars[SV_x_appexec_showstyle], cell_from_int32(code));
    arg_drop(ctx, n);
}

void kw_appfindlauncher(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    std::string found;
    if (n >= 1) {
        std::string document = system_arg_text(ctx, &ctx->stack_top[0]);
        std::string path;
        // The folder argument is used only for a relative name. "a.txt" with "c:\docs" becomes
        // "c:\docs\a.txt", while a name with a leading slash or a colon ignores the folder.
        if (n >= 2 && !document.empty() && document[0] != '\\' && document[0] != '/' &&
            document.find(':') == std::string::npos) {
            std::string dir = system_arg_text(ctx, &ctx->stack_top[1]);
            if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
            path = plat::path_from_windows((dir + document).c_str());
        } else {
            path = plat::path_from_windows(document.c_str());
        }
        found = plat::utf8_to_cp1252(plat::shell_find_launcher(path));
        // An overlong result is given up entirely, since a cut path would name something else.
        if (found.size() > 2047) found.clear();
    }
    arg_drop(ctx, n);
    vm_push(ctx, text_cell(ctx, found.data(), static_cast<int64_t>(found.size())));
}

void kw_appshell(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    static const char* const words[] = {nullptr, "explore", "open", "openwait", "print", "style"};
    static option_table table{0, words, 0};
    // The tests below depend on the positions in words: 1 explore, 2 open, 3 openwait, 4 print, 5
    // style. Slot 0 stands for no match.
    int32_t verb = n >= 1 ? arg_option_index(&table, 6, ctx->stack_top[0]) : 0;
    if (verb == 5) {
        cell_store(&ctx->sysvars[SV_x_appshell], cell_from_int32(show_style(ctx, n, 1)));
        arg_drop(ctx, n);
        return;
    }
    if (verb < 1 || verb > 4) {
        arg_drop(ctx, n);
        return;
    }
    std::string file = n >= 2 ? system_arg_text(ctx, &ctx->stack_top[1]) : std::string();
    std::string params = n >= 3 ? system_arg_text(ctx, &ctx->stack_top[2]) : std::string();
    arg_drop(ctx, n);
    bool address = file.find("://") != std::string::npos || file.compare(0, 7, "mailto:") == 0;
    // Addresses are only re-encoded; path conversion is meant for file names and would treat their
    // slashes and colon as parts of a path.
    std::string path = address ? plat::cp1252_to_utf8(file) : plat::path_from_windows(file.c_str());
    uint32_t error = 0;
    int64_t pid = 0;
    if (verb == 4) {
        // No desktop-wide print action exists for documents.
        error = plat::process_is_program(path) || file.empty() ? 2 : 1155;
    } else if (!address && plat::process_is_program(path)) {
        // A program runs with the parameters as its command line.
        // (a placeholder program word makes every parameter an ordinary word).
        std::vector<std::string> words = plat::command_line_split("x " + params);
        std::vector<std::string> argv{path};
        // Starts at 1 to pass over the placeholder: parameters "a b" are split as "x a b" and add
        // "a" and "b".
        for (size_t i = 1; i < words.size(); i++) argv.push_back(plat::cp1252_to_utf8(words[i]));
        pid = plat::process_start(argv, &error);
    } else if (verb == 3) {
        // Waiting needs a process, so openwait starts the opener itself and gets its pid;
        // shell_open_document reports only an error code.
        pid = plat::shell_start_opener(path, &error);
    } else {
        error = plat::shell_open_document(path);
    }
    // A nonzero error becomes the result itself, so scripts tell failure from success by the
    // number.
    if (error) {
        vm_push_int(ctx, error);
        return;
    }
    if (verb != 3) {
        vm_push_int(ctx, 32);
        return;
    }
    if (pid) plat::process_wait(pid, [ctx] { return stopping(ctx); }, nullptr);
    vm_push_int(ctx, pid);
}

void kw_sysshutdown(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (process_state.small) {
        arg_drop(ctx, n);
        return;
    }
    static const char* const words[] = {nullptr, "force", "logoff", "poweroff", "reboot", "shutdown"};
    static option_table table{0, words, 0};
    // Runs parallel to words, so both must be changed together. The bits combine: "reboot" with
    // "force" gives 2 | 4 = 6, while "logoff" adds no bit.
    static const uint32_t codes[] = {0, 4, 0, 8, 2, 1};
    uint32_t flags = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t k = arg_option_index(&table, 6, ctx->stack_top[i]);
        if (k >= 1 && k <= 5) flags |= codes[k];
    }
    arg_drop(ctx, n);
    value_cell win95 = ctx->sysvars[SV_win95];
    // The force bit is dropped when win95 holds a nonzero integer, turning 6 into 2. The type is
    // tested first, so a cell of another kind changes nothing.
    if (cell_is_integer(win95) && cell_to_int(ctx, win95) != 0) flags &= ~4u;
    plat::shell_exit_session(flags);
}
