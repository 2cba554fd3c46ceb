/*
 * Turns an argument vector or a command-line tail into one script run and an exit status.
 * process_entry_argv rebuilds the words as one line, process_main strips the leading options into
 * process_state and picks the named path or the built-in "resource:", and script_run_file creates
 * the context, mounts an archive if needed, loads and runs. process_state has to be cleared before
 * the options are read into it, and the registrations have to come before the object table is
 * made. The final teardown runs whether or not a script did.
 */
#include "engine/startup.h"

#include <cstdio>
#include <cstring>

#include "engine/array.h"
#include "engine/code_decoder.h"
#include "engine/clock.h"
#include "engine/control_words.h"
#include "engine/files/qz_archive.h"
#include "engine/files/resource_device.h"
#include "engine/variables.h"
#include "engine/heap.h"
#include "engine/math_keywords.h"
#include "engine/object_table.h"
#include "engine/instance.h"
#include "engine/interpreter.h"
#include "engine/script_loader.h"
#include "engine/subsystems.h"
#include "platform/clock.h"
#include "platform/display_info.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "engine/yield.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the screen-saver options off the front of the line, in place.
char* read_options(char* line) {
    while (is_blank(*line)) line++;
    while (*line == '/') {
        char letter = line[1];
        // A second letter means a path, not an option: "/p 12" goes on, while "/path/show.lmc"
        // stops here and stays whole.
        if (!is_letter(letter) || is_letter(line[2])) break;
        letter = static_cast<char>(letter | 0x20);
        if (letter == 'a')
            process_state.password = 1;
        else if (letter == 'c')
            process_state.settings = 1;
        else if (letter == 'p')
            process_state.small = 1;
        else if (letter != 's')
            break;
        char* p = line + 2;
        while (*p && !is_digit(*p)) p++;
        // The number is the parent window: "/p:1234 show.lmc" stores 1234 and leaves "show.lmc".
        if (is_digit(*p)) {
            int64_t v = 0;
            while (is_digit(*p)) {
                v = v * 10 + (*p - '0');
                // Clamping at each digit keeps v * 10 well inside 64 bits however long the number
                // is, and makes the cast to int32_t below exact.
                if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
                p++;
            }
            process_state.parent_window = static_cast<int32_t>(v);
            process_state.parent_given = 1;
            while (is_blank(*p)) p++;
        }
        line = p;
    }
    return line;
}

// A Windows-style command-line tail from the argument vector: words with blanks
// are quoted, and so is the path when script arguments follow it, so that the
// arguments are not taken as part of the path.
void build_tail(int argc, char** argv, char* out, size_t room) {
    size_t used = 0;
    auto put = [&](char c) {
        // One byte is held back for the terminator, so a tail that is too long is cut, not
        // overrun.
        if (used + 1 < room) out[used++] = c;
    };
    // The first word that is neither an option nor a plain number counts as the path. For /p 1234
    // show.lmc x, first_word is 3 and another word follows, so the tail becomes /p 1234 "show.lmc"
    // x.
    int first_word = -1;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool option = a[0] == '/';
        bool digits = a[0] != 0;
        for (const char* p = a; *p; p++) digits = digits && is_digit(*p);
        if (!option && !digits) {
            first_word = i;
            break;
        }
    }
    for (int i = 1; i < argc; i++) {
        if (i > 1) put(' ');
        const char* a = argv[i];
        bool quote = std::strchr(a, ' ') || std::strchr(a, '\t') || (i == first_word && i + 1 < argc);
        if (quote) put('"');
        for (const char* p = a; *p; p++) put(*p);
        if (quote) put('"');
    }
    out[used] = 0;
}

// What the program runs, said after a start that found nothing to run.
constexpr const char* USAGE =
    "usage: lumora [FILE.lmc | ARCHIVE.qz] [arguments]  (screen saver: /s, /p [window], /c [window], /a [window])\n";

void report_load_failure(const char* path, bool nothing_named, script_load_result why) {
    if (nothing_named && why == SCRIPT_CANNOT_OPEN) {
        std::fputs("lumora: no presentation is bound into this program and no file was named\n", stderr);
        std::fputs(USAGE, stderr);
        return;
    }
    const char* reason = why == SCRIPT_NOT_COMPILED     ? "not a compiled script"
                         : why == SCRIPT_MALFORMED      ? "malformed"
                         : why == SCRIPT_TOO_MANY_NAMES ? "too many names (at most 8,388,607)"
                                                    : "cannot open";
    const char* name = path[0] ? path : "resource:";
    char shown[4 * 4096];
    error_text_escape(name, std::strlen(name), shown, sizeof shown);
    std::fprintf(stderr, "lumora: %s: %s\n", shown, reason);
    if (why == SCRIPT_CANNOT_OPEN) std::fputs(USAGE, stderr);
}

