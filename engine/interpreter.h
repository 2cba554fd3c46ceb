// The interpreter loop: runs the loaded program's code words until the script ends
// or stops, dispatching queued triggers and servicing the active input field.
#pragma once
#include "engine/context.h"

void vm_run(script_context* ctx);
bool vm_dispatch_trigger(script_context* ctx);
