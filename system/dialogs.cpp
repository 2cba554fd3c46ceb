/*
 * Lets a script ask the user something through a text box, a message box or a file chooser, and
 * returns the answer as a cell. A handler unframes its arguments, copies their text into strings
 * of its own, shows the box, then pushes the answer and calls scope_store_result, in that order.
 * Button ids become words through one shared table. The file chooser also turns code page 1252
 * text into UTF-8 for the platform and the chosen paths back again, and it reads its defaults from
 * system variables and leaves the chosen filter index in one.
 */
#include "system/dialogs.h"

#include <cstring>
#include <string>

#include "engine/errors.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/text_codepage.h"
#include "present/drawn_dialog.h"
#include "system/applications.h"

// The id indexes the table directly, and slot 0 is null, so the range test must come first: 2
// gives "cancel", while 0 or 8 comes back as an integer.
value_cell dialog_result_name(script_context* ctx, int32_t id) {
    static const char* const words[] = {nullptr, "ok", "cancel", "abort", "retry", "ignore", "yes", "no"};
    if (id < 1 || id > 7) return cell_from_int32(id);
    return text_cell(ctx, words[id], static_cast<int64_t>(std::strlen(words[id])));
}

namespace {

// The input box's controls, with the ids of its dialog template.
constexpr int32_t INPUT_OK = 1, INPUT_CANCEL = 2, INPUT_EDIT = 1016, INPUT_PROMPT = 1018;
// Caps the edit field and, in bytes, the text read back from it.
constexpr int32_t INPUT_TEXT_MAX = 65536;

// Shows the input box drawn by the program and waits for its answer: the button that
// ended it (1 OK, 2 Cancel; the window's close and Escape count as Cancel) and, for
// OK, the edited text.
int32_t input_box(script_context* ctx, const std::string& title, const std::string& prompt, std::string* text) {
    // The template's 293 x 41 dialog units, at the dialog font's size.
    const double k = drawn_dialog_line_height() / 8.0;
    // Dialog units scale with the font, eight of them to a line height, and are rounded to the
    // nearest pixel: with a line height of 16, k is 2 and the width of 293 becomes 586.
    auto du = [k](int32_t v) { return static_cast<int32_t>(v * k + 0.5); };
    const int32_t w = du(293), h = du(41);
    int32_t dw = 0, dh = 0;
    plat::display_desktop_size(&dw, &dh);
    drawn_dialog* d = drawn_dialog_create(title, (dw - w) / 2, (dh - h) / 2, w, h);
    // A box that can't be created answers as Cancel, so the caller leaves the variable without new
    // text.
    if (!d) return INPUT_CANCEL;
    drawn_dialog_add_caption(d, INPUT_PROMPT, {du(6), du(6), du(225), du(13)}, prompt);
    drawn_dialog_add_field(d, INPUT_EDIT, {du(6), du(22), du(227), du(13)}, *text, INPUT_TEXT_MAX, false);
    drawn_dialog_add_button(d, INPUT_OK, {du(237), du(6), du(50), du(14)}, "OK", true);
    drawn_dialog_add_button(d, INPUT_CANCEL, {du(237), du(21), du(50), du(14)}, "Cancel", false);
    drawn_dialog_focus(d, INPUT_EDIT);
    drawn_dialog_show(d);
    int32_t button = INPUT_CANCEL;
    dialog_event e{};
    // The wait returning false also ends the loop, with button still at its starting value of
    // Cancel. Commands from other controls are ignored and the wait goes on.
    while (drawn_dialog_wait(d, ctx, &e)) {
        if (e.kind == dialog_event::command && (e.id == INPUT_OK || e.id == INPUT_CANCEL)) {
            button = e.id;
            break;
        }
        if (e.kind == dialog_event::cancel || e.kind == dialog_event::close) break;
    }
    // The text must be fetched while the dialog still exists. On Cancel the caller's string is
    // left as it was.
    if (button == INPUT_OK) *text = drawn_dialog_text(d, INPUT_EDIT).substr(0, INPUT_TEXT_MAX);
    drawn_dialog_destroy(d);
    return button;
}

}  // namespace

