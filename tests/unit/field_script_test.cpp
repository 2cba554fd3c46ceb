// Input fields end to end inside the interpreter: scripts begin fields, type into them
// through the window's key messages (the same translation the desktop's keys take),
// move the clock through a test keyword, and mark what the variables hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/clock.h"
#include "engine/control_words.h"
#include "engine/interpreter.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/script_loader.h"
#include "graphics/image_object.h"
#include "platform/clipboard.h"
#include "platform/display.h"
#include "engine/variables.h"
#include "present/fields/field_keywords.h"
#include "present/fields/field_object.h"
#include "present/input_intake.h"
#include "present/present_state.h"
#include "tests/unit/file_test_support.h"
#include "tests/unit/pinned_fonts.h"
#include "tests/unit/window_input_fixture.h"
#include "tools/lmasm/lmasm.h"

namespace {

std::string g_log;
plat::DisplayWindow* g_window = nullptr;

int64_t int_arg(script_context* ctx, int32_t n, int32_t i) {
    return i < n ? cell_to_int(ctx, ctx->stack_top[i]) : 0;
}

// t_mark value...: appends the values' texts to the log, each in brackets.
void t_mark(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        char text[512];
        cell_format(ctx, text, ctx->stack_top[i], sizeof text);
        if (!g_log.empty()) g_log += ' ';
        g_log += '[';
        g_log += text;
        g_log += ']';
    }
    arg_drop(ctx, n);
}
// t_type text: each byte as the character message of a typed key.
void t_type(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell text = n > 0 ? cell_to_string(ctx, ctx->stack_top[0]) : NIL_CELL;
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(text, &len);
    for (int32_t i = 0; i < len; i++) plat::window_inject_key(g_window, 0x102, bytes[i], 0);
    cell_release(text);
    arg_drop(ctx, n);
}
// t_key vk [flags [times]]: a key going down (virtual-key numbering; flags 4 Shift, 8 Ctrl).
void t_key(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t times = n > 2 ? int_arg(ctx, n, 2) : 1;
    for (int64_t i = 0; i < times; i++)
        plat::window_inject_key(g_window, 0x100, static_cast<int32_t>(int_arg(ctx, n, 0)),
                                static_cast<int32_t>(int_arg(ctx, n, 1)));
    arg_drop(ctx, n);
}
// t_clock ms: moves the clock on.
void t_clock(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    clock_set_base_time(clock_get_base_time() + clock_from_ms(static_cast<uint64_t>(int_arg(ctx, n, 0))));
    arg_drop(ctx, n);
}
// t_clip [text]: sets the clipboard's text, or marks it.
void t_clip(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        value_cell text = cell_to_string(ctx, ctx->stack_top[0]);
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(text, &len);
        plat::clipboard_put_text(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)));
        cell_release(text);
    } else {
        std::string held;
        plat::clipboard_get_text(&held);
        g_log += (g_log.empty() ? "{" : " {") + held + "}";
    }
    arg_drop(ctx, n);
}
// t_keys: marks how many key events wait in the queue.
void t_keys(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    arg_drop(ctx, n);
    int32_t count = 0;
    for (int32_t i = 1; i <= event_count(ctx); i++) {
        input_event e;
        if (event_at(ctx, i, &e) && e.type == INPUT_KEY) count++;
    }
    g_log += (g_log.empty() ? "" : " ") + std::string("keys:") + std::to_string(count);
}

// Every script starts with these: Esc does not stop the script, the screen is white,
// and `settle` lets the active field take what was typed (each key takes a turn to be
// read and one to be applied) with the clock moving 40 ms a step.
const char* const HEAD = R"(
var_sysesc 0
drawclear "white"
color "black"
goto main
settle:
s = 0
s1:
t_clock 40
s = $s + 1
if $s < 30 goto s1
return
main:
)";

