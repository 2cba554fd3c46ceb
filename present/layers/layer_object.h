// Layer objects (kind LAYER): named pictures, texts and shapes shown over the screen
// image. Finding or making a layer by name, marking its boxes dirty, the images and
// frame lists it shows, and its destruction.
#pragma once
#include <cstdint>

#include "present/layers/layer_record.h"

bool layer_is_handle(uint32_t handle);

// A new layer appended to the context's layer list (one reference, for the caller).
uint32_t layer_new(script_context* ctx, const char* name, int32_t name_length);
// The cell that holds the layer (or the ARRAY element) for index i, or null; a name
// that names nothing makes a new layer in the global variable of that name.
value_cell* layer_resolve(script_context* ctx, value_cell* arg, int32_t index);
// The layer handle word that layer_resolve yields, or 0 when it yields no layer.
uint32_t layer_handle_at(script_context* ctx, value_cell* arg, int32_t index);

void layer_mark_redraw(uint32_t layer);
void layer_attach_image(uint32_t layer, value_cell image);
void layer_detach_image(uint32_t layer);
void layer_attach_frames(uint32_t layer, value_cell frames);
void layer_detach_frames(uint32_t layer);
void layer_redraw_image_users(script_context* ctx, value_cell image);
void layer_detach_image_users(image_object* image);
// Takes everything a layer shows off it and it out of the list and the rings, as its
// destruction does, but leaves the object (a put layer still held elsewhere).
void layer_retire(uint32_t layer);
void layer_destroy(uint32_t handle);

// The text services a layer needs (measuring and laying out its text); a layer
// text measures as empty until the text layout provides them.
void layer_text_measure(script_context* ctx, layer_object* l);

void layer_objects_register();
