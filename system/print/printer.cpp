/*
 * Manages the one printer of the process, from the script's page settings to the image that is
 * drawn on. Setting words are stored as pending numbers, print_request translates them for CUPS,
 * and the facts that come back fix the page size in pixels. Code that needs the device goes
 * through print_get_dc, which makes it on first use; the page image is made later still, on the
 * first drawing. Capability variables cache what the printer reported in the context until
 * print_reset_printer clears them. Names given by the script are never overwritten by those of the
 * printer.
 */
#include "system/print/printer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "graphics/graphics_record.h"
#include "graphics/image_object.h"
#include "platform/raster/shapes.h"
#include "platform/text_case.h"
#include "system/print/print_dialogs.h"

namespace {

// Owns the device behind dc, which free_device deletes. It starts with no device and no setting
// marked as set; print_register gives the text cells their integer 0.
printer_state g_printer{};

// The page settings' words, in table order, with the setting each sets and its value.
struct setting_word {
    const char* word;
    int8_t setting;  // pending_index, or -1 for "dpi"
    int16_t value;
};
// The quality words use negative values because a resolution from "dpi" is kept in the same
// PEND_QUALITY slot as a positive number. Several words may share a value, as "onlyone" and
// "upper" do, and then act alike.
constexpr setting_word SETTINGS[] = {
    {"landscape", PEND_ORIENTATION, 2}, {"portrait", PEND_ORIENTATION, 1},
    {"10x14", PEND_PAPER, 16}, {"11x17", PEND_PAPER, 17}, {"a3", PEND_PAPER, 8}, {"a4", PEND_PAPER, 9},
    {"a4small", PEND_PAPER, 10}, {"a5", PEND_PAPER, 11}, {"b4", PEND_PAPER, 12}, {"b5", PEND_PAPER, 13},
    {"csheet", PEND_PAPER, 24}, {"dsheet", PEND_PAPER, 25}, {"env10", PEND_PAPER, 20}, {"env11", PEND_PAPER, 21},
    {"env12", PEND_PAPER, 22}, {"env14", PEND_PAPER, 23}, {"env9", PEND_PAPER, 19}, {"envb4", PEND_PAPER, 33},
    {"envb5", PEND_PAPER, 34}, {"envb6", PEND_PAPER, 35}, {"envc3", PEND_PAPER, 29}, {"envc4", PEND_PAPER, 30},
    {"envc5", PEND_PAPER, 28}, {"envc6", PEND_PAPER, 31}, {"envc65", PEND_PAPER, 32}, {"envdl", PEND_PAPER, 27},
    {"envitaly", PEND_PAPER, 36}, {"envmonarch", PEND_PAPER, 37}, {"envpersonal", PEND_PAPER, 38},
    {"esheet", PEND_PAPER, 26}, {"executive", PEND_PAPER, 7}, {"fanfoldlglgerman", PEND_PAPER, 41},
    {"fanfoldstdgerman", PEND_PAPER, 40}, {"fanfoldus", PEND_PAPER, 39}, {"folio", PEND_PAPER, 14},
    {"ledger", PEND_PAPER, 4}, {"legal", PEND_PAPER, 5}, {"letter", PEND_PAPER, 1}, {"lettersmall", PEND_PAPER, 2},
    {"note", PEND_PAPER, 18}, {"quarto", PEND_PAPER, 15}, {"statement", PEND_PAPER, 6}, {"tabloid", PEND_PAPER, 3},
    {"auto", PEND_SOURCE, 7}, {"cassette", PEND_SOURCE, 14}, {"envelope", PEND_SOURCE, 5},
    {"envmanual", PEND_SOURCE, 6}, {"largecapacity", PEND_SOURCE, 11}, {"largefmt", PEND_SOURCE, 10},
    {"lower", PEND_SOURCE, 2}, {"manual", PEND_SOURCE, 4}, {"middle", PEND_SOURCE, 3}, {"onlyone", PEND_SOURCE, 1},
    {"smallfmt", PEND_SOURCE, 9}, {"tractor", PEND_SOURCE, 8}, {"upper", PEND_SOURCE, 1},
    {"draft", PEND_QUALITY, -1}, {"low", PEND_QUALITY, -2}, {"medium", PEND_QUALITY, -3}, {"high", PEND_QUALITY, -4},
    {"color", PEND_COLOR, 2}, {"monochrome", PEND_COLOR, 1},
    {"simplex", PEND_DUPLEX, 1}, {"duplexhorizontal", PEND_DUPLEX, 3}, {"duplexvertical", PEND_DUPLEX, 2},
    {"dpi", -1, 0},
};
constexpr int32_t SETTING_COUNT = static_cast<int32_t>(std::size(SETTINGS));
// Adding or removing a row stops the build until this count is changed too.
static_assert(SETTING_COUNT == 66);

// Paper sizes by their number: the PWG media name and the size in hundredths of a
// millimetre (used as they are for a printer without CUPS, and asked of CUPS by name).
struct paper_size {
    // The value that a PEND_PAPER word stores.
    int16_t number;
    const char* media;
    int32_t width, length;
};
constexpr paper_size PAPERS[] = {
    {1, "na_letter_8.5x11in", 21590, 27940}, {2, "na_letter_8.5x11in", 21590, 27940},
    {3, "na_ledger_11x17in", 27940, 43180}, {4, "na_ledger_11x17in", 43180, 27940},
    {5, "na_legal_8.5x14in", 21590, 35560}, {6, "na_invoice_5.5x8.5in", 13970, 21590},
    {7, "na_executive_7.25x10.5in", 18415, 26670}, {8, "iso_a3_297x420mm", 29700, 42000},
    {9, "iso_a4_210x297mm", 21000, 29700}, {10, "iso_a4_210x297mm", 21000, 29700},
    {11, "iso_a5_148x210mm", 14800, 21000}, {12, "jis_b4_257x364mm", 25700, 36400},
    {13, "jis_b5_182x257mm", 18200, 25700}, {14, "na_foolscap_8.5x13in", 21590, 33020},
    {15, "na_quarto_8.5x10.83in", 21500, 27500}, {16, "na_10x14_10x14in", 25400, 35560},
    {17, "na_ledger_11x17in", 27940, 43180}, {18, "na_letter_8.5x11in", 21590, 27940},
    {19, "na_number-9_3.875x8.875in", 9843, 22543}, {20, "na_number-10_4.125x9.5in", 10478, 24130},
    {21, "na_number-11_4.5x10.375in", 11430, 26353}, {22, "na_number-12_4.75x11in", 12065, 27940},
    {23, "na_number-14_5x11.5in", 12700, 29210}, {24, "na_c_17x22in", 43180, 55880},
    {25, "na_d_22x34in", 55880, 86360}, {26, "na_e_34x44in", 86360, 111760},
    {27, "iso_dl_110x220mm", 11000, 22000}, {28, "iso_c5_162x229mm", 16200, 22900},
    {29, "iso_c3_324x458mm", 32400, 45800}, {30, "iso_c4_229x324mm", 22900, 32400},
    {31, "iso_c6_114x162mm", 11400, 16200}, {32, "iso_c6c5_114x229mm", 11400, 22900},
    {33, "iso_b4_250x353mm", 25000, 35300}, {34, "iso_b5_176x250mm", 17600, 25000},
    {35, "iso_b6_125x176mm", 12500, 17600}, {36, "om_italian_110x230mm", 11000, 23000},
    {37, "na_monarch_3.875x7.5in", 9843, 19050}, {38, "na_personal_3.625x6.5in", 9208, 16510},
    {39, "na_fanfold-us_11x14.875in", 37783, 27940}, {40, "na_fanfold-eur_8.5x12in", 21590, 30480},
    {41, "na_foolscap_8.5x13in", 21590, 33020},
};

// Null for a number without a row, which both callers allow for: print_request then leaves the
// media unset, and file_printer_facts falls back to number 9.
const paper_size* paper_of(int16_t number) {
    for (const paper_size& p : PAPERS)
        if (p.number == number) return &p;
    return nullptr;
}

// Translates a PEND_SOURCE value to the media source name of the request. Values without a case,
// such as 8 for "tractor" and 9 for "smallfmt", end up as "auto".
const char* source_keyword(int16_t v) {
    switch (v) {
    case 1: return "top";
    case 2: return "bottom";
    case 3: return "middle";
    case 4: case 6: return "manual";
    case 5: return "envelope";
    case 10: case 11: return "large-capacity";
    case 14: return "main";
    default: return "auto";
    }
}

// Returns a copy, so the text stays valid when the cell is released later; a cell that is not a
// live STRING gives an empty text.
std::string cell_text(value_cell c) {
    int32_t n = 0;
    const uint8_t* b = obj_live_of_kind(c, OBJ_STRING) ? obj_bytes(c, &n) : nullptr;
    return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n)) : std::string();
}

