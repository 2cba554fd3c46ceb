// The row kernels of the pixel keywords: grey, invert and tint of 32-bit pixels, and
// the unsharp mask (a separable Gaussian blur that normalises at the line ends, then
// the image plus a multiple of its difference from the blur). Plain buffers only; the
// keywords in graphics/image_process read and write the images.
#pragma once
#include <cstddef>
#include <cstdint>

enum process_mode : int32_t { PROCESS_NONE = 0, PROCESS_GREYSCALE = 1, PROCESS_INVERT = 2, PROCESS_TINT = 3 };

struct process_params {
    int32_t mode;
    int32_t percent;  // used as given; results keep their low 8 bits
    uint32_t red, green, blue;  // the colour's channels, 255 each without a colour
};

// Changes the B, G, R bytes of `height` rows of 32-bit pixels (the fourth byte stays).
void process_pixels_32(uint8_t* pixels, ptrdiff_t stride, int32_t width, int32_t height, const process_params& p);
// Bitwise not of every byte.
void invert_bytes(uint8_t* bytes, size_t count);

// The number of taps of the Gaussian kernel for a radius (sigma = |radius| + 1).
int32_t unsharp_kernel_length(double radius);
// Fills taps[0 .. n-1] (n from unsharp_kernel_length): symmetric, summing to 1.
void unsharp_kernel(double radius, double* taps, int32_t n);

// Pixels of three channels, 3 bytes each, rows top-down and packed (3 x width bytes).
struct rgb_plane {
    uint8_t* bytes;
    int32_t width, height;
};

// Convolves every row of `src` with the taps into `dst` (same size), the pixels past
// a line's ends left out and the sum divided by the taps used; results are rounded
// (add 0.5, truncate). False when the program heap refused a work buffer (`dst` is
// then incomplete).
bool blur_rows(const rgb_plane& src, const rgb_plane& dst, const double* taps, int32_t n);
// The same down every column.
bool blur_columns(const rgb_plane& src, const rgb_plane& dst, const double* taps, int32_t n);

// Per pixel of one row: d = pixel - blur per channel; with t3 > 0, a non-zero d and
// |d|^2 < t3^2 leave the pixel; otherwise each channel becomes amount x d + pixel,
// truncated and limited to 0..255. `pixels` has `step` bytes a pixel (3 or 4, the
// fourth untouched), `blur` 3.
void unsharp_combine_row(uint8_t* pixels, int32_t step, const uint8_t* blur, int32_t width, double amount,
                         int64_t t3);
