// The program's simple sound player: one WAV file image from memory at a time for
// the whole process, played asynchronously through SDL's audio, each sound on a
// device opened in the sound's own format (SDL converts for the hardware). Starting
// a sound ends the one before: that one goes silent at once and its device closes in
// the background, while a fresh device, whose first callback comes at once, takes
// the new sound. A device whose sound has ended closes in the background too.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Stands in for PlaySound(image, null, SND_MEMORY | SND_ASYNC): ends the current
// sound and starts this one. The image must stay alive and unchanged until it ends,
// is stopped or is forgotten. False, with nothing playing, when the image is no
// playable WAV or no device opens.
bool sound_play_memory(const uint8_t* image, size_t size);
// Stands in for PlaySound(null, null, SND_ASYNC): ends the current sound, if any.
void sound_stop();
// Stands in for the probe PlaySound(null, null, SND_ASYNC | SND_NODEFAULT |
// SND_NOSTOP) answering nonzero: whether a sound is still playing.
bool sound_busy();
// The image's bytes are about to go (no Windows counterpart: its player copies):
// ends the current sound when it plays from them.
void sound_forget(const uint8_t* image);
// For measurements: nanoseconds from the latest start to the moment its first
// samples were handed to the device; -1 until they are.
int64_t sound_start_delay_ns();
// For tests: how many sounds were started since the program began.
uint64_t sound_start_count();

}  // namespace plat
