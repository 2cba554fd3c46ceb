// The debugger on real scripts in memory: the logged lines of the Debug window while
// a script is stepped, the keys and buttons that step, resume, close and stop it, the
// Variables list, and the windows' titles, places and pictures.
#include "engine/debugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <regex>
#include <string>

#include "engine/control_words.h"
#include "engine/interpreter.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/script_loader.h"
#include "engine/array.h"
#include "engine/variables.h"
#include "present/debug_windows.h"
#include "present/drawn_dialog.h"
#include "tests/unit/engine_fixture.h"
#include "tests/unit/file_test_support.h"
#include "tools/lmasm/lmasm.h"

namespace {

std::string g_marks;

// t_mark value: appends the value's text to the marks.
void t_mark(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char text[64];
    cell_format(ctx, text, n > 0 ? ctx->stack_top[0] : NIL_CELL, sizeof text);
    if (!g_marks.empty()) g_marks += ' ';
    g_marks += text;
    arg_drop(ctx, n);
}

// t_scopes: the Variables list as it is now, one line each.
void t_scopes(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    std::vector<std::string> lines;
    debug_list_scopes(ctx, &lines);
    for (auto& l : lines) g_marks += l + "\n";
}

// t_loop: a global "loop" holding an array that holds itself.
void t_loop(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    value_cell* v = variable_global(ctx, cell_ref(string_intern("loop", 4, OBJ_STRING)));
    cell_store(v, array_new());
    value_cell self = *v;
    cell_addref(self);
    array_set(v, cell_from_int32(1), self);
}

class DebuggerTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        log_path = dir / "debug.log";
        setenv("LUMORA_DEBUG_LOG", log_path.c_str(), 1);
        control_names_init();
        static const keyword_entry tests[] = {{"t_mark", t_mark}, {"t_scopes", t_scopes}, {"t_loop", t_loop}};
        keyword_register_table(tests, 3);
        g_marks.clear();
    }
    void TearDown() override {
        drawn_dialog_inject_keys("");
        EngineFixture::TearDown();
        unsetenv("LUMORA_DEBUG_LOG");
    }
    // Runs a script with the dialogs' injected key words; the log when the run ends.
    std::string run(const std::string& text, const char* keys = "") {
        lmasm::assembly a = lmasm::assemble(text, "t.lms");
        EXPECT_TRUE(a.ok) << a.error;
        std::string path = dir / "t.lmc";
        filetest::write_file(path, std::string(a.bytes.begin(), a.bytes.end()));
        script_load_result why;
        EXPECT_TRUE(script_load(ctx, ctx, path.c_str(), false, &why));
        drawn_dialog_inject_keys(keys);
        vm_run(ctx);
        if (ctx->debugger && ctx->debugger->log) std::fflush(ctx->debugger->log);
        std::string log = filetest::read_file(log_path);
        // The object count depends on how many names the program has.
        return std::regex_replace(log, std::regex("Item Dictionary Size +[0-9]+"), "Item Dictionary Size N");
    }
    std::string hex(int32_t i) {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", ctx->code[i]);
        return b;
    }
    static int blocks(const std::string& log, const std::string& title) {
        int n = 0;
        for (size_t at = 0; (at = log.find(title + "\n", at)) != std::string::npos; at++)
            if (at == 0 || log[at - 1] == '\n') n++;
        return n;
    }
    filetest::TempDir dir;
    std::string log_path;
};

const std::string DASH = "----------------      ----------------------------------------\n";

TEST_F(DebuggerTest, SteppedScriptLogsStackAndListing) {
    std::string log = run("var_debug -1\nx = 5\ns = \"abc\"\n");
    // One refresh before every instruction from the one after var_debug to the end.
    EXPECT_EQ(blocks(log, "Lumora Debug"), 9);
    // Fewer than 11 words from the program counter on: the listing shows the last 14.
    std::string first = "Lumora Debug\n"
                        "Line Number   1\n"
                        "Program Counter   5\n"
                        "Data Stack Depth   0\n"
                        "Item Dictionary Size N\n"
                        "Data Stack\n"
                        "Listing\n" +
                        hex(0) + "      t.lms \n" +
                        "4C800001      1 _LINE _TAIL \n"
                        "45000000      _TAIL \n"
                        "FFFFFFFF      -1 \n" +
                        hex(4) + "      var_debug _CALL _POP \n" + DASH + hex(5) + "      t.lms \n" + DASH +
                        "4C800002      2 _LINE _TAIL \n"
                        "00000005      5 \n" +
                        hex(8) + "      x SET _CALL \n" + hex(9) + "      t.lms \n" +
                        "4C800003      3 _LINE _TAIL \n" + hex(11) + "      abc \n" + hex(12) +
                        "      s SET _CALL \n"
                        "40000000      \n\n";
    EXPECT_EQ(log.substr(0, first.size()), first);
    // Before "x SET": the frame marker and the value, the deepest first.
    std::string at_set = "Program Counter   8\n"
                         "Data Stack Depth   2\n"
                         "Item Dictionary Size N\n"
                         "Data Stack\n"
                         " 1  80FFFFFF00000000 : _TAIL\n"
                         " 0  0000000000000005 : 5\n";
    EXPECT_NE(log.find(at_set), std::string::npos) << log;
}

