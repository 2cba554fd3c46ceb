#include "platform/sdl_library.h"

#include <mutex>

#include "platform/library_symbols.h"

namespace plat {

namespace {

SdlApi api;
bool loaded = false;

bool load_all() {
    void* sdl = library_open("libSDL2-2.0.so.0");
    if (!sdl) return false;
    bool ok = true;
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
    // Xlib only guards against X errors; without it SDL still runs.
    if (void* x11 = library_open("libX11.so.6")) {
        library_take(x11, "XSetErrorHandler", &api.XSetErrorHandler);
        library_take(x11, "XSetIOErrorHandler", &api.XSetIOErrorHandler);
        library_take(x11, "XSetIOErrorExitHandler", &api.XSetIOErrorExitHandler);
        library_take(x11, "XUnlockDisplay", &api.XUnlockDisplay);
        library_take(x11, "XEventsQueued", &api.XEventsQueued);
    }
    return ok;
}

}  // namespace

const SdlApi* sdl_api_load() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

}  // namespace plat
