#include "platform/display_info.h"

#include "platform/display.h"

namespace plat {

DesktopMetrics desktop_metrics() {
    // Without a display the desktop is a fixed 1024 x 768 true-colour screen.
    DesktopMetrics m{1024, 768, 32, 1};
    display_desktop_size(&m.width, &m.height);
    return m;
}

bool mouse_present() { return true; }

OsVersion os_version() { return OsVersion{6, 2, 9200, 2}; }

}  // namespace plat