// Arguments: the variable's name, then optionally the prompt and the title. The variable is turned
// into a string before the box opens, so that change stays even when the user cancels.
void kw_inputbox(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n < 1) {
        vm_push_int(ctx, 0);
        scope_store_result(ctx);
        return;
    }
    // The variable's value becomes its text, which the box starts with.
    value_cell name = ctx->stack_top[0];
    // The name is needed again after the arguments are dropped, so it gets a reference of its own,
    // given back by cell_release once the answer is stored.
    cell_addref(name);
    std::string text;
    if (value_cell* var = variable_find_or_create(ctx, name)) {
        value_cell t = cell_to_string(ctx, *var);
        int32_t len = 0;
        const uint8_t* b = obj_bytes(t, &len);
        if (b) text.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
        cell_store(var, t);
    }
    std::string prompt = n >= 2 ? system_arg_text(ctx, &ctx->stack_top[1]) : std::string();
    std::string title = n >= 3 ? system_arg_text(ctx, &ctx->stack_top[2]) : std::string();
    arg_drop(ctx, n);
    int32_t button = input_box(ctx, title, prompt, &text);
    if (button == INPUT_OK) {
        // The variable is looked up again by name, so no pointer into the variables has to stay
        // valid while the box is open.
        if (value_cell* var = variable_find_or_create(ctx, name))
            cell_store(var, text_cell(ctx, text.data(), static_cast<int64_t>(text.size())));
    }
    cell_release(name);
    vm_push(ctx, dialog_result_name(ctx, button));
    scope_store_result(ctx);
}

void kw_messagebox(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    std::string text = n >= 1 ? system_arg_text(ctx, &ctx->stack_top[0]) : std::string();
    // Without a caption the box shows the platform's default one.
    std::string caption = n >= 2 ? system_arg_text(ctx, &ctx->stack_top[1]) : std::string("Error");
    // Runs parallel to the values below: a word and its style bits share an index, so an entry
    // must be added to both, and the counts in the loop adjusted.
    static const char* const words[] = {
        nullptr,         "abortretryignore", "applmodal",  "defbutton1",      "defbutton2",
        "defbutton3",    "defbutton4",       "iconerror",  "iconexclamation", "iconinformation",
        "iconquestion",  "iconstop",         "iconwarning", "ok",             "okcancel",
        "retrycancel",   "right",            "rtlreading", "systemmodal",     "yesno",
        "yesnocancel"};
    static const int32_t values[] = {0,    0x2,  0x0,  0x0,   0x100,  0x200,    0x300,  0x10, 0x30, 0x40, 0x20,
                                     0x10, 0x30, 0x0,  0x1,   0x5,    0x80000, 0x100000, 0x1000, 0x4, 0x3};
    static option_table table{0, words, 0};
    int32_t style = 0;
    for (int32_t i = 2; i < n; i++) {
        int32_t k = arg_option_index(&table, 21, ctx->stack_top[i]);
        // Styles are combined with OR: "yesno" and "iconquestion" give 0x4 | 0x20 = 0x24. Two
        // button sets would merge into another one, as 0x2 | 0x1 is the 0x3 of "yesnocancel". An
        // index outside 1 to 20 adds nothing.
        if (k >= 1 && k <= 20) style |= values[k];
    }
    arg_drop(ctx, n);
    int answer = plat::message_box(caption, text, style, 0);
    vm_push(ctx, dialog_result_name(ctx, answer));
    scope_store_result(ctx);
}

