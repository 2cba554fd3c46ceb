// Loading image files: the default-extension search, the format test on the first
// 64 bytes (the extension plays no part), and the readers of every format. The
// library-backed readers (JPEG, PNG, TIFF, metafiles) register themselves; a format
// whose reader is absent gives the result of a file that cannot be read.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

enum class image_format : uint8_t { none, ico, bmp, pic, gif, tiff, png, metafile, jpeg };

// The format the first bytes of a file show (n of them; the rest counts as zero),
// and for a metafile the byte size handed to its reader.
image_format image_sniff(const uint8_t* bytes, int32_t n, uint32_t* metafile_size);

// A registered reader: the file at its start, the context, the metafile byte size.
using image_reader = value_cell (*)(value_cell file, script_context* ctx, uint32_t size);
void image_reader_register(image_format format, image_reader reader);

// Reads an open file (at its start) with the reader its first bytes call for; the
// reader's cell, or 0. The file stays open.
value_cell image_read_open_file(script_context* ctx, value_cell file);
// Finds the file by its name and the image extensions, reads and closes it: an image,
// a frame list, or 0 (MISSINGFILE raised when nothing is found and `report` is set).
value_cell image_load_file(script_context* ctx, bool report, const char* name);

// Sets the loader that image arguments use.
void image_files_register();