TEST_F(DebuggerTest, HtmlLinksRefreshTheWindowBeforeTheirHotspotsAreMade) {
    // Each refresh between instructions shows another place; inside the text keyword
    // each of the two links adds one more refresh (a step in step mode) at the place
    // of the text call.
    std::string log = run("var_debug -1\nvar_texthtml 1\n"
                          "text \"<a href=\\\"x\\\">one</a> <a href=\\\"y\\\">two</a>\"\n");
    std::map<std::string, int> seen;
    std::regex place("Line Number +[0-9]+\nProgram Counter +[0-9]+\nData Stack Depth +[0-9]+\n");
    for (std::sregex_iterator m(log.begin(), log.end(), place), end; m != end; ++m) seen[m->str()]++;
    int most = 0;
    for (auto& [where, n] : seen) most = std::max(most, n);
    EXPECT_EQ(most, 3) << log;
}

TEST_F(DebuggerTest, ListingStartsTwoWordsBeforeTheCounterAndStopsAtTheEnd) {
    std::string log = run("var_debug -1\nx = 1\nx = 2\nx = 3\nx = 4\n");
    // The first refresh (pc 5, 24 words): words 3 to 16.
    size_t listing = log.find("Listing\n") + 8;
    std::string expect = "FFFFFFFF      -1 \n" + hex(4) + "      var_debug _CALL _POP \n" + DASH;
    EXPECT_EQ(log.substr(listing, expect.size()), expect);
    // The last refresh shows the end word last.
    EXPECT_NE(log.rfind("40000000      \n" + DASH + "\n"), std::string::npos);
}

TEST_F(DebuggerTest, KeysStepResumeCloseAndStop) {
    const char* script = "var_debug MODE\nx = 1\nx = 2\nt_mark var_debug()\nt_mark var_variables()\n";
    struct {
        const char* mode;
        const char* keys;
        const char* marks;  // what the script marked; "" when it was stopped
        int32_t stop;
    } cases[] = {
        {"-1", "", "-1 0", 0},                      // nobody answers: each step as "Step"
        {"-1", "return return", "-1 0", 0},         // Return presses Step
        {"-1", "return click:1012", "1 0", 0},      // Resume runs freely with the window open
        {"1", "click:1000", "-1 0", 0},             // Step while running: step mode
        {"-1", "click:8", "0 0", 0},                // the Close button
        {"-1", "close", "0 0", 0},                  // the window manager's close
        {"-1", "click:9 return", "-1 1", 0},        // Variables opens the other window
        {"-1", "return escape", "", STOP_QUIET},    // Esc stops the script
        {"-1", "char:\x1b", "", STOP_QUIET},        // so does var_sysesc's character
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.keys);
        script_context_release(&ctx);
        obj_table_free_all();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
        control_names_init();
        static const keyword_entry tests[] = {{"t_mark", t_mark}};
        keyword_register_table(tests, 1);
        g_marks.clear();
        std::string text = std::regex_replace(script, std::regex("MODE"), c.mode);
        std::string log = run(text, c.keys);
        EXPECT_EQ(g_marks, c.marks);
        EXPECT_EQ(ctx->stop_code.load(), c.stop);
        EXPECT_FALSE(drawn_dialog_keys_pending());
        if (std::string(c.keys) == "click:9 return") {
            EXPECT_GT(blocks(log, "Variables"), 0);
        }
        if (c.stop) {
            EXPECT_LE(blocks(log, "Lumora Debug"), 2);
        }
    }
}