namespace {

constexpr int32_t OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_ALLOWMULTISELECT = 0x200,
                  OFN_EXPLORER = 0x80000, OFN_LONGNAMES = 0x200000;

// Nil and the empty string count as left out. A cell for which obj_bytes gives no bytes counts as
// given.
bool present(value_cell c) {
    if (cell_is_nil(c)) return false;
    int32_t len = 0;
    return !(obj_bytes(c, &len) && len == 0);
}
// A string that reads as an integer counts as one, so "2" and 2 are the same to the argument
// parsing below.
bool integer_like(value_cell c) { return cell_is_int(c) || string_looks_int(c); }
bool number_like(value_cell c) { return integer_like(c) || cell_is_double(c) || string_looks_float(c); }

// The text ends at the first NUL byte, if there is one. It is copied out before the converted cell
// is released, and the system variable itself is not assigned.
std::string sysvar_text(script_context* ctx, int id) {
    value_cell copy = cell_to_string(ctx, ctx->sysvars[id]);
    int32_t len = 0;
    const uint8_t* b = obj_bytes(copy, &len);
    std::string s = b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)) : std::string();
    cell_release(copy);
    return s.substr(0, s.find('\0'));
}

// A name the Windows way when it has a folder part, else a bare name.
std::string native_name(const std::string& name) {
    if (name.find_first_of("\\/:") == std::string::npos) return plat::cp1252_to_utf8(name);
    return plat::path_from_windows(name.c_str());
}

