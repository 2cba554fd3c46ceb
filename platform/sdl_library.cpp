/*
 * Loads SDL2 at run time into one shared table of function pointers, and starts SDL's audio on
 * request. Both entry points do their work once and keep the answer, so a failure is final for the
 * process. Audio start loads the table first, then tries the driver SDL picks and falls back to
 * the "dummy" driver when no device opens. Loading the table initialises no part of SDL; callers
 * do that through its pointers.
 */
#include "platform/sdl_library.h"

#include <cstdlib>
#include <mutex>

#include "platform/library_symbols.h"

namespace plat {

namespace {

// Static storage starts as zeros, so the Xlib entries stay null when libX11 cannot be opened. The
// table and the flag are written only inside call_once and read after it, which lets threads share
// them without a lock.
SdlApi api;
bool loaded = false;

// Every SDL name is required: one missing function makes the whole load fail, so a caller that
// gets the table need not test its SDL entries one by one.
bool load_all() {
    void* sdl = library_open("libSDL2-2.0.so.0");
    if (!sdl) return false;
    bool ok = true;
    // The lookup stands on the left of && so that it runs whatever came before. With the operands
    // swapped, the first failure would skip all later lookups.
    ok = library_take(sdl, "SDL_CreateRenderer", &api.CreateRenderer) && ok;
    ok = library_take(sdl, "SDL_CreateSystemCursor", &api.CreateSystemCursor) && ok;
    ok = library_take(sdl, "SDL_CreateTexture", &api.CreateTexture) && ok;
    ok = library_take(sdl, "SDL_CreateWindow", &api.CreateWindow) && ok;
    ok = library_take(sdl, "SDL_DestroyRenderer", &api.DestroyRenderer) && ok;
    ok = library_take(sdl, "SDL_DestroyTexture", &api.DestroyTexture) && ok;
    ok = library_take(sdl, "SDL_DestroyWindow", &api.DestroyWindow) && ok;
    ok = library_take(sdl, "SDL_EventState", &api.EventState) && ok;
    ok = library_take(sdl, "SDL_FreeCursor", &api.FreeCursor) && ok;
    ok = library_take(sdl, "SDL_GetCurrentVideoDriver", &api.GetCurrentVideoDriver) && ok;
    ok = library_take(sdl, "SDL_GetDesktopDisplayMode", &api.GetDesktopDisplayMode) && ok;
    ok = library_take(sdl, "SDL_GetError", &api.GetError) && ok;
    ok = library_take(sdl, "SDL_GetWindowData", &api.GetWindowData) && ok;
    ok = library_take(sdl, "SDL_GetWindowFromID", &api.GetWindowFromID) && ok;
    ok = library_take(sdl, "SDL_GetWindowWMInfo", &api.GetWindowWMInfo) && ok;
    ok = library_take(sdl, "SDL_HideWindow", &api.HideWindow) && ok;
    ok = library_take(sdl, "SDL_Init", &api.Init) && ok;
    ok = library_take(sdl, "SDL_MaximizeWindow", &api.MaximizeWindow) && ok;
    ok = library_take(sdl, "SDL_MinimizeWindow", &api.MinimizeWindow) && ok;
    ok = library_take(sdl, "SDL_PollEvent", &api.PollEvent) && ok;
    ok = library_take(sdl, "SDL_PushEvent", &api.PushEvent) && ok;
    ok = library_take(sdl, "SDL_RaiseWindow", &api.RaiseWindow) && ok;
    ok = library_take(sdl, "SDL_RenderClear", &api.RenderClear) && ok;
    ok = library_take(sdl, "SDL_RenderCopy", &api.RenderCopy) && ok;
    ok = library_take(sdl, "SDL_RenderPresent", &api.RenderPresent) && ok;
    ok = library_take(sdl, "SDL_RestoreWindow", &api.RestoreWindow) && ok;
    ok = library_take(sdl, "SDL_SetCursor", &api.SetCursor) && ok;
    ok = library_take(sdl, "SDL_SetHint", &api.SetHint) && ok;
    ok = library_take(sdl, "SDL_SetRenderDrawColor", &api.SetRenderDrawColor) && ok;
    ok = library_take(sdl, "SDL_SetWindowAlwaysOnTop", &api.SetWindowAlwaysOnTop) && ok;
    ok = library_take(sdl, "SDL_SetWindowBordered", &api.SetWindowBordered) && ok;
    ok = library_take(sdl, "SDL_SetWindowData", &api.SetWindowData) && ok;
    ok = library_take(sdl, "SDL_SetWindowPosition", &api.SetWindowPosition) && ok;
    ok = library_take(sdl, "SDL_SetWindowSize", &api.SetWindowSize) && ok;
    ok = library_take(sdl, "SDL_SetWindowTitle", &api.SetWindowTitle) && ok;
    ok = library_take(sdl, "SDL_ShowCursor", &api.ShowCursor) && ok;
    ok = library_take(sdl, "SDL_ShowWindow", &api.ShowWindow) && ok;
    ok = library_take(sdl, "SDL_UpdateTexture", &api.UpdateTexture) && ok;
    ok = library_take(sdl, "SDL_WaitEventTimeout", &api.WaitEventTimeout) && ok;
    ok = library_take(sdl, "SDL_CreateColorCursor", &api.CreateColorCursor) && ok;
    ok = library_take(sdl, "SDL_CreateRGBSurfaceWithFormatFrom", &api.CreateRGBSurfaceWithFormatFrom) && ok;
    ok = library_take(sdl, "SDL_DisableScreenSaver", &api.DisableSaver) && ok;
    ok = library_take(sdl, "SDL_EnableScreenSaver", &api.EnableSaver) && ok;
    ok = library_take(sdl, "SDL_FreeSurface", &api.FreeSurface) && ok;
    ok = library_take(sdl, "SDL_GetWindowID", &api.GetWindowID) && ok;
    ok = library_take(sdl, "SDL_WarpMouseInWindow", &api.WarpMouseInWindow) && ok;
    ok = library_take(sdl, "SDL_SetClipboardText", &api.SetClipboardText) && ok;
    ok = library_take(sdl, "SDL_GetClipboardText", &api.GetClipboardText) && ok;
    ok = library_take(sdl, "SDL_free", &api.Free) && ok;
    ok = library_take(sdl, "SDL_InitSubSystem", &api.InitSubSystem) && ok;
    ok = library_take(sdl, "SDL_QuitSubSystem", &api.QuitSubSystem) && ok;
    ok = library_take(sdl, "SDL_GetCurrentAudioDriver", &api.GetCurrentAudioDriver) && ok;
    ok = library_take(sdl, "SDL_OpenAudioDevice", &api.OpenAudioDevice) && ok;
    ok = library_take(sdl, "SDL_CloseAudioDevice", &api.CloseAudioDevice) && ok;
    ok = library_take(sdl, "SDL_PauseAudioDevice", &api.PauseAudioDevice) && ok;
    ok = library_take(sdl, "SDL_LockAudioDevice", &api.LockAudioDevice) && ok;
    ok = library_take(sdl, "SDL_UnlockAudioDevice", &api.UnlockAudioDevice) && ok;
    ok = library_take(sdl, "SDL_RWFromConstMem", &api.RWFromConstMem) && ok;
    // Xlib only guards against X errors; without it SDL still runs.
    if (void* x11 = library_open("libX11.so.6")) {
        // These results are left out of ok on purpose: an entry missing here does not fail the
        // load, so callers must test the Xlib pointers before use.
        library_take(x11, "XSetErrorHandler", &api.XSetErrorHandler);
        library_take(x11, "XSetIOErrorHandler", &api.XSetIOErrorHandler);
        library_take(x11, "XSetIOErrorExitHandler", &api.XSetIOErrorExitHandler);
        library_take(x11, "XUnlockDisplay", &api.XUnlockDisplay);
        library_take(x11, "XEventsQueued", &api.XEventsQueued);
    }
    return ok;
}

}  // namespace

// Callers arriving during the first load wait in call_once until it ends, then get the same
// pointer. The table is never freed or changed afterwards, so the pointer can be kept.
const SdlApi* sdl_api_load() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

namespace {

// Whether the current driver gives a device: one opened and closed again.
bool audio_device_opens(const SdlApi* sdl) {
    // A common playback format: 1024 frames at 44100 Hz are about 23 ms of sound. No callback is
    // set and the device is never unpaused, so the probe plays nothing.
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec got{};
    // The null name asks for the default device and the 0 for playback rather than recording.
    // Allowing any change lets a device with another rate or format pass, since only its opening
    // matters; got is not looked at.
    SDL_AudioDeviceID dev = sdl->OpenAudioDevice(nullptr, 0, &want, &got, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (dev == 0) return false;
    sdl->CloseAudioDevice(dev);
    return true;
}

// ALSA writes its complaints about missing cards to standard error; the program
// falls back on its own and says nothing of it.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Runs under sdl_audio_start's once flag, so the environment and SDL's audio state are changed by
// one thread at most once from here.
bool audio_start(const SdlApi* sdl) {
    using alsa_handler = void (*)(const char*, int, const char*, int, const char*, ...);
    // The handler goes in before the first InitSubSystem, because starting the audio driver can
    // already make ALSA report errors. Without libasound's function the start goes on unchanged.
    int (*set_alsa_handler)(alsa_handler) = nullptr;
    if (library_take(library_open("libasound.so.2"), "snd_lib_error_set_handler", &set_alsa_handler))
        set_alsa_handler(quiet_alsa);
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    // A driver named by the user is final: it is neither probed for a device nor replaced by the
    // silent one, and its start alone decides the result.
    if (chosen && *chosen) return sdl->InitSubSystem(SDL_INIT_AUDIO) == 0;
    // A driver can start on a machine that has no usable device, so success here is not enough and
    // a device is opened as a test.
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) == 0) {
        if (audio_device_opens(sdl)) return true;
        // SDL counts the starts of a subsystem. Without this call the later InitSubSystem would
        // only raise the count and keep the driver that has no device.
        sdl->QuitSubSystem(SDL_INIT_AUDIO);
    }
    // SDL reads the driver's name from the environment only. The variable is new, so
    // the environment's block is copied rather than moved, and a reader elsewhere
    // still sees the old one whole.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return sdl->InitSubSystem(SDL_INIT_AUDIO) == 0;
}

}  // namespace

// A true result also means that sdl_api_load gives a table; sound_play_memory relies on this and
// uses the pointer without a test.
bool sdl_audio_start() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        // This enters sdl_api_load's call_once from inside another one, which works because each
        // function has its own flag.
        const SdlApi* sdl = sdl_api_load();
        started = sdl && audio_start(sdl);
    });
    return started;
}

}  // namespace plat
