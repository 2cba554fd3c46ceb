// SDL2_mixer, loaded when the first MCI command needs it rather than linked: it maps
// the decoders of every format it knows (MP3, Ogg, FLAC, MIDI's synthesiser), which a
// script that never sends a command does not need.
#pragma once
#include <SDL_mixer.h>

namespace plat {

// The functions the MCI command interpreter uses, taken from the loaded library.
struct MixerApi {
    decltype(&::Mix_Init) Init;
    decltype(&::Mix_OpenAudioDevice) OpenAudioDevice;
    decltype(&::Mix_CloseAudio) CloseAudio;
    decltype(&::Mix_QuerySpec) QuerySpec;
    decltype(&::Mix_AllocateChannels) AllocateChannels;
    decltype(&::Mix_LoadWAV_RW) LoadWAV_RW;
    decltype(&::Mix_QuickLoad_RAW) QuickLoad_RAW;
    decltype(&::Mix_FreeChunk) FreeChunk;
    decltype(&::Mix_PlayChannelTimed) PlayChannelTimed;
    decltype(&::Mix_HaltChannel) HaltChannel;
    decltype(&::Mix_Pause) Pause;
    decltype(&::Mix_Resume) Resume;
    decltype(&::Mix_Playing) Playing;
    decltype(&::Mix_RegisterEffect) RegisterEffect;
};

// Loads the library once (any thread); null when it or one of its functions is
// missing, and every MCI device then fails to open.
const MixerApi* mixer_api_load();

}  // namespace plat
