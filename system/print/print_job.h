// Print jobs: the job and page routines, the one-shot print of one picture, the
// output routine that places a picture on the page, and their keywords.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cups_printers.h"
#include "platform/print_document.h"
#include "platform/raster/surface.h"
#include "system/print/print_layout.h"

struct script_context;
struct print_device;

// Status codes the print keywords push.
enum print_status : int32_t {
    PRINT_OK = 0,
    PRINT_NO_PICTURE = 3,
    PRINT_NO_PRINTER = 6,
    PRINT_DRAW_FAILED = 9,
    PRINT_DOC_REFUSED = 11,
    PRINT_ABORT_PROC = 13,
    PRINT_PAGE_REFUSED = 14,
    PRINT_END_PAGE_FAILED = 16,
    PRINT_END_DOC_FAILED = 17,
    PRINT_NO_DIB = 20,
    PRINT_CAPTURE_FAILED = 21,
};

// A JPEG picture waiting on the open page, with its own copy of the bytes.
struct print_page_jpeg {
    std::vector<uint8_t> bytes;
    int32_t width, height;
    print_rect dest;
};

struct print_job {
    bool job_open, page_open, cancelled;
    char document_name[32];
    plat::PrintDocument* doc;  // null when the job could not be started
    std::string spool;         // the file on its way to the queue; empty when printing to a file
    std::string queue;
    plat::PrintFormat format;
    plat::PrinterRequest request;
    std::vector<print_page_jpeg> jpegs;
};

print_job& print_job_state();
// Takes the status dialog's events: true once the open job was cancelled. The print
// routines call it wherever the system would call the job's abort procedure.
bool print_job_check_cancel(script_context* ctx);

// A picture to print: its pixels, or a file's bytes that it keeps (JPEG 4, PNG 5,
// metafile 999), and its size.
struct print_picture {
    const plat::Surface* pixels;
    uint32_t compression;
    const uint8_t* bytes;
    uint32_t size;
    int32_t width, height;
    bool four_channels;  // CMYK JPEG data
};

// The job routines: each returns 1 when it did its work, 0 when there was none to do,
// and sets *status when the system refused it.
int32_t print_start_doc(script_context* ctx, const char* name, int32_t* status);
int32_t print_start_page(script_context* ctx, int32_t* status);
int32_t print_end_page(script_context* ctx, int32_t* status);
int32_t print_end_doc(script_context* ctx, int32_t* status);

// Places the picture on the open page in the rectangle (printer pixels): JPEG bytes go
// into the document as they are, everything else is drawn on the page. 0 when nothing
// could be drawn.
int32_t print_stretch_dib(script_context* ctx, print_device* dc, const print_rect& r, const print_picture& pic);
// The one-shot print: opens a job and a page when none is open, places the picture by
// the layout and closes what it opened. Returns a status code.
int32_t print_dib(script_context* ctx, const print_picture* pic, const print_layout& layout, const char* name);

void print_job_register();

void kw_printstart(script_context* ctx);
void kw_printstartpage(script_context* ctx);
void kw_printendpage(script_context* ctx);
void kw_printend(script_context* ctx);
void kw_printimage(script_context* ctx);
