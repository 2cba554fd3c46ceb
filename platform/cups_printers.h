// Printers as CUPS destinations, through libcups loaded on first use. The server is
// libcups' own choice, so CUPS_SERVER and the user's client.conf are honoured. Names
// and titles cross as Windows-1252 here and as UTF-8 to CUPS.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct PrinterDestination {
    std::string name;  // the queue name ("name/instance" for an instance)
    bool is_default;
};

// Stands in for EnumPrinters: the destinations the server lists, in its order.
// Empty when libcups or the server cannot be reached.
std::vector<PrinterDestination> printer_destinations();

// What the job asks of the printer: a PWG media name (empty: the printer's default),
// the orientation, a resolution (0: the printer's default) and the other page settings
// as IPP keywords (empty: not given).
struct PrinterRequest {
    std::string media;
    bool landscape;
    int32_t dpi;
    std::string sides, color_mode, media_source, quality;
};

// A printer's facts as the job needs them.
struct PrinterFacts {
    std::string name;    // the queue
    std::string driver;  // make and model, or "CUPS"
    std::string port;    // the device URI without any user information, or the server
    int32_t res_x, res_y;                        // pixels per inch
    int32_t page_width, page_length;             // hundredths of millimetres, as oriented
    int32_t margin_left, margin_top, margin_right, margin_bottom;  // likewise
    bool postscript;     // the printer takes PostScript but not PDF
    bool color;
};

// Stands in for OpenPrinter and DocumentProperties: the facts of the named destination
// (null: the default one) for a request; false when there is no such printer.
bool printer_facts(const char* name, const PrinterRequest& request, PrinterFacts* out);

// Stands in for the spooler taking a finished document: submits the file to the queue
// with the title and the request's settings as job options. False when the server
// refused it.
bool printer_submit(const char* queue, const char* path, const char* title, const char* format,
                    const PrinterRequest& request);

}  // namespace plat
