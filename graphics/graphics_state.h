// The images subsystem's registrations: its object kind, its context record
// (graphics/graphics_record.h) and its defaults.
#pragma once
#include "engine/context.h"
#include "graphics/graphics_record.h"

// Registers the images subsystem's kind, context record and defaults.
void graphics_register();
