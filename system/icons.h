// fileiconset: the images of an icon file written into a program file as its icon
// and icon group resources, in a Windows program file's resource section or in the
// resource directory of a program made by lmbind.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/context.h"

// One image of an icon file, with what its header says of it.
struct icon_image {
    std::vector<uint8_t> bytes;  // as the file holds them
    int32_t width, height;
    int32_t planes, bits;
};

// Reads an icon file through the file devices: 1 with its images, else the
// keyword's negative code (-1 it does not open, -5 its directory is cut, -7 an
// image is cut or its header does not match its bytes, -14 to -18 its header).
int32_t fileicon_read(script_context* ctx, const char* name, std::vector<icon_image>* out);
// The icon group directory of the images: 6 bytes, then 14 for each image, whose
// icon resources are numbered from `first`.
std::vector<uint8_t> fileicon_group(const std::vector<icon_image>& images, uint32_t first);

void kw_fileiconset(script_context* ctx);
