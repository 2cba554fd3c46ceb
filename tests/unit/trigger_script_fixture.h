// Scripts that define triggers or hotspots, post events into the intake and move the
// clock through test keywords, and mark what ran; every script runs with the decoded
// form and without it, and both must mark the same.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/clock.h"
#include "engine/control_words.h"
#include "engine/interpreter.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/script_loader.h"
#include "present/input_intake.h"
#include "tests/unit/file_test_support.h"
#include "tests/unit/window_input_fixture.h"
#include "tools/lmasm/lmasm.h"

inline std::string g_log;

inline int64_t int_arg(script_context* ctx, int32_t n, int32_t i) {
    return i < n ? cell_to_int(ctx, ctx->stack_top[i]) : 0;
}

// Appends a text to the log, a blank before it.
inline void log_mark(const std::string& text) {
    if (!g_log.empty()) g_log += ' ';
    g_log += text;
}
// t_mark value: appends the value's text to the log.
inline void t_mark(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char text[64];
    cell_format(ctx, text, n > 0 ? ctx->stack_top[0] : NIL_CELL, sizeof text);
    log_mark(text);
    arg_drop(ctx, n);
}
// t_post type, x, y, value [, times]: posts an input event as a window does, the
// repetitions one pixel further right each.
inline void t_post(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t times = n > 4 ? int_arg(ctx, n, 4) : 1;
    for (int64_t i = 0; i < times; i++)
        input_post_event(ctx, static_cast<int32_t>(int_arg(ctx, n, 0)), static_cast<int32_t>(int_arg(ctx, n, 1) + i),
                         static_cast<int32_t>(int_arg(ctx, n, 2)), static_cast<int32_t>(int_arg(ctx, n, 3)));
    arg_drop(ctx, n);
}
// t_clock ms: moves the clock on.
inline void t_clock(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    clock_set_base_time(clock_get_base_time() + clock_from_ms(static_cast<uint64_t>(int_arg(ctx, n, 0))));
    arg_drop(ctx, n);
}

class WhenScript : public WindowInputFixture {
protected:
    // Test keywords a fixture adds to the three every script has.
    virtual void more_keywords() {}
    void SetUp() override {
        WindowInputFixture::SetUp();
        prepare();
    }
    void prepare() {
        control_names_init();
        static const keyword_entry tests[] = {{"t_mark", t_mark}, {"t_post", t_post}, {"t_clock", t_clock}};
        keyword_register_table(tests, 3);
        more_keywords();
    }
    void fresh_context() {
        script_context_release(&ctx);
        obj_table_free_all();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
        input_reset_last_move();
        window_open_main(ctx);
        prepare();
    }
    // Runs the script both ways; the log, which must be the same both ways.
    std::string run(const std::string& text) {
        std::string logs[2];
        for (int decoded = 0; decoded < 2; decoded++) {
            fresh_context();
            g_log.clear();
            lmasm::assembly a = lmasm::assemble(text, "t.lms");
            EXPECT_TRUE(a.ok) << a.error;
            std::string path = dir / "t.lmc";
            filetest::write_file(path, std::string(a.bytes.begin(), a.bytes.end()));
            if (!decoded) setenv("LUMORA_DECODE", "0", 1);
            script_load_result why;
            EXPECT_TRUE(script_load(ctx, ctx, path.c_str(), false, &why));
            vm_run(ctx);
            unsetenv("LUMORA_DECODE");
            logs[decoded] = g_log;
            if (ctx->stop_code.load() > 0 || ctx->stop_code.load() < 0) logs[decoded] += " stop";
        }
        EXPECT_EQ(logs[0], logs[1]) << text;
        return logs[1];
    }
    filetest::TempDir dir;
};

