// The sound and MCI part of a context (made by the system services' context hooks).
#pragma once
#include <cstdint>

struct sound_state {
    uint8_t mci_used;  // an MCI command was sent: every device closes when the context goes
};
