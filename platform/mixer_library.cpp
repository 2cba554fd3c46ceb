/*
 * Fetches the SDL2_mixer functions by name at run time and hands out one shared table of them. The
 * first caller of mixer_api_load does the lookup under std::call_once, which makes other threads
 * wait for it; the outcome stays for the life of the process, so a failed load is not tried again.
 */
#include "platform/mixer_library.h"

#include <mutex>

#include "platform/library_symbols.h"

namespace plat {

namespace {

MixerApi api;
bool loaded = false;

bool load_all() {
    void* lib = library_open("libSDL2_mixer-2.0.so.0");
    if (!lib) return false;
    bool ok = true;
    // The lookup stands left of &&, so one missing function does not skip the rest.
    ok = library_take(lib, "Mix_Init", &api.Init) && ok;
    ok = library_take(lib, "Mix_OpenAudioDevice", &api.OpenAudioDevice) && ok;
    ok = library_take(lib, "Mix_CloseAudio", &api.CloseAudio) && ok;
    ok = library_take(lib, "Mix_QuerySpec", &api.QuerySpec) && ok;
    ok = library_take(lib, "Mix_AllocateChannels", &api.AllocateChannels) && ok;
    ok = library_take(lib, "Mix_LoadWAV_RW", &api.LoadWAV_RW) && ok;
    ok = library_take(lib, "Mix_QuickLoad_RAW", &api.QuickLoad_RAW) && ok;
    ok = library_take(lib, "Mix_FreeChunk", &api.FreeChunk) && ok;
    ok = library_take(lib, "Mix_PlayChannelTimed", &api.PlayChannelTimed) && ok;
    ok = library_take(lib, "Mix_HaltChannel", &api.HaltChannel) && ok;
    ok = library_take(lib, "Mix_Pause", &api.Pause) && ok;
    ok = library_take(lib, "Mix_Resume", &api.Resume) && ok;
    ok = library_take(lib, "Mix_Playing", &api.Playing) && ok;
    ok = library_take(lib, "Mix_RegisterEffect", &api.RegisterEffect) && ok;
    return ok;
}

}  // namespace

const MixerApi* mixer_api_load() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

}  // namespace plat
