// The X11 clipboard selection for data other than text: offered to other programs
// and taken from them by MIME type, through a connection and an unmapped window of
// the program's own. Every function runs on the display thread only.
#pragma once
#include <string>
#include <vector>

#include "platform/clipboard_form.h"

namespace plat {

using SelectionForm = ClipboardForm;

// Opens the connection and the window on first use; false when the display has no X
// server (Wayland alone) or Xlib is missing.
bool x11_selection_ready();
// The program takes the CLIPBOARD selection and offers these forms (none: the
// clipboard is then empty for every other program).
void x11_selection_offer(std::vector<SelectionForm> forms);
// Whether the program's own window holds the selection now.
bool x11_selection_owned();
// The window that holds the selection now (0: none).
unsigned long x11_selection_owner();
// The first of the types that the selection's owner offers, in the order given, or
// false. The program's own offer is answered without asking the server; an owner
// equal to `skip` (a window of this program that offers no such form) is not asked.
bool x11_selection_fetch(const std::vector<std::string>& types, unsigned long skip, SelectionForm* out);
// Answers other programs' requests; the display thread runs it on every turn.
void x11_selection_serve();

}  // namespace plat
