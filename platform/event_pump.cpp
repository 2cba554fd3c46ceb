#include "platform/event_pump.h"

namespace plat {
// The script thread owns no windows: requests to the display thread are served
// there, so nothing is queued for this thread yet.
int pump_thread_messages(int limit) {
    (void)limit;
    return 0;
}
}  // namespace plat
