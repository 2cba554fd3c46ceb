// SDL2 and Xlib, loaded when the first window needs them rather than linked: a run
// without a display (tests, scripts that never open a window) then maps none of their
// libraries, which is most of a short run's start-up time.
#pragma once
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace plat {

// The functions of the display backend, taken from the loaded libraries.
struct SdlApi {
    decltype(&::SDL_CreateRenderer) CreateRenderer;
    decltype(&::SDL_CreateSystemCursor) CreateSystemCursor;
    decltype(&::SDL_CreateTexture) CreateTexture;
    decltype(&::SDL_CreateWindow) CreateWindow;
    decltype(&::SDL_DestroyRenderer) DestroyRenderer;
    decltype(&::SDL_DestroyTexture) DestroyTexture;
    decltype(&::SDL_DestroyWindow) DestroyWindow;
    decltype(&::SDL_EventState) EventState;
    decltype(&::SDL_FreeCursor) FreeCursor;
    decltype(&::SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
    decltype(&::SDL_GetDesktopDisplayMode) GetDesktopDisplayMode;
    decltype(&::SDL_GetError) GetError;
    decltype(&::SDL_GetWindowData) GetWindowData;
    decltype(&::SDL_GetWindowFromID) GetWindowFromID;
    decltype(&::SDL_GetWindowWMInfo) GetWindowWMInfo;
    decltype(&::SDL_HideWindow) HideWindow;
    decltype(&::SDL_Init) Init;
    decltype(&::SDL_MaximizeWindow) MaximizeWindow;
    decltype(&::SDL_MinimizeWindow) MinimizeWindow;
    decltype(&::SDL_PollEvent) PollEvent;
    decltype(&::SDL_PushEvent) PushEvent;  // events posted by tests and benchmarks
    decltype(&::SDL_RaiseWindow) RaiseWindow;
    decltype(&::SDL_RenderClear) RenderClear;
    decltype(&::SDL_RenderCopy) RenderCopy;
    decltype(&::SDL_RenderPresent) RenderPresent;
    decltype(&::SDL_RestoreWindow) RestoreWindow;
    decltype(&::SDL_SetCursor) SetCursor;
    decltype(&::SDL_SetHint) SetHint;
    decltype(&::SDL_SetRenderDrawColor) SetRenderDrawColor;
    decltype(&::SDL_SetWindowAlwaysOnTop) SetWindowAlwaysOnTop;
    decltype(&::SDL_SetWindowBordered) SetWindowBordered;
    decltype(&::SDL_SetWindowData) SetWindowData;
    decltype(&::SDL_SetWindowPosition) SetWindowPosition;
    decltype(&::SDL_SetWindowSize) SetWindowSize;
    decltype(&::SDL_SetWindowTitle) SetWindowTitle;
    decltype(&::SDL_ShowCursor) ShowCursor;
    decltype(&::SDL_ShowWindow) ShowWindow;
    decltype(&::SDL_UpdateTexture) UpdateTexture;
    decltype(&::SDL_WaitEventTimeout) WaitEventTimeout;
    decltype(&::SDL_CreateColorCursor) CreateColorCursor;
    decltype(&::SDL_CreateRGBSurfaceWithFormatFrom) CreateRGBSurfaceWithFormatFrom;
    decltype(&::SDL_DisableScreenSaver) DisableSaver;
    decltype(&::SDL_EnableScreenSaver) EnableSaver;
    decltype(&::SDL_FreeSurface) FreeSurface;
    decltype(&::SDL_GetWindowID) GetWindowID;
    decltype(&::SDL_WarpMouseInWindow) WarpMouseInWindow;
    decltype(&::XSetErrorHandler) XSetErrorHandler;  // null without Xlib
    decltype(&::XSetIOErrorHandler) XSetIOErrorHandler;
    decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler;  // null before libX11 1.7
    decltype(&::XUnlockDisplay) XUnlockDisplay;
    decltype(&::XEventsQueued) XEventsQueued;
    // The text clipboard (platform/clipboard).
    decltype(&::SDL_SetClipboardText) SetClipboardText;
    decltype(&::SDL_GetClipboardText) GetClipboardText;
    decltype(&::SDL_free) Free;
    // Audio (platform/sound_player, platform/mci).
    decltype(&::SDL_InitSubSystem) InitSubSystem;
    decltype(&::SDL_QuitSubSystem) QuitSubSystem;
    decltype(&::SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    decltype(&::SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&::SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&::SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&::SDL_LockAudioDevice) LockAudioDevice;
    decltype(&::SDL_UnlockAudioDevice) UnlockAudioDevice;
    decltype(&::SDL_RWFromConstMem) RWFromConstMem;
};

// Loads SDL2 (and Xlib) once; null when the library or one of its functions is
// missing, and the windows then stay in memory.
const SdlApi* sdl_api_load();

// Starts SDL's audio once (any thread, the first call decides): the driver SDL picks,
// or the one SDL_AUDIODRIVER names; where none gives a device, SDL's silent "dummy"
// driver, so that sounds still play, unheard, in their own time. False only without
// SDL or when not even that driver starts.
bool sdl_audio_start();

}  // namespace plat
