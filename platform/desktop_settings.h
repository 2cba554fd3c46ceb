// The desktop's own settings, through GSettings (GIO, loaded on first use).
#pragma once

namespace plat {

// Stands in for SystemParametersInfo(SPI_SETDESKWALLPAPER) and the "Desktop" profile
// entries: sets the desktop's picture to the native file (empty: no picture), tiled or
// centred, where the desktop keeps such a setting (org.gnome.desktop.background);
// false where it has none or GIO cannot be loaded.
bool desktop_set_wallpaper(const char* path, bool tile);

}  // namespace plat
