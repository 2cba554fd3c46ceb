// Console output.
#pragma once
#include "engine/context.h"

// Writes the text of each argument, first to last, to standard output, with
// nothing between them; pushes nothing.
void kw_consolewrite(script_context* ctx);
