// The string keywords.
#pragma once
#include "engine/context.h"

// Joins the texts of its arguments, the one nearest the frame first, and pushes the
// joined text, normalised so that an exact number becomes that number.
void kw_strcat(script_context* ctx);
