// The record of the MEASURE object, apart from the measure operations, so that the
// conversions can read measures without depending on the code that makes them.
#pragma once
#include <cstdint>

// The MEASURE object's block (a private object). Absent parts hold 0; the
// has-flags only decide what the text form shows.
struct measure_object {
    uint32_t own_handle;
    uint8_t has_absolute;
    double absolute;  // pixels
    uint8_t has_inches;
    double inches;
    uint8_t has_fraction;
    double fraction;  // of the image's width (x) or height (y); 1.0 is the whole size
};
