// Every unit registers its kinds, devices, hooks and start-up names once for the
// whole test program, before any test makes an object table (as start-up does).
#include "engine/subsystems.h"

namespace {
[[maybe_unused]] const bool registered = (subsystems_register(), true);
}
