// The clipboard shared with other programs: text, and pictures in one or more
// encodings. On a display, text goes through SDL and pictures through the X11
// selection, both on the display thread; there the clipboard holds one kind at a
// time, as the desktop's does. Without a display the clipboard lives in the process
// and holds a text and a picture side by side.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard_form.h"

namespace plat {

// Stands in for OpenClipboard, EmptyClipboard and CloseClipboard.
void clipboard_clear();
// Stands in for SetClipboardData(CF_TEXT): the text (Windows-1252) becomes the
// clipboard's text; an empty one leaves the clipboard without text.
void clipboard_put_text(std::string_view text);
// Stands in for GetClipboardData(CF_TEXT): the text (Windows-1252, up to its first
// NUL), or false when the clipboard holds none or an empty one.
bool clipboard_get_text(std::string* text);
// Stands in for SetClipboardData(CF_DIB): the forms, all of one picture, become the
// clipboard's picture.
void clipboard_put_picture(std::vector<ClipboardForm> forms);
// Stands in for GetClipboardData(CF_DIB): the first of the types the clipboard's
// picture has, in the order given, or false.
bool clipboard_get_picture(const std::vector<std::string>& types, ClipboardForm* out);

}  // namespace plat
