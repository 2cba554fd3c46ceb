// drawgradient: fills the connected area around a point with a linear or radial
// gradient through colour stops, optionally dithered.
#pragma once

struct script_context;

void kw_drawgradient(script_context* ctx);
