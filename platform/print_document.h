// Printed documents: pages of printer pixels written as PDF or PostScript with cairo
// (loaded on first use), JPEG pictures embedded as their own bytes.
#pragma once
#include <cstdint>
#include <string>

#include "platform/raster/surface.h"

namespace plat {

struct PrintDocument;

enum class PrintFormat { pdf, postscript };

// A picture placed on a page as its JPEG file bytes, so the document carries them
// unchanged. The destination is in printer pixels of the printable area.
struct PrintJpeg {
    const uint8_t* bytes;
    uint32_t size;
    int32_t width, height;  // the picture's pixels
    double left, top, right, bottom;
};

// The geometry of a page: its size in points, the printer's pixels per inch and the
// printable area's top-left corner in points from the page's.
struct PrintPageGeometry {
    double width_pt, height_pt;
    double res_x, res_y;
    double origin_x_pt, origin_y_pt;
};

// A new empty file for a document on its way to the spooler, in $TMPDIR (else /tmp),
// readable by its owner alone; empty when none can be made.
std::string print_spool_file();
// Stands in for deleting the spooled copy once the spooler has it.
void print_spool_remove(const std::string& path);

// Stands in for StartDoc: a new document written to the native path; null when the
// file or the library cannot be opened.
PrintDocument* print_document_open(const char* path, PrintFormat format);
// Stands in for EndPage: writes one page, the raster (32-bit, a printer pixel each,
// covering the printable area) and then the JPEG pictures over it, clipped to the
// printable area. False when the document can no longer be written.
bool print_document_page(PrintDocument* doc, const PrintPageGeometry& page, const Surface* raster,
                         const PrintJpeg* jpegs, int32_t jpeg_count);
// Stands in for EndDoc (or AbortDoc with abort set, which leaves no file): finishes
// and frees the document; false when it could not be written whole.
bool print_document_close(PrintDocument* doc, bool abort);

}  // namespace plat
