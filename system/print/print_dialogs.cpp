/*
 * Builds the printer choice and the job's status dialog from drawn controls. The choice is modal:
 * print_select_dialog runs its own event loop and destroys the dialog before returning. The status
 * dialog is modeless and lives in g_status between calls, so the print job has to poll it for a
 * cancel. A null g_status means no dialog is open, and the page and poll functions then do
 * nothing.
 */
#include "system/print/print_dialogs.h"

#include <algorithm>
#include <cstdio>

#include "engine/context.h"
#include "platform/display.h"
#include "platform/print_dialog.h"
#include "present/drawn_dialog.h"

namespace {

constexpr int32_t ID_OK = 1, ID_CANCEL = 2, ID_LIST = 3, ID_CAPTION = 4;
constexpr int32_t ID_PRINTING = 401, ID_ON_PRINTER = 402, ID_SPOOLING = 403;
constexpr int32_t GAP = 8, BUTTON_W = 88, BUTTON_H = 26;

// The status dialog of the open job (script thread only; one job at a time).
drawn_dialog* g_status = nullptr;

// Uses the desktop size the script sees, or 1024 by 768 without a context. A dialog 360 wide on
// 1024 starts at x 332; one larger than the desktop starts at 0, so its top left corner stays
// visible.
void centre(script_context* ctx, int32_t w, int32_t h, int32_t* x, int32_t* y) {
    int32_t dw = ctx ? sysvar_int_value(ctx, SV_desktopsizex, 1024) : 1024;
    int32_t dh = ctx ? sysvar_int_value(ctx, SV_desktopsizey, 768) : 768;
    *x = std::max(0, (dw - w) / 2);
    *y = std::max(0, (dh - h) / 2);
}

// Limits the text to n bytes, not characters.
std::string cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

}  // namespace

int print_select_dialog(script_context* ctx, const std::vector<plat::PrinterDestination>& destinations) {
    if (plat::display_headless() && !drawn_dialog_keys_pending()) return plat::print_dialog_choose(destinations);
    const int32_t lh = drawn_dialog_line_height(), rows = 8;
    // The height adds four gaps, the caption, the list and the button row: with 16 pixel lines the
    // list is 132 high and the dialog 32 + 16 + 132 + 26 = 206. A change to the rows below has to
    // be matched here.
    const int32_t w = 360, list_h = rows * lh + 4, h = GAP * 4 + lh + list_h + BUTTON_H;
    int32_t x = 0, y = 0;
    centre(ctx, w, h, &x, &y);
    drawn_dialog* d = drawn_dialog_create("Print", x, y, w, h);
    if (!d) return -1;
    drawn_dialog_add_caption(d, ID_CAPTION, {GAP, GAP, w - 2 * GAP, lh}, "Printer:");
    drawn_dialog_add_list(d, ID_LIST, {GAP, GAP * 2 + lh, w - 2 * GAP, list_h});
    int32_t by = GAP * 3 + lh + list_h;
    drawn_dialog_add_button(d, ID_OK, {w - 2 * (GAP + BUTTON_W), by, BUTTON_W, BUTTON_H}, "OK", true);
    drawn_dialog_add_button(d, ID_CANCEL, {w - GAP - BUTTON_W, by, BUTTON_W, BUTTON_H}, "Cancel", false);
    std::vector<std::string> names;
    // The first entry is selected unless a default is marked; if several are marked, the last
    // wins. An empty list selects nothing.
    int32_t selected = destinations.empty() ? -1 : 0;
    for (size_t i = 0; i < destinations.size(); i++) {
        names.push_back(destinations[i].name);
        if (destinations[i].is_default) selected = static_cast<int32_t>(i);
    }
    drawn_dialog_set_lines(d, ID_LIST, std::move(names));
    drawn_dialog_select(d, ID_LIST, selected);
    drawn_dialog_focus(d, ID_LIST);
    drawn_dialog_show(d);
    int chosen = -1;
    dialog_event e{};
    while (drawn_dialog_wait(d, ctx, &e)) {
        // Return in the list, or OK: the selected destination.
        if (e.kind == dialog_event::command && (e.id == ID_OK || e.id == ID_LIST)) {
            chosen = drawn_dialog_selection(d, ID_LIST);
            break;
        }
        // Other commands, such as Cancel, end the loop with chosen still -1.
        if (e.kind == dialog_event::command || e.kind == dialog_event::cancel || e.kind == dialog_event::close) break;
    }
    drawn_dialog_destroy(d);
    // Checks the selection against the list, so the result is either a valid index or -1.
    return chosen >= 0 && chosen < static_cast<int>(destinations.size()) ? chosen : -1;
}

void print_status_open(script_context* ctx, const char* document, const std::string& device, const std::string& port) {
    // There is one g_status pointer, so an earlier dialog must be destroyed before it is
    // overwritten.
    print_status_close();
    const int32_t lh = drawn_dialog_line_height();
    const int32_t w = 420, h = GAP * 5 + lh * 3 + BUTTON_H;
    int32_t x = 0, y = 0;
    centre(ctx, w, h, &x, &y);
    g_status = drawn_dialog_create("Print Bitmap", x, y, w, h);
    // The job goes on without a dialog; print_status_poll then reports no cancel.
    if (!g_status) return;
    char line[160];
    // Long document names are cut to fit the buffer.
    std::snprintf(line, sizeof line, "Printing '%s'", document ? document : "");
    std::string on = cut("to " + device + " on " + port, 99);
    drawn_dialog_add_button(g_status, ID_CANCEL, {(w - BUTTON_W) / 2, h - GAP - BUTTON_H, BUTTON_W, BUTTON_H},
                            "Cancel", true);
    const std::string texts[3] = {line, on, "Spooling..."};
    const int32_t ids[3] = {ID_PRINTING, ID_ON_PRINTER, ID_SPOOLING};
    for (int i = 0; i < 3; i++) {
        // Centred captions.
        // The last one changes to the page's text later: room for the longer.
        int32_t tw = std::min(w - 2 * GAP, std::max(drawn_dialog_text_width(texts[i]),
                                                    i == 2 ? drawn_dialog_text_width("Sending bitmap to printer...") : 0));
        // Each line sits one line height plus 4 below the last: tops at 8, 28 and 48 for 16 pixel
        // lines.
        drawn_dialog_add_caption(g_status, ids[i], {(w - tw) / 2, GAP + i * (lh + GAP / 2), tw, lh}, texts[i]);
    }
    drawn_dialog_show(g_status);
}

void print_status_page() {
    if (!g_status) return;
    drawn_dialog_set_text(g_status, ID_SPOOLING, "Sending bitmap to printer...");
    drawn_dialog_paint(g_status);
}

// Drains the waiting events without blocking. A cancel is reported once, because the dialog is
// then gone and later calls return false; print_job_check_cancel keeps the answer in the job.
bool print_status_poll(script_context*) {
    if (!g_status) return false;
    dialog_event e{};
    while (drawn_dialog_poll(g_status, &e)) {
        // Any command (the Cancel button, Return, Esc) or closing the window cancels.
        if (e.kind == dialog_event::command || e.kind == dialog_event::cancel || e.kind == dialog_event::close) {
            print_status_close();
            return true;
        }
    }
    return false;
}

void print_status_close() {
    drawn_dialog_destroy(g_status);
    // Cleared so that later page and poll calls do not touch the destroyed dialog.
    g_status = nullptr;
}

bool print_status_open_now() { return g_status != nullptr; }
