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
#include "engine/script_loader.h"
#include "platform/clock.h"
#include "platform/display_info.h"
#include "present/trigger_queue.h"
#include "present/window_yield.h"

command_line_words process_arguments = {0, nullptr};

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the screen-saver options off the front of the line, in place.
char* read_options(char* line) {
    while (is_blank(*line)) line++;
    while (*line == '/') {
        char letter = line[1];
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
        if (is_digit(*p)) {
            int64_t v = 0;
            while (is_digit(*p)) {
                v = v * 10 + (*p - '0');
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
        if (used + 1 < room) out[used++] = c;
    };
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

void report_load_failure(const char* path, script_load_result why) {
    const char* reason = why == SCRIPT_NOT_COMPILED ? "not a compiled script"
                         : why == SCRIPT_MALFORMED  ? "malformed"
                                                    : "cannot open";
    std::fprintf(stderr, "lumora: %s: %s\n", path[0] ? path : "resource:", reason);
}

void set_int(script_context* ctx, int id, int32_t v) { cell_store(&ctx->sysvars[id], cell_from_int32(v)); }

}  // namespace

int process_entry_argv(int argc, char** argv) {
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
    if (*line == '"') {
        line++;
        if (char* close = std::strchr(line, '"')) *close = 0;
    }

    clock_init();
    random_seed(static_cast<uint32_t>(plat::perf_counter()));
    obj_table_init();
    control_names_init();

    int status = 0;
    bool run = true;
    process_state.bound = 0;
    if (process_state.small) {
        if (!process_state.parent_given)
            run = false;
        else
            process_state.bound = 1;
    }
    if (run) {
        int64_t size = resource_own_size(10, "qz")  /* RCDATA */;
        if (size >= 0) process_state.bound = size != 1902;
        const char* path = (process_state.bound || *line == 0) ? "resource:" : line;
        script_load_result why = SCRIPT_LOADED;
        script_context* ctx = script_run_file(0, path, instance, prev_instance, show, false, &why);
        if (why != SCRIPT_LOADED) {
            report_load_failure(path, why);
            status = 2;
        } else if (ctx && ctx->stop_code != 0 && ctx->stop_code != STOP_QUIET) {
            status = 1;
        }
        qz_unmount_all();
        script_context_release(&ctx);
        window_pump_or_sleep();
        plat::sleep_ms(1);
        window_pump_or_sleep();
    }
    obj_table_free_all();
    lock_delete_all();
    heap_destroy();
    return status;
}

void system_defaults_init(script_context* ctx) {
    cell_store(&ctx->sysvars[SV_x_window_title], cell_ref(string_intern_literal("Lumora")));
    cell_store(&ctx->sysvars[SV_winclassname], cell_ref(string_intern_literal("LUMORA")));
    set_int(ctx, SV_x_window_style, 0x02CF0000);
    set_int(ctx, SV_win32fileaccess, 1);
    set_int(ctx, SV_mouse, plat::mouse_present() ? 0 : 1);
    plat::DesktopMetrics m = plat::desktop_metrics();
    int32_t w = m.width, h = m.height;
    if (process_state.small) {
        w = 640;
        h = 480;
    }
    set_int(ctx, SV_desktopsizex, w);
    set_int(ctx, SV_desktopsizexreal, w);
    set_int(ctx, SV_desktopsizey, h);
    set_int(ctx, SV_desktopsizeyreal, h);
    int32_t bits = m.planes ? m.bits_per_pixel * m.planes : 0;
    if (m.planes) set_int(ctx, SV_desktopbits, bits);
    plat::OsVersion v = plat::os_version();
    int32_t version = static_cast<int32_t>(v.major * 100 + v.minor);
    set_int(ctx, SV_winversion, version);
    if (version >= 395) set_int(ctx, SV_win95, version);
    if (v.platform == 2) {
        set_int(ctx, SV_winnt, version);
        if (bits > 24) set_int(ctx, SV_desktopbits, 24);
    }
    set_int(ctx, SV_desktopbitsreal, sysvar_int_value(ctx, SV_desktopbits, 0));
    set_int(ctx, SV_winbuild, static_cast<int32_t>(v.build & 0xFFFF));
    if (v.platform == 2) {
        set_int(ctx, SV_win95, 0);
        set_int(ctx, SV_win31, 0);
        if (v.major >= 5) set_int(ctx, SV_win2000, version);
    }
    if (sysvar_int_value(ctx, SV_win95, 0) != 0 && v.build >= 1602) set_int(ctx, SV_win98, version);

    // The command-line words, program path first, in the main level's scope.
    for (int i = 0; i < process_arguments.count; i++) {
        const char* word = process_arguments.words[i];
        uint32_t s = string_intern(word, static_cast<int32_t>(std::strlen(word)), OBJ_STRING);
        value_cell* scope = scope_cell_make(ctx, ctx->scope_level);
        if (scope) array_set(scope, cell_from_int32(i), cell_ref(s));
        cell_release(cell_ref(s));
    }
}

void script_reset(script_context* ctx, bool full) {
    if (!ctx || !ctx->ever_loaded) return;
    ctx->pc = 0;
    ctx->line = 0;
    while (ctx->scope_level > 1) scope_leave(ctx);
    if (full) array_remove(ctx, &ctx->frames, cell_from_int32(0));
    when_queue_reset(ctx);
    while (ctx->stack_top < ctx->stack_base) vm_pop(ctx);
    ctx->marker_depth = 0;
    if (full && !cell_is_nil(ctx->when_list)) {
        uint32_t list = ctx->when_list.hi;
        ctx->when_list = NIL_CELL;
        obj_destroy(list);
    }
    if (ctx->names) {
        for (int32_t i = 0; i < ctx->name_count; i++) obj_unpin(ctx->names[i]);
        heap_free_and_clear(&ctx->names);
    }
    uint32_t prog = ctx->program;
    ctx->program = NIL_HANDLE;
    ctx->code = nullptr;
    ctx->code_count = 0;
    vm_code_changed(ctx);
    ctx->name_count = 0;
    ctx->name_lengths = ctx->name_bytes = nullptr;
    cell_release(cell_ref(prog));
}

void script_release_display(script_context* ctx) {
    // The windows come with the presentation subsystem; the images are released here.
    for (uint32_t* h : {&ctx->composite_image, &ctx->screen_image, &ctx->draw_image}) {
        uint32_t old = *h;
        *h = NIL_HANDLE;
        cell_release(cell_ref(old));
    }
}
