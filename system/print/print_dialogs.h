// The two dialogs of printing, drawn by the program: the printer choice of
// `printselect` (the CUPS destinations in a list, the default one selected) and the
// modeless "Print Bitmap" status dialog a job shows while it is open, whose Cancel
// button (or Return or Esc) cancels the job.
#pragma once
#include <string>
#include <vector>

#include "platform/cups_printers.h"

struct script_context;

// The index of the destination the user chose, or -1 when the dialog was cancelled.
// In memory the answer injected for the print dialog is taken, unless key words were
// injected for drawn dialogs (then the drawn dialog answers them).
int print_select_dialog(script_context* ctx, const std::vector<plat::PrinterDestination>& destinations);

// Opens the status dialog of a job (a dialog already open is replaced); the document
// name, and the device and port of the printer (empty without a printer).
void print_status_open(script_context* ctx, const char* document, const std::string& device, const std::string& port);
// Shows "Sending bitmap to printer..." for a page.
void print_status_page();
// Takes the dialog's events: true once the user cancelled (the dialog is gone then).
bool print_status_poll(script_context* ctx);
// Closes the dialog (when one is open).
void print_status_close();
// Whether the dialog is open (for tests).
bool print_status_open_now();
