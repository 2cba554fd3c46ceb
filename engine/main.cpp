// The program's entry point: everything else lives in the library.
#include "engine/startup.h"

int main(int argc, char** argv) { return process_entry_argv(argc, argv); }
