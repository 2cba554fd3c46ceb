// The pixel keywords: imageprocess (grey, invert, tint, toward a colour and in part)
// and imageunsharp (sharpening with an unsharp mask), both in place on the image that
// their first argument names.
#pragma once

struct script_context;
struct image_object;

// Sharpens an image: amount is the multiple of the difference (a percent x 0.01),
// radius sets the Gaussian, threshold x 3 the distance below which pixels stay.
void image_unsharp(image_object* im, double amount, double radius, double threshold);

void kw_imageprocess(script_context* ctx);
void kw_imageunsharp(script_context* ctx);