// Where the presentation lives, taken before the script can change the current folder.
void note_presentation_folder(const char* path) {
    char program[4096];
    // The built-in presentation lives in the program file, so that file's folder is used. If its
    // path can't be read or fills the buffer, the folder stays empty, as process_main cleared it.
    if (std::strcmp(path, "resource:") == 0) {
        int32_t n = plat::program_file_path(program, sizeof program);
        if (n <= 0 || n >= static_cast<int32_t>(sizeof program)) return;
        path = program;
    }
    std::string folder = plat::path_folder_absolute(path);
    if (folder.size() < sizeof process_state.presentation_folder)
        std::memcpy(process_state.presentation_folder, folder.c_str(), folder.size() + 1);
}

}  // namespace

int process_entry_argv(int argc, char** argv) {
    plat::process_ignore_broken_pipes();
    process_arguments = {argc, argv};
    char tail[32768];
    build_tail(argc, argv, tail, sizeof tail);
    return process_main(0, 0, tail, 10, argc, argv);
}

int process_main(intptr_t instance, intptr_t prev_instance, const char* command_line, int32_t show, int argc,
                 char** argv) {
    (void)argc;
    (void)argv;
    std::memset(&process_state, 0, sizeof process_state);
    plat::OsVersion v = plat::os_version();
    process_state.os_version = {v.major, v.minor, v.build, v.platform};

    char line_buf[32768];
    std::strncpy(line_buf, command_line ? command_line : "", sizeof line_buf - 1);
    line_buf[sizeof line_buf - 1] = 0;
    char* line = read_options(line_buf);
    // A quoted path ends at the closing quote and the script's arguments behind it fall away;
    // without quotes the rest of the line, blanks included, is the path.
    if (*line == '"') {
        line++;
        if (char* close = std::strchr(line, '"')) *close = 0;
    }

    clock_init();
    random_seed(static_cast<uint32_t>(plat::perf_counter()));
    subsystems_register();
    obj_table_init();
    control_names_init();

    int status = 0;
    bool run = true;
    process_state.bound = 0;
    // A small-window start needs a parent: without one nothing runs, and the exit status stays 0.
    if (process_state.small) {
        if (!process_state.parent_given)
            run = false;
        else
            process_state.bound = 1;
    }
    if (run) {
        int64_t size = resource_own_size(10, "qz")  /* RCDATA */;
        // When the resource exists, its size overrides the value set above: 1902 clears bound,
        // another size sets it. A negative size leaves bound alone.
        if (size >= 0) process_state.bound = size != 1902;
        const char* path = (process_state.bound || *line == 0) ? "resource:" : line;
        note_presentation_folder(path);
        script_load_result why = SCRIPT_LOADED;
        script_context* ctx = script_run_file(0, path, instance, prev_instance, show, false, &why);
        if (why != SCRIPT_LOADED) {
            report_load_failure(path, !process_state.bound && *line == 0, why);
            status = 2;
        } else if (ctx && ctx->stop_code != 0 && ctx->stop_code != STOP_QUIET) {
            status = 1;
        }
        qz_unmount_all();
        script_context_release(&ctx);
        // Messages other threads posted while the context went are served, and those
        // threads are given a moment to post the rest. The window threads have ended
        // with the context, so when the pump finds nothing there is nobody to wait for.
        if (window_pump_messages() != 0) {
            plat::sleep_ms(1);
            window_pump_or_sleep();
        }
    }
    obj_table_free_all();
    lock_delete_all();
    heap_destroy();
    return status;
}


// Returns the context even when mounting or loading failed, so the caller can read stop_code and
// has to release it; null means that no context could be made.
script_context* script_run_file(int32_t ctor_arg, const char* path, intptr_t instance, intptr_t prev_instance,
                                int32_t show, bool report, script_load_result* why) {
    script_context* ctx = script_context_new(ctor_arg, instance, prev_instance, show);
    if (!ctx) return nullptr;
    g_context = ctx;
    const char* name = path;
    // A path without a script extension, "resource:" among them, is mounted as an archive, and the
    // start-up script is loaded from there.
    if (!(script_has_extension(path, "lmc") || script_has_extension(path, "lms") ||
          script_has_extension(path, "qzs"))) {
        if (!qz_mount(ctx, path)) {
            if (why) *why = SCRIPT_CANNOT_OPEN;
            return ctx;
        }
        name = "qz:startup";
    }
    // The stop code is tested before and after loading, so a context stopped by either step does
    // not reach vm_run.
    if (ctx->stop_code == 0 && script_load(ctx, ctx, name, report, why) && ctx->stop_code == 0) vm_run(ctx);
    return ctx;
}