// The facts of the printer that stands in when there is no CUPS printer and the job
// goes to a file: the requested paper (A4 by default), no margins, 300 pixels per inch
// unless the settings ask for another resolution.
plat::PrinterFacts file_printer_facts(const plat::PrinterRequest& r) {
    plat::PrinterFacts f{};
    f.name = "PDF";
    f.driver = "Lumora PDF";
    f.port = "FILE:";
    // The settings' resolution counts only from 1 to 2400; outside that range, and when none was
    // asked for, 300 is used.
    f.res_x = f.res_y = r.dpi > 0 && r.dpi <= 2400 ? r.dpi : 300;
    const paper_size* p = paper_of(g_printer.pending[PEND_PAPER].set ? g_printer.pending[PEND_PAPER].value : 9);
    if (!p) p = paper_of(9);
    // Landscape exchanges the sides, so A4 becomes 29700 wide and 21000 long.
    f.page_width = r.landscape ? p->length : p->width;
    f.page_length = r.landscape ? p->width : p->length;
    f.color = true;
    return f;
}

// Lengths and margins are in hundredths of a millimetre, 2540 to the inch. An A4 width of 21000
// without margins at 300 pixels per inch gives 21000 * 300 / 2540 = 2480, with the fraction
// dropped. The product is formed in 64 bits so that it can't overflow, and margins wider than the
// page give 0.
int32_t printable_pixels(int32_t length, int32_t margin_a, int32_t margin_b, int32_t res) {
    int64_t hmm = std::max<int64_t>(int64_t{length} - margin_a - margin_b, 0);
    return static_cast<int32_t>(hmm * res / 2540);
}

