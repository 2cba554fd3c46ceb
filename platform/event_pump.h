// The script thread's own message queue.
#pragma once

namespace plat {
// Stands in for a PeekMessage/DispatchMessage loop on the calling thread: handles up
// to `limit` queued messages and returns how many there were.
int pump_thread_messages(int limit);
}  // namespace plat
