// Writing zip archives: filezip stores a list of files, deflated, under their
// base names. The archive is written by minizip through the file device layer, so
// it may be created on any writable device and its files read from any device.
#pragma once
#include "engine/context.h"

void kw_filezip(script_context* ctx);
