// The `mci` keyword: one media control command string sent to the platform's
// interpreter, answered by its reply text or the name of its error. A context that
// sent any closes every device when it goes.
#pragma once
#include <cstdint>

struct script_context;

void kw_mci(script_context* ctx);
// The name of an error code of the twelve the keyword names, or null.
const char* mci_error_name(uint32_t code);
// Registers the closing of the devices when a context that used them goes.
void mci_keyword_register();
