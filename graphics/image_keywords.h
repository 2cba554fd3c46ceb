// The image keywords: making, loading, copying, converting and grabbing images,
// putting them on the draw image (stretched, and playing frames with their delays),
// offsets, resolutions, delays, masks, calc images, flood regions, and the image
// family's system variables.
#pragma once

struct script_context;

void kw_imageconvert(script_context* ctx);
void kw_imagecopy(script_context* ctx);
void kw_imagecalcset(script_context* ctx);
void kw_imagecalcsource(script_context* ctx);
void kw_imagedelay(script_context* ctx);
void kw_imagedensity(script_context* ctx);
void kw_imagefree(script_context* ctx);
void kw_imageget(script_context* ctx);
void kw_imageload(script_context* ctx);
void kw_imagemaskget(script_context* ctx);
void kw_imagemaskset(script_context* ctx);
void kw_imagenew(script_context* ctx);
void kw_imageposition(script_context* ctx);
void kw_imageput(script_context* ctx);
void kw_imageflood(script_context* ctx);

void kw_var_imagecompressed(script_context* ctx);
void kw_var_imagedither(script_context* ctx);
void kw_var_imageedgecolor(script_context* ctx);
void kw_var_imageedgeenabled(script_context* ctx);
void kw_var_imagefadebarsize(script_context* ctx);
void kw_var_imagefastscale(script_context* ctx);
void kw_var_imagefloatlast(script_context* ctx);
void kw_var_imagepreload(script_context* ctx);
void kw_var_imagetranenabled(script_context* ctx);
