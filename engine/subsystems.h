// Every unit's registrations (object kinds, file devices, context records and
// defaults, interpreter hooks, the names that exist from start-up), made once per
// process before the first object table.
#pragma once

void subsystems_register();
