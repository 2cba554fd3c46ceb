// The system services' part of a context (sound and MCI) and their defaults.
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "system/sound/sound_state.h"

// Registers the system services' context record, defaults, and the network devices.
void system_register();