class FieldScript : public WindowInputFixture {
protected:
    void SetUp() override {
        WindowInputFixture::SetUp();
        prepare();
    }
    void prepare() {
        control_names_init();
        static const keyword_entry tests[] = {{"t_mark", t_mark}, {"t_type", t_type}, {"t_key", t_key},
                                              {"t_clock", t_clock}, {"t_clip", t_clip}, {"t_keys", t_keys}};
        keyword_register_table(tests, 6);
        g_window = w;
    }
    void fresh_context() {
        script_context_release(&ctx);
        obj_table_free_all();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
        input_reset_last_move();
        window_open_main(ctx);
        w = window_main(ctx)->hwnd;
        prepare();
    }
    // Runs the script (the head first) and gives the log.
    std::string run(const std::string& body) {
        fresh_context();
        g_log.clear();
        plat::clipboard_clear();
        lmasm::assembly a = lmasm::assemble(std::string(HEAD) + body, "t.lms");
        EXPECT_TRUE(a.ok) << a.error << " line " << a.error_line;
        std::string path = dir / "t.lmc";
        filetest::write_file(path, std::string(a.bytes.begin(), a.bytes.end()));
        script_load_result why;
        EXPECT_TRUE(script_load(ctx, ctx, path.c_str(), false, &why));
        vm_run(ctx);
        if (ctx->stop_code.load() != 0) g_log += " stop" + std::to_string(ctx->stop_code.load());
        return g_log;
    }
    // The field a global variable holds after the run.
    field_object* field_var(const char* name) {
        value_cell n = S(name);
        field_object* f = field_named(ctx, n);
        cell_release(n);
        return f;
    }
    filetest::TempDir dir;
};

constexpr int VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESC = 27, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
              VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E;

std::string keys(int vk, int flags = 0, int times = 1) {
    return "t_key " + std::to_string(vk) + ", " + std::to_string(flags) + ", " + std::to_string(times) + "\n";
}

TEST_F(FieldScript, TypingEditingAndReturn) {
    std::string body = "name = \"ab\"\ninputlinebegin f, name\ninputactive f\nt_mark $name, var_inputstring(), "
                       "var_inputposition()\nt_type \"cd\"\nsettle\nt_mark var_inputstring(), var_inputposition(), "
                       "var_inputchange()\n" +
                       keys(VK_LEFT) + keys(VK_LEFT) + "t_type \"X\"\nsettle\nt_mark var_inputstring()\n" + keys(VK_BACK) +
                       keys(VK_DELETE) + "settle\nt_mark var_inputstring(), var_inputposition()\n" + keys(VK_HOME) +
                       "t_type \"<\"\n" + keys(VK_END) + "t_type \">\"\nsettle\nt_mark var_inputstring()\n" + keys(VK_RETURN) +
                       "settle\nt_mark inputend(f)\nt_mark $name, var_inputposition(), vardef(\"f\")\n";
    EXPECT_EQ(run(body), "[ab] [ab] [2] [abcd] [4] [1] [abXcd] [abd] [2] [<abd>] [return] [<abd>] [0] [0]");
}


TEST_F(FieldScript, EndReasonsAndTheRing) {
    struct {
        const char* name;
        std::string keys;
        const char* log;
    } cases[] = {
        // Esc keeps the variable as it was.
        {"esc", "t_type \"x\"\n" + keys(VK_ESC), "[abort] [v]"},
        {"tab", "t_type \"x\"\n" + keys(VK_TAB), "[forward] [vx]"},
        {"shift-tab", keys(VK_TAB, 4), "[backward] [v]"},
        {"up", keys(VK_UP), "[up] [v]"},
        {"down", keys(VK_DOWN), "[down] [v]"},
        {"return", keys(VK_RETURN), "[return] [v]"},
        {"still editing", "t_type \"x\"\n", "[] [vx]"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run("v = \"v\"\ninputlinebegin f, v\ninputactive f\n" + c.keys +
                      "settle\nt_mark inputend(f)\nt_mark $v\n"),
                  c.log);
    }
    // Two fields in a ring: Tab in the second goes to the first, Shift-Tab back (which
    // clears the second's reason as it becomes active again); Return in the second
    // activates the first again.
    EXPECT_EQ(run("a = \"\"\nb = \"\"\ninputlinebegin fa, a\nvar_textposy 40\ninputlinebegin fb, b\ninputactive fa\n"
                  "inputactive fb\nt_type \"1\"\n" + keys(VK_TAB) + "settle\nt_type \"2\"\n" + keys(VK_TAB, 4) +
                  "settle\nt_type \"3\"\n" + keys(VK_RETURN) + "settle\nt_mark inputend(fa)\nt_mark inputend(fb)\n"
                  "t_mark $a, $b\n"),
              "[] [return] [2] [13]");
}

