// The print dialog: the user picks one of the CUPS destinations.
#pragma once
#include <vector>

#include "platform/cups_printers.h"

namespace plat {

// Stands in for PrintDlg showing its window: the index of the destination chosen, or
// -1 when the dialog was cancelled. The answer comes from print_dialog_inject, else
// from LUMORA_PRINT_DIALOG (a queue name; empty or unknown cancels); without either
// the dialog is cancelled.
int print_dialog_choose(const std::vector<PrinterDestination>& destinations);

// Sets the answer the next dialogs give (a queue name, empty to cancel); null goes
// back to the environment's.
void print_dialog_inject(const char* answer);

}  // namespace plat