// Has to follow every change of dc->facts, because the pixel sizes are stored and not worked out
// on reading.
void set_geometry(print_device* dc) {
    const plat::PrinterFacts& f = dc->facts;
    dc->pixels_x = printable_pixels(f.page_width, f.margin_left, f.margin_right, f.res_x);
    dc->pixels_y = printable_pixels(f.page_length, f.margin_top, f.margin_bottom, f.res_y);
}

void release_page_image(print_device* dc) {
    uint32_t old = dc->page_image;
    // The field is emptied before the reference is dropped, so code that runs during the release
    // finds no page image here.
    dc->page_image = NIL_HANDLE;
    cell_release(cell_ref(old));
}

// Puts a name reported by the printer into its variable, unless the script gave one itself. The
// new text is made before the old cell is released, so a failed allocation leaves the old value
// standing.
void store_name(script_context* ctx, printer_text_var* v, const std::string& text) {
    if (v->given || !ctx) return;
    value_cell c = text_cell(ctx, text.data(), static_cast<int64_t>(text.size()));
    if (cell_is_nil(c)) return;
    cell_release(v->cell);
    v->cell = c;
}

void copy_text(char* out, const std::string& text) {
    // 49 bytes and the closing zero fill the 50 byte fields of printer_state; longer names are
    // cut.
    size_t n = std::min<size_t>(text.size(), 49);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (plat::char_lower(static_cast<uint8_t>(a[i])) != plat::char_lower(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

// The two fixed text fields follow the printer in every case, while the three variables change
// only when there is a context and the script hasn't set them. A port that equals the printer's
// name is shown as "net:".
void refresh_names(script_context* ctx, print_device* dc) {
    printer_state& p = g_printer;
    store_name(ctx, &p.driver, dc->facts.driver);
    store_name(ctx, &p.port, dc->facts.port);
    store_name(ctx, &p.name, dc->facts.name);
    copy_text(p.device_text, dc->facts.name);
    if (equal_nocase(dc->facts.port, dc->facts.name)) std::strcpy(p.port_text, "net:");
    else copy_text(p.port_text, dc->facts.port);
}

// Makes a device from the pending settings; a null queue leaves the choice of printer to the
// platform. When no printer answers, allow_file decides between null and a device that can only
// write to a file. The caller takes ownership of the result and keeps it in g_printer.dc.
print_device* make_device(const char* queue, bool allow_file) {
    plat::PrinterRequest r = print_request();
    auto dc = std::make_unique<print_device>();
    dc->page_image = NIL_HANDLE;
    if (!plat::printer_facts(queue, r, &dc->facts)) {
        if (!allow_file) return nullptr;
        dc->facts = file_printer_facts(r);
        dc->file_only = true;
    }
    set_geometry(dc.get());
    return dc.release();
}

void free_device() {
    printer_state& p = g_printer;
    if (!p.dc) return;
    std::unique_ptr<print_device> dc(p.dc);
    // The global pointer is emptied before the page image is released, so nothing reached from
    // that release can find a device that is about to be deleted.
    p.dc = nullptr;
    release_page_image(dc.get());
}

// The object table goes: the printer and the texts that named its objects go with it.
void forget_on_table_free() {
    // The handle is dropped without a release, since the object it names goes with the table;
    // free_device then has only a nil handle to let go. The text cells below are overwritten for
    // the same reason.
    if (g_printer.dc) g_printer.dc->page_image = NIL_HANDLE;
    free_device();
    for (printer_text_var* v : {&g_printer.name, &g_printer.driver, &g_printer.port, &g_printer.output_file})
        *v = {cell_from_int32(0), false};
}

// A text variable of the printer (see the header).
void text_var(script_context* ctx, printer_text_var* v) {
    int32_t n = arg_unframe(ctx);
    // Without an argument this is a read: the value is pushed with a reference of its own, so the
    // stack and the variable can each release theirs.
    if (n == 0) {
        cell_addref(v->cell);
        vm_push(ctx, v->cell);
        return;
    }
    value_cell* arg = &ctx->stack_top[0];
    // Converts in the stack slot itself, so arg_drop later releases the converted text along with
    // the other arguments.
    if (!obj_live_of_kind(*arg, OBJ_STRING)) cell_store(arg, cell_to_string(ctx, *arg));
    int32_t len = 0;
    obj_bytes(*arg, &len);
    // Assigning the text the variable already holds works too, because the stack slot still keeps
    // a reference while the old one is released.
    cell_release(v->cell);
    // An empty text takes the script's value back: the cell returns to 0, and the next
    // refresh_names may fill in the printer's own name again.
    if (obj_live_of_kind(*arg, OBJ_STRING) && len > 0) {
        cell_addref(*arg);
        v->cell = *arg;
        v->given = true;
    } else {
        v->cell = cell_from_int32(0);
        v->given = false;
    }
    arg_drop(ctx, n);
}

// A cached capability: an unset cell reads the printer's value.
void caps_var(script_context* ctx, int id, int32_t index) {
    value_cell* cell = &ctx->sysvars[id];
    // The printer is asked only while the cell is nil, since the question may have to make the
    // device first. With a cached value the 0 stands in and no printer is touched.
    int32_t def = cell_is_nil(*cell) ? print_device_caps(ctx, index) : 0;
    sysvar_int(ctx, cell, def);
}

}  // namespace

printer_state& printer() { return g_printer; }

// Builds the request afresh from the pending settings at each call. A setting that was never given
// leaves its field at the default, so the printer's own choice can apply.
plat::PrinterRequest print_request() {
    const pending_setting* s = g_printer.pending;
    plat::PrinterRequest r{};
    if (s[PEND_PAPER].set)
        if (const paper_size* p = paper_of(s[PEND_PAPER].value)) r.media = p->media;
    r.landscape = s[PEND_ORIENTATION].set && s[PEND_ORIENTATION].value == 2;
    if (s[PEND_QUALITY].set) {
        // A positive number is a resolution, -1 to -4 are the quality words, and "draft" and "low"
        // both ask for "3". The 0 stored by "dpi" without a value sets neither field.
        int16_t q = s[PEND_QUALITY].value;
        if (q > 0) r.dpi = q;
        else if (q == -1 || q == -2) r.quality = "3";
        else if (q == -3) r.quality = "4";
        else if (q == -4) r.quality = "5";
    }
    if (s[PEND_COLOR].set) r.color_mode = s[PEND_COLOR].value == 1 ? "monochrome" : "color";
    // Value 2, "duplexvertical", turns on the long edge and 3, "duplexhorizontal", on the short
    // one.
    if (s[PEND_DUPLEX].set)
        r.sides = s[PEND_DUPLEX].value == 2 ? "two-sided-long-edge"
                  : s[PEND_DUPLEX].value == 3 ? "two-sided-short-edge"
                                              : "one-sided";
    if (s[PEND_SOURCE].set) r.media_source = source_keyword(s[PEND_SOURCE].value);
    return r;
}

std::string print_output_file(script_context* ctx) {
    printer_text_var& v = g_printer.output_file;
    if (!v.given) return {};
    // A value that is not a STRING is converted once and kept. The old cell is released only after
    // the conversion that reads it.
    if (ctx && !obj_live_of_kind(v.cell, OBJ_STRING)) {
        value_cell t = cell_to_string(ctx, v.cell);
        cell_release(v.cell);
        v.cell = t;
    }
    return cell_text(v.cell);
}

print_device* print_get_dc(script_context* ctx, bool apply) {
    printer_state& p = g_printer;
    // The usual case: an existing device is returned as it is, so pending settings don't take
    // effect until a call with apply set.
    if (p.dc && !apply) return p.dc;
    if (!p.dc) {
        print_reset_printer(nullptr);
        std::string queue = p.name.given ? cell_text(p.name.cell) : std::string();
        p.dc = make_device(queue.empty() ? nullptr : queue.c_str(), p.output_file.given);
        if (!p.dc) return nullptr;
    } else {
        // The pending settings reach the printer: its page may change size.
        plat::PrinterRequest r = print_request();
        plat::PrinterFacts f{};
        // A device made for a file stays one, even if a printer has turned up since. When a real
        // printer doesn't answer, its earlier facts are kept, so the device remains usable.
        if (p.dc->file_only) f = file_printer_facts(r);
        else if (!plat::printer_facts(p.dc->facts.name.c_str(), r, &f)) f = p.dc->facts;
        int32_t old_x = p.dc->pixels_x, old_y = p.dc->pixels_y;
        p.dc->facts = f;
        set_geometry(p.dc);
        // What has been drawn survives a change of settings as long as the pixel size stays the
        // same. With a new size the old image no longer fits, and print_page_image makes a blank
        // one on the next use.
        if (p.dc->pixels_x != old_x || p.dc->pixels_y != old_y) release_page_image(p.dc);
    }
    refresh_names(ctx, p.dc);
    return p.dc;
}

// Pending settings and text variables are left alone, so the next device is made with the same
// wishes. Without a context only the device goes and the cached cells keep their values.
void print_reset_printer(script_context* ctx) {
    free_device();
    if (!ctx) return;
    // Nil makes caps_var ask the printer again. The list includes var_printmetric, so the script's
    // choice of unit is lost together with the printer.
    for (int id : {SV_printcolorres, SV_printmetric, SV_printpixelsx, SV_printpixelsy, SV_printresx, SV_printresy,
                   SV_printsizex, SV_printsizey})
        cell_store(&ctx->sysvars[id], NIL_CELL);
}

int32_t print_device_caps(script_context* ctx, int32_t index) {
    print_device* dc = print_get_dc(ctx, false);
    if (!dc) return 0;
    const plat::PrinterFacts& f = dc->facts;
    switch (index) {
    // The printable size in whole millimetres, with 25.4 written as 254 / 10 to stay in integers:
    // 2480 pixels at 300 per inch give 2480 * 254 / 3000 = 209.
    case 4: return static_cast<int32_t>(int64_t{dc->pixels_x} * 254 / (int64_t{f.res_x} * 10));
    case 6: return static_cast<int32_t>(int64_t{dc->pixels_y} * 254 / (int64_t{f.res_y} * 10));
    case 8: return dc->pixels_x;
    case 10: return dc->pixels_y;
    case 12: return 32;
    case 88: return f.res_x;
    case 90: return f.res_y;
    case 108: return f.color ? 24 : 8;
    default: return 0;
    }
}

image_object* print_page_image(script_context* ctx, print_device* dc) {
    if (!dc) return nullptr;
    if (image_object* im = image_of(dc->page_image)) return im;
    uint32_t h = image_create(ctx, dc->pixels_x, dc->pixels_y, 32, 0, nullptr, nullptr, nullptr, nullptr);
    image_object* im = image_of(h);
    // A record without pixels counts as a failure as well; its reference is given back and
    // dc->page_image isn't changed.
    if (!im || !im->bitmap) {
        cell_release(cell_ref(h));
        return nullptr;
    }
    plat::surface_fill_rect(im->bitmap, plat::RasterRect{0, 0, dc->pixels_x, dc->pixels_y}, 0xFFFFFF);
    im->text.resolution_x = dc->facts.res_x;
    im->text.resolution_y = dc->facts.res_y;
    // HTML text on the printer uses system fonts, without anti-aliased ones.
    im->text.html_anti_font = 0;
    im->text.html_win_font = 1;
    // Stored only once the page is complete. The reference from image_create passes to the device
    // here, and release_page_image gives it back.
    dc->page_image = h;
    return im;
}

void kw_printselect(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    // The old printer goes before the dialog opens, so cancelling answers 0 and leaves none
    // selected; the next print_get_dc then makes one by name or default.
    print_reset_printer(ctx);
    std::vector<plat::PrinterDestination> dests = plat::printer_destinations();
    int chosen = print_select_dialog(ctx, dests);
    if (chosen >= 0) g_printer.dc = make_device(dests[static_cast<size_t>(chosen)].name.c_str(), false);
    vm_push_int(ctx, g_printer.dc ? 1 : 0);
}

void kw_printset(script_context* ctx) {
    arg_drop(ctx, arg_unframe(ctx));
    graphics_state* g = ctx->graphics;
    if (!g) return;
    // The screen image first, so that without a printer drawing stays there.
    uint32_t old = g->draw_image;
    g->draw_image = NIL_HANDLE;
    cell_release(cell_ref(old));
    image_get_current(ctx);
    // Without a printer both calls hand null on, and the function ends with the screen image in
    // place.
    image_object* page = print_page_image(ctx, print_get_dc(ctx, false));
    if (!page) return;
    // The device and the graphics state each hold a reference to the page, so either can let go of
    // it first. The old image is read again because image_get_current may have set a new one.
    cell_addref(cell_ref(page->handle));
    old = g->draw_image;
    g->draw_image = page->handle;
    cell_release(cell_ref(old));
}

void kw_printsettings(script_context* ctx) {
    static const char* words[SETTING_COUNT + 1] = {nullptr};
    // Filled on the first call only: an empty slot 1 shows that the words are still missing. Slot
    // 0 stays null, so SETTINGS[i] is found at index i + 1.
    if (!words[1])
        for (int32_t i = 0; i < SETTING_COUNT; i++) words[i + 1] = SETTINGS[i].word;
    static option_table table{0, words, 0};
    int32_t n = arg_unframe(ctx);
    for (int32_t i = 0; i < n; i++) {
        int32_t k = arg_option_index(&table, SETTING_COUNT + 1, ctx->stack_top[i]);
        // Arguments that match no word are passed over without ending the loop.
        if (k <= 0) continue;
        const setting_word& w = SETTINGS[k - 1];
        if (w.setting < 0) {
            int16_t q = 0;
            // The value after "dpi" is consumed here, so it isn't looked up as a word: "dpi", 600
            // stores 600 as the quality. Because the slot is shared, whichever of "dpi" and a
            // quality word comes last wins.
            if (i + 1 < n) q = static_cast<int16_t>(cell_to_int(ctx, ctx->stack_top[++i]));
            g_printer.pending[PEND_QUALITY] = {true, q};
        } else {
            g_printer.pending[w.setting] = {true, w.value};
        }
    }
    arg_drop(ctx, n);
    // Settings add up over several calls, since only the slots named are changed. Even a call
    // without arguments makes the printer or refreshes its facts and names.
    print_get_dc(ctx, true);
}

void kw_var_printcmyk(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_printcmyk], 0); }
// The last argument is an index that print_device_caps must have a case for; any other would read
// as 0.
void kw_var_printcolorres(script_context* ctx) { caps_var(ctx, SV_printcolorres, 108); }
void kw_var_printdriver(script_context* ctx) { text_var(ctx, &g_printer.driver); }
void kw_var_printfilename(script_context* ctx) { text_var(ctx, &g_printer.output_file); }
void kw_var_printmetric(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_printmetric], 0); }
void kw_var_printname(script_context* ctx) { text_var(ctx, &g_printer.name); }
void kw_var_printpixelsx(script_context* ctx) { caps_var(ctx, SV_printpixelsx, 8); }
void kw_var_printpixelsy(script_context* ctx) { caps_var(ctx, SV_printpixelsy, 10); }
void kw_var_printport(script_context* ctx) { text_var(ctx, &g_printer.port); }
void kw_var_printresx(script_context* ctx) { caps_var(ctx, SV_printresx, 88); }
void kw_var_printresy(script_context* ctx) { caps_var(ctx, SV_printresy, 90); }
void kw_var_printsizex(script_context* ctx) { caps_var(ctx, SV_printsizex, 4); }
void kw_var_printsizey(script_context* ctx) { caps_var(ctx, SV_printsizey, 6); }

void print_register() {
    // Run once by hand to bring the text variables to their integer 0, then registered so that the
    // same happens whenever the object table is freed.
    forget_on_table_free();
    obj_table_on_free(forget_on_table_free);
}