// A field still open when the script stops ends with "when", and keeps its text.
TEST_F(FieldScript, StoppingEndsWithWhen) {
    run("v = \"ab\"\ninputlinebegin f, v\ninputactive f\nt_type \"c\"\nsettle\n");
    ctx->stop_code.store(1);
    ASSERT_EQ(call(kw_inputend, {S("f")}), 1);
    char text[16];
    cell_format(ctx, text, ctx->stack_top[0], sizeof text);
    EXPECT_STREQ(text, "when");
    vm_pop(ctx);
    value_cell name = S("v"), v = variable_value_of(ctx, name);
    cell_format(ctx, text, v, sizeof text);
    EXPECT_STREQ(text, "abc");
    cell_release(v);
    cell_release(name);
    ctx->stop_code.store(0);
}

TEST_F(FieldScript, TimeOutsAndFullFields) {
    // The time-out counts from the last key.
    EXPECT_EQ(run("v = \"\"\nvar_inputtimeout 5000\ninputlinebegin f, v\ninputactive f\nt_type \"a\"\nsettle\n"
                  "t_clock 3000\nt_type \"b\"\nsettle\nt_mark inputcheck(f)\nt_clock 3000\nt_mark inputcheck(f)\n"
                  "t_clock 1000\nt_mark inputcheck(f)\nt_mark inputend(f)\nt_mark $v\n"),
              "[1] [1] [0] [timeout] [ab]");
    // A full field ends with the cursor at its end; a shorter maximum refuses the rest.
    EXPECT_EQ(run("v = \"\"\nvar_inputfullexit 1\ninputbegin f, v, \"text\", 3\ninputactive f\nt_type \"abcd\"\nsettle\n"
                  "t_mark inputend(f)\nt_mark $v\n"),
              "[full] [abc]");
    EXPECT_EQ(run("v = \"\"\ninputbegin f, v, \"integer\", 3\ninputactive f\nt_type \"1x2345\"\nsettle\n"
                  "t_mark inputend(f)\nt_mark $v\n"),
              "[] [123]");
}

TEST_F(FieldScript, MasksAndPasswords) {
    // The cursor skips literals; the end gives unfilled placeholders as blanks, trailing
    // ones cut.
    EXPECT_EQ(run("inputbegin f, v, \"(##)-##\"\nt_mark var_inputposition(), var_inputinsert()\ninputactive f\n"
                  "t_type \"1a2\"\nsettle\nt_mark var_inputposition()\nt_type \"3\"\nsettle\nt_mark inputend(f)\n"
                  "t_mark $v\n"),
              "[1] [0] [5] [] [(12)-3]");
    EXPECT_EQ(run("inputbegin f, v, \"##-##\"\ninputactive f\nt_type \"1\"\nsettle\nt_mark inputend(f)\nt_mark $v\n"),
              "[] [1 -]");
    // A literal above 127 is skipped like any other; an accented letter is typed as itself.
    EXPECT_EQ(run("inputbegin f, v, \"\xE9LL\"\nt_mark var_inputposition()\ninputactive f\nt_type \"\xE8x\"\nsettle\n"
                  "t_mark inputend(f)\nt_mark $v\n"),
              "[1] [] [\xE9\xE8x]");
    // A password shows a star for every character and keeps the text: the field's
    // pixels are those of a field holding stars.
    std::string probe = "h = 0\ny = 10\nrow:\nx = 10\ncol:\nh = (($h * 31) + colorget($x, $y)) % 1000003\nx = $x + 1\n"
                        "if $x < 60 goto col\ny = $y + 1\nif $y < 30 goto row\nt_mark $h\n";
    std::string typed = run("var_inputpassword 1\nvar_textposx 10\nvar_textposy 10\ninputlinebegin f, v\ninputactive f\n"
                            "t_type \"ab\"\nsettle\n" + probe + "t_mark inputend(f)\nt_mark $v\n");
    std::string stars = run("s = \"**\"\nvar_textposx 10\nvar_textposy 10\ninputlinebegin f, s\n" + probe);
    std::string plain = run("s = \"ab\"\nvar_textposx 10\nvar_textposy 10\ninputlinebegin f, s\n" + probe);
    EXPECT_EQ(typed.substr(0, typed.find(' ')), stars);
    EXPECT_NE(stars, plain);
    EXPECT_EQ(typed.substr(typed.find(' ')), " [] [ab]");
}

