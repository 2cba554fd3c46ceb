/*
 * Gives the benchmarks one shared table of baseline coverage kernels.
 */
#pragma once
#include "platform/raster/coverage_kernels.h"

const plat::CoverageKernels& coverage_reference_kernels();
