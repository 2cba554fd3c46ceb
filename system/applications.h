// Starting programs and documents, the program that opens a document, and ending
// the session.
#pragma once
#include <string>

#include "engine/context.h"

// The text form of an argument cell (turned into its STRING in place), up to its
// first NUL.
std::string system_arg_text(script_context* ctx, value_cell* c);

void kw_appexec(script_context* ctx);
void kw_appexecshowstyle(script_context* ctx);
void kw_appfindlauncher(script_context* ctx);
void kw_appshell(script_context* ctx);
void kw_sysshutdown(script_context* ctx);