TEST_F(FieldScript, TheScriptEditsThroughTheVariables) {
    // A text written into var_inputstring is applied; one too long for the field is
    // replaced by the field's text and leaves var_inputchange alone; the position moves
    // the cursor.
    EXPECT_EQ(run("v = \"ab\"\ninputlinebegin f, v, \"text\", 5\ninputactive f\nsettle\nvar_inputchange 0\n"
                  "var_inputstring \"hello\"\nvar_inputposition 2\nsettle\nt_mark var_inputstring(), var_inputchange()\n"
                  "var_inputchange 0\nvar_inputstring \"toolong\"\nsettle\nt_mark var_inputstring(), var_inputchange()\n"
                  "var_inputposition 1\nsettle\n" + keys(VK_DELETE) + "settle\nt_mark inputend(f)\nt_mark $v\n"),
              "[hello] [1] [hello] [0] [] [hllo]");
    // Reading var_inputstring and var_inputabort while they are nil (after inputend)
    // leaves them nil: another field serviced then keeps its text and is not paused.
    EXPECT_EQ(run("v = \"ab\"\nw = \"xy\"\ninputlinebegin f, v\nvar_textposy 40\ninputlinebegin g, w\ninputend f\n"
                  "t_mark var_inputstring(), var_inputabort()\nt_type \"c\"\nt_mark inputcheck(g)\n"
                  "t_mark inputcheck(g)\nt_mark inputcheck(g)\nt_mark inputend(g)\nt_mark $w\n"),
              "[] [0] [1] [1] [1] [] [cxy]");
    // var_inputabort pauses every field and becomes the result of inputend.
    EXPECT_EQ(run("v = \"ab\"\ninputlinebegin f, v\ninputactive f\nvar_inputabort 5\nt_type \"c\"\nsettle\n"
                  "t_mark inputcheck(f)\nt_mark inputend(f)\nt_mark vardef(\"var_inputabort\"), $v\n"
                  "t_mark var_inputabort()\n"),
              "[0] [5] [0] [ab] [0]");
}

TEST_F(FieldScript, CopyAndPaste) {
    // Ctrl+C copies the whole text; Ctrl+V feeds the clipboard in as keys, one a turn,
    // through the field's class (the line feed of CR LF dropped, the CR a Return).
    EXPECT_EQ(run("v = \"abc\"\ninputbegin f, v\ninputactive f\nt_type \"\\x03\"\nsettle\nt_clip\n"
                  "t_clip \"xy\\r\\nz\"\nt_type \"\\x16\"\nsettle\nt_mark inputend(f)\nt_mark $v\n"),
              "{abc} [] [abcxy\r\nz]");
    EXPECT_EQ(run("v = \"\"\ninputlinebegin f, v, \"integer\"\ninputactive f\nt_clip \"1a2\"\nt_type \"\\x16\"\nsettle\n"
                  "t_mark inputend(f)\nt_mark $v\n"),
              "[] [12]");
}

TEST_F(FieldScript, WrappingFieldsBreakAtBlanks) {
    // A field whose room is a few characters wide: the words move to the next line at
    // their blanks; a word wider than the room wraps one character a line.
    run("var_inputwrap 1\nvar_textposx 600\nv = \"ab cdefgh\"\ninputbegin f, v\nvar_inputwrap 0\n");
    field_object* f = field_var("f");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->length, 9);
    EXPECT_EQ(f->chars[0].y, f->chars[2].y);
    EXPECT_GT(f->chars[3].y, f->chars[2].y);
    EXPECT_EQ(f->chars[3].x, f->chars[0].x);
    run("var_inputwrap 1\nvar_textposx 638\nv = \"abc\"\ninputbegin f, v\n");
    f = field_var("f");
    ASSERT_NE(f, nullptr);
    EXPECT_LT(f->chars[0].y, f->chars[1].y);
    EXPECT_LT(f->chars[1].y, f->chars[2].y);
    EXPECT_EQ(f->chars[1].x, f->chars[2].x);
    // A line field never wraps.
    run("var_inputwrap 1\nvar_textposx 600\nv = \"ab cd\"\ninputlinebegin f, v\n");
    f = field_var("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->chars[0].y, f->chars[4].y);
}

