// The presentation's registrations: its context record with its defaults, and its
// work between two instructions (the active input field, due triggers).
#pragma once
#include "engine/context.h"

// Releases the display images of the context.
void script_release_display(script_context* ctx);
// Registers the presentation's kinds, context record, defaults and interpreter hooks.
void present_register();
