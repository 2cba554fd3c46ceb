#include "present/input_intake.h"

// The queues these feed come with the intake; until then the messages are dropped
// here (the window itself still stops the script on the escape key).
void input_key_message(script_context*, int32_t, int32_t, int32_t) {}

bool input_post_event(script_context*, int32_t, int32_t, int32_t, int32_t) { return false; }