TEST_F(FieldScript, RestoreTakesTheTypedTextAway) {
    EXPECT_EQ(run("var_inputrestore 1\nvar_textposx 10\nvar_textposy 10\nv = \"WWW\"\ninputlinebegin f, v\n"
                  "n = 0\ny = 10\nrow:\nx = 10\ncol:\nn = $n + (colorget($x, $y) == 0)\nx = $x + 1\n"
                  "if $x < 50 goto col\ny = $y + 1\nif $y < 30 goto row\nt_mark $n > 0\ninputend f\n"
                  "n = 0\ny = 10\nrow2:\nx = 10\ncol2:\nn = $n + (colorget($x, $y) == 0)\nx = $x + 1\n"
                  "if $x < 50 goto col2\ny = $y + 1\nif $y < 30 goto row2\nt_mark $n\n"),
              "[1] [0]");
}

TEST_F(FieldScript, BadInputEndsWell) {
    // Every byte typed into a wrapping field: the text class takes 32 to 255 but 127;
    // the intake gives no code for the characters of Backspace, Tab, line feed, Return,
    // Esc and Delete, and the other control codes are refused (Ctrl+C copies nothing
    // from an empty field, so Ctrl+V pastes nothing).
    std::string all;
    for (int c = 1; c < 256; c++) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        all += hex;
    }
    EXPECT_EQ(run("var_inputwrap 1\nvar_textposx 0\nvar_textposy 0\nv = \"\"\ninputbegin f, v, \"text\"\ninputactive f\n"
                  "t_type \"" + all + "\"\nsettle\nt_mark inputend(f)\nt_mark strlen($v)\n"),
              "[] [223]");
    // 100,000 characters into a line field: the room refuses what does not fit.
    std::string log = run("v = \"\"\ninputlinebegin f, v\ninputactive f\ni = 0\nmore:\nt_type \"abcdefghij\"\ns = 0\nspin:\n"
              "s = $s + 1\nif $s < 25 goto spin\ni = $i + 1\nif $i < 10000 goto more\nsettle\nt_mark inputend(f)\n"
              "t_mark strlen($v) < 200\n");
    EXPECT_EQ(log, "[] [1]");
    // A mask longer than the room, a field at the image's edge, and the field's image
    // freed while it is edited.
    EXPECT_EQ(run("var_textposx 635\ninputlinebegin f, v, \"##########\"\ninputactive f\nt_type \"123\"\nsettle\n"
                  "t_mark inputend(f)\nt_mark $v\n"),
              "[] []");
    EXPECT_EQ(run("var_textposx 639\nvar_textposy 479\nv = \"\"\ninputbegin f, v\ninputactive f\nt_type \"abc\"\n"
                  "settle\nt_mark inputend(f)\nt_mark $v\n"),
              "[] []");
    EXPECT_EQ(run("imagenew im, 100, 40, 32\nimageset im\nv = \"\"\ninputlinebegin f, v\ninputactive f\nt_type \"ab\"\n"
                  "settle\nimagefree im\nt_type \"cd\"\nsettle\nt_mark inputend(f)\nt_mark $v\n"),
              "[] [abcd]");
    // A field freed while it is active: typing goes nowhere, the cursor layer goes.
    EXPECT_EQ(run("v = \"\"\ninputlinebegin f, v\ninputactive f\nt_type \"ab\"\nsettle\ninputfree f\nt_type \"cd\"\n"
                  "settle\nt_mark vardef(\"f\"), vardef(\"_cursorlayer\"), $v\n"),
              "[0] [0] []");
}

}  // namespace