std::string basename_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Arguments go by position: title, filter, initial name, then any number of flag words, then the
// filter's index. The cursor i moves along them, and the result is the chosen path or paths, or
// "CANCEL".
void dialog_choose_file(script_context* ctx, bool save) {
    int32_t n = arg_unframe(ctx);
    int32_t i = 0;
    // Looks at the current argument without moving on. Past the end it gives nil, so the tests on
    // it need no argument there.
    auto next = [&] { return i < n ? ctx->stack_top[i] : NIL_CELL; };
    plat::FileDialogRequest request;
    request.save = save;
    std::string title, filter = "*.*", buffer;
    if (i < n && present(next())) title = system_arg_text(ctx, &ctx->stack_top[i]).substr(0, 1023);
    // Moves on even when the argument was empty, since an empty one still holds its place.
    i++;
    if (i < n && present(next())) filter = system_arg_text(ctx, &ctx->stack_top[i]).substr(0, 1021);
    i++;
    if (i < n && present(next())) {
        // An integer here is not a name, and i stays on it so that it is read as the filter index
        // further down: with "Open", "*.txt", 2 the third argument sets filter_index to 2.
        if (!integer_like(next())) buffer = system_arg_text(ctx, &ctx->stack_top[i++]).substr(0, 199999);
    } else {
        i++;
    }
    // The flags used when no words are given: "longnames", "filemustexist", "pathmustexist" and
    // "hidereadonly" from the table below, 0x200000 + 0x1000 + 0x800 + 0x4.
    int32_t flags = 0x201804;
    if (i < n && present(next()) && !integer_like(next())) {
        // The first flag word replaces the defaults instead of adding to them. Of the bits
        // gathered, the request uses those for "explorer", "allowmultiselect" and
        // "overwriteprompt".
        flags = OFN_LONGNAMES;
        static const char* const words[] = {
            nullptr,         "allowmultiselect", "createprompt",  "enablehook",       "enableincludenotify",
            "enablesizing",  "enabletemplate",   "enabletemplatehandle", "explorer",  "extensiondifferent",
            "filemustexist", "hidereadonly",     "longnames",     "nochangedir",      "nodereferencelinks",
            "nolongnames",   "nonetworkbutton",  "noplacesbar",   "noreadonlyreturn", "notestfilecreate",
            "novalidate",    "overwriteprompt",  "pathmustexist", "readonly",         "shareaware",
            "showhelp"};
        // "noplacesbar" has no bit in this request: it adds nothing (in particular
        // not the read-only bit that shares its value).
        static const int32_t bits[] = {0,        0x200,    0x2000, 0x20,   0x400000, 0x800000, 0x40,
                                       0x80,     0x80000,  0x400,  0x1000, 0x4,      0x200000, 0x8,
                                       0x100000, 0x40000,  0x20000, 0,     0x8000,   0x10000,  0x100,
                                       0x2,      0x800,    OFN_READONLY, 0x4000, 0x10};
        static option_table table{0, words, 0};
        while (i < n && present(next()) && !integer_like(next())) {
            int32_t k = arg_option_index(&table, 26, next());
            if (k < 1 || k > 25) {
                error_raise(ctx, ERR_SYNTAXERROR);
                break;
            }
            flags |= bits[k];
            i++;
        }
    }
    // With a stop pending the dialog is skipped, but the arguments are still dropped and a result
    // pushed, so the stack stays balanced.
    if (ctx->stop_code.load(std::memory_order_relaxed) == 0) {
        if (i < n && number_like(next())) request.filter_index = static_cast<int>(cell_to_int(ctx, ctx->stack_top[i++]));
        // The filter: "~" separates descriptions and patterns.
        std::string f8 = plat::cp1252_to_utf8(filter);
        std::vector<std::string> parts;
        size_t at = 0;
        // The bound includes the size itself so that the part after the last "~" is taken too,
        // even an empty one. "Text~*.txt~All~*.*" gives four parts and so two filters.
        while (at <= f8.size()) {
            size_t tilde = f8.find('~', at);
            if (tilde == std::string::npos) tilde = f8.size();
            parts.push_back(f8.substr(at, tilde - at));
            at = tilde + 1;
        }
        while (!parts.empty() && parts.back().empty()) parts.pop_back();
        // A lone part is a pattern without a description: "*.*" becomes the pair "" and "*.*".
        if (parts.size() == 1) parts.insert(parts.begin(), "");
        // Parts are taken in twos, and an odd one at the end is left out: three parts give one
        // filter.
        for (size_t k = 0; k + 1 < parts.size(); k += 2) request.filters.push_back({parts[k], parts[k + 1]});
        request.title = plat::cp1252_to_utf8(title);
        request.initial_name = buffer.empty() ? std::string() : native_name(buffer);
        std::string dir = sysvar_text(ctx, SV_filedialogpath);
        if (!dir.empty()) request.initial_dir = plat::path_from_windows(dir.c_str());
        request.default_ext = plat::cp1252_to_utf8(sysvar_text(ctx, SV_filedialogdefext));
        // Several files can be chosen when both bits are set; "allowmultiselect" without
        // "explorer" still gives a single choice.
        bool multi_lines = (flags & OFN_EXPLORER) && (flags & OFN_ALLOWMULTISELECT);
        request.multiple = multi_lines;
        request.overwrite_prompt = (flags & OFN_OVERWRITEPROMPT) != 0;
        plat::FileDialogAnswer answer = plat::file_dialog_run(request);
        if (answer.paths.empty()) {
            buffer = "CANCEL";
        } else {
            // The index is stored after a real choice, so cancelling keeps the previous one.
            cell_store(&ctx->sysvars[save ? SV_fileindexsave : SV_fileindexopen], cell_from_int32(answer.filter_index));
            if (!multi_lines) {
                buffer = plat::utf8_to_cp1252(answer.paths[0]);
            } else if (answer.paths.size() == 1) {
                // In multiple mode even a single path ends in CR LF, unlike the bare path of
                // single mode.
                buffer = plat::utf8_to_cp1252(answer.paths[0]) + "\r\n";
            } else {
                const std::string& first = answer.paths[0];
                size_t slash = first.rfind('/');
                // Several files come back as their folder, then the bare names: /a/x.txt and
                // /a/y.txt give the lines "/a", "x.txt" and "y.txt". The folder is taken from the
                // first path and stands for all of them. A file in the root keeps "/" rather than
                // an empty line.
                buffer = plat::utf8_to_cp1252(slash == 0 ? "/" : first.substr(0, slash)) + "\r\n";
                for (const std::string& p : answer.paths) buffer += plat::utf8_to_cp1252(basename_of(p)) + "\r\n";
            }
        }
    }
    arg_drop(ctx, n);
    vm_push(ctx, text_cell(ctx, buffer.data(), static_cast<int64_t>(buffer.size())));
    scope_store_result(ctx);
}

void kw_fileopendialog(script_context* ctx) { dialog_choose_file(ctx, false); }
void kw_filesavedialog(script_context* ctx) { dialog_choose_file(ctx, true); }
