// The process's one printer: made on first need from the printer named by
// `var_printname` or the default CUPS destination, its page settings, the print
// dialog, drawing straight onto the printer page, and the printer variables.
#pragma once
#include <cstdint>
#include <string>

#include "engine/value_cell.h"
#include "platform/cups_printers.h"

struct script_context;

// The printer "device context": the printer's facts and the page image that drawing on
// the printer goes to (the printable area at the printer's resolution).
struct print_device {
    plat::PrinterFacts facts;
    bool file_only;       // no CUPS printer: jobs can only go to `var_printfilename`
    uint32_t page_image;  // IMAGE handle word, a reference held; nil until first needed
    int32_t pixels_x, pixels_y;
};

struct pending_setting {
    bool set;
    int16_t value;
};

enum pending_index { PEND_ORIENTATION, PEND_PAPER, PEND_SOURCE, PEND_QUALITY, PEND_COLOR, PEND_DUPLEX, PEND_COUNT };

// One text variable of the printer: its cell (integer 0 or a STRING) and whether the
// script gave it.
struct printer_text_var {
    value_cell cell;
    bool given;
};

struct printer_state {
    print_device* dc;  // null until made
    printer_text_var name, driver, port, output_file;
    pending_setting pending[PEND_COUNT];
    char device_text[50];
    char port_text[50];
};

printer_state& printer();

// The printer, made when there is none; with apply set the pending settings are
// applied and the name variables refreshed. Null when there is no printer.
print_device* print_get_dc(script_context* ctx, bool apply);
// Forgets the printer; with a context its cached capability variables read afresh.
void print_reset_printer(script_context* ctx);
// A device capability of the printer (the numbering of GetDeviceCaps: 4, 6, 8, 10, 12,
// 88, 90, 108), making it when needed; 0 without one.
int32_t print_device_caps(script_context* ctx, int32_t index);
// The printer's page image, made (white) when needed; null without a printer.
struct image_object;
image_object* print_page_image(script_context* ctx, print_device* dc);
// The page settings as the CUPS request carries them.
plat::PrinterRequest print_request();
// The output file the script gave (`var_printfilename`), as text; empty when none.
std::string print_output_file(script_context* ctx);


void print_register();

void kw_printselect(script_context* ctx);
void kw_printset(script_context* ctx);
void kw_printsettings(script_context* ctx);
void kw_var_printcmyk(script_context* ctx);
void kw_var_printcolorres(script_context* ctx);
void kw_var_printdriver(script_context* ctx);
void kw_var_printfilename(script_context* ctx);
void kw_var_printmetric(script_context* ctx);
void kw_var_printname(script_context* ctx);
void kw_var_printpixelsx(script_context* ctx);
void kw_var_printpixelsy(script_context* ctx);
void kw_var_printport(script_context* ctx);
void kw_var_printresx(script_context* ctx);
void kw_var_printresy(script_context* ctx);
void kw_var_printsizex(script_context* ctx);
void kw_var_printsizey(script_context* ctx);
