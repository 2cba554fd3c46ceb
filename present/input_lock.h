// The input-queue lock: the intake fills the input queue and tests the "when" triggers
// under it; the script thread holds it too while it reads the queue and while it
// makes, changes or destroys triggers. Recursive.
#pragma once

struct lazy_lock;
lazy_lock& input_intake_lock();
