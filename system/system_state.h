// The system services' part of a context (sound and MCI) and their defaults.
#pragma once
#include <cstdint>

#include "engine/context.h"

struct sound_state {
    uint8_t mci_used;  // an MCI command was sent: every device closes when the context goes
};

// Registers the system services' context record, defaults, and the network devices.
void system_register();
