// The interpreter loop: runs the loaded program's code words until the script ends
// or stops, letting the subsystems' hooks work between instructions (engine/yield.h).
#pragma once
#include "engine/context.h"

void vm_run(script_context* ctx);
