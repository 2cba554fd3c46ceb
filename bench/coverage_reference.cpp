// The coverage kernels' arithmetic built without vectorisation: the reference the
// shipped kernels are measured against.
#include "bench/coverage_reference.h"

#define COVERAGE_KERNEL_NS reference
#include "platform/raster/coverage_kernels.inc"

const plat::CoverageKernels& coverage_reference_kernels() {
    static const plat::CoverageKernels k = {reference::kernel_coverage_reduce, reference::kernel_blend_alpha32,
                                             reference::kernel_blend_colour};
    return k;
}
