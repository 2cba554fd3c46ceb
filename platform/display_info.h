// Facts about the display and the operating system that scripts read.
#pragma once
#include <cstdint>

namespace plat {
struct DesktopMetrics {
    int32_t width, height, bits_per_pixel, planes;
};
// Stands in for GetDeviceCaps(HORZRES, VERTRES, BITSPIXEL, PLANES) on the screen.
DesktopMetrics desktop_metrics();
// Stands in for GetSystemMetrics(SM_MOUSEPRESENT).
bool mouse_present();

struct OsVersion {
    uint32_t major, minor, build, platform;  // platform 2: NT
};
// Stands in for GetVersionExA, as a current system reports it to a 32-bit program
// without a manifest.
OsVersion os_version();
}  // namespace plat