TEST_F(DebuggerTest, VariablesListScopesInnermostFirst) {
    run("g = 1\n"
        "imagenew pic, 4, 3\n"
        "layerrect lay, 10, 20, 49, 39, red\n"
        "a = array_call(1, array_call(2, \"x\"))\n"
        "t_loop\n"
        "mysub 7\n"
        "goto fin\n"
        "mysub:\n"
        "local l = \"two\"\n"
        "t_scopes\n"
        "return\n"
        "fin:\n");
    EXPECT_EQ(g_marks,
              "LOCAL\n"
              "        0 = 1\n"
              "        1 = 7\n"
              "        l = two\n"
              "LOCAL1\n"
              "        g = 1\n"
              "        a\n"
              "                0\n"
              "                        0 = x\n"
              "                        1 = 2\n"
              "                1 = 1\n"
              "GLOBAL\n"
              "        pic = IMAGE XS:4 YS:3\n"
              "        lay = LAYER X:0 Y:0 XS:40 YS:20\n"
              "        loop\n"
              "                1\n");
}

TEST_F(DebuggerTest, WindowsOpenAtTheirCornersAndShowTheLines) {
    run("var_debug 1\nvar_variables 1\nx = 1\nvar_debug 0\n");
    // The Debug window went with var_debug; the Variables window stays.
    EXPECT_EQ(debug_window_dialog(ctx, DEBUG_WINDOW), nullptr);
    drawn_dialog* v = debug_window_dialog(ctx, VARIABLES_WINDOW);
    ASSERT_NE(v, nullptr);
    plat::DisplayWindow* w = drawn_dialog_window(v);
    char title[64];
    plat::window_title(w, title, sizeof title);
    EXPECT_STREQ(title, "Variables");
    plat::WindowPlacement p = plat::window_placement(w);
    EXPECT_EQ(p.x + p.width, sysvar_int_value(ctx, SV_desktopsizex, 0));
    EXPECT_EQ(p.y + p.height, sysvar_int_value(ctx, SV_desktopsizey, 0));
    EXPECT_TRUE(plat::window_visible(w));
    const std::vector<std::string>* lines = drawn_dialog_lines(v, VARS_ID_LIST);
    ASSERT_NE(lines, nullptr);
    ASSERT_FALSE(lines->empty());
    EXPECT_EQ(lines->back(), "        x = 1");

    ctx->debug_mode = -1;
    debug_window_sync(ctx);
    drawn_dialog* d = debug_window_dialog(ctx, DEBUG_WINDOW);
    ASSERT_NE(d, nullptr);
    w = drawn_dialog_window(d);
    plat::window_title(w, title, sizeof title);
    EXPECT_STREQ(title, "Lumora Debug");
    p = plat::window_placement(w);
    EXPECT_EQ(p.x + p.width, sysvar_int_value(ctx, SV_desktopsizex, 0));
    EXPECT_EQ(p.y, 0);
    // The window shows the lines: the refresh fills its fields and lists.
    ctx->step_credit = 1;
    debug_refresh(ctx);
    const std::vector<std::string>* listing = drawn_dialog_lines(d, DEBUG_ID_LISTING);
    ASSERT_NE(listing, nullptr);
    EXPECT_FALSE(listing->empty());
    EXPECT_EQ(drawn_dialog_text(d, DEBUG_ID_LINE), "  4");
    bool ink = false;
    for (int32_t y = 0; y < 40 && !ink; y++)
        for (int32_t x = 0; x < 200 && !ink; x++) ink = plat::window_client_pixel(w, x, y) == DIALOG_TEXT;
    EXPECT_TRUE(ink);
}

}  // namespace

namespace {

int g_open_calls = 0;
bool refuse_open(script_context*, int32_t) {
    g_open_calls++;
    return false;
}

TEST_F(DebuggerTest, AWindowThatCannotBeMadeIsNotTriedAgain) {
    debug_windows_register({refuse_open, nullptr, nullptr, nullptr, nullptr, nullptr});
    g_open_calls = 0;
    std::string log = run("var_debug -1\nx = 1\nx = 2\nt_mark var_debug()\n");
    debug_windows_present_register();
    EXPECT_EQ(g_open_calls, 1);
    // The script runs on without waiting for a step; the log still has every refresh.
    EXPECT_EQ(g_marks, "-1");
    EXPECT_GE(blocks(log, "Lumora Debug"), 10);
}

}  // namespace
