// The data services' defaults.
#pragma once

// Registers the data services' system-variable defaults.
void data_register();
