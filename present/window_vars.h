// The system variables of Windows and of the program's windows: the platform facts,
// the window settings, the window class name and the escape key.
#pragma once

// Declares the handlers behind the platform and window variables of the script language. They
// share one signature and work on the sysvars cells of the context they are given, so the context
// must outlive the call and no other state is passed in. Most supply a fixed number as the default
// for their cell.
struct script_context;

void kw_var_win2000(script_context* ctx);
void kw_var_win31(script_context* ctx);
void kw_var_win32(script_context* ctx);
void kw_var_win32fileaccess(script_context* ctx);
void kw_var_win95(script_context* ctx);
void kw_var_win98(script_context* ctx);
void kw_var_winbuild(script_context* ctx);
void kw_var_windowbackposx(script_context* ctx);
void kw_var_windowbackposy(script_context* ctx);
void kw_var_windowbacksizex(script_context* ctx);
void kw_var_windowbacksizey(script_context* ctx);
void kw_var_windowbitdepth(script_context* ctx);
void kw_var_windowposx(script_context* ctx);
void kw_var_windowposy(script_context* ctx);
void kw_var_windowrefreshrate(script_context* ctx);
void kw_var_windowscaled(script_context* ctx);
void kw_var_windowscaledx(script_context* ctx);
void kw_var_windowscaledy(script_context* ctx);
void kw_var_windowsizex(script_context* ctx);
void kw_var_windowsizey(script_context* ctx);
void kw_var_winframeadr(script_context* ctx);
void kw_var_winframedib(script_context* ctx);
void kw_var_winframedibhdc(script_context* ctx);
void kw_var_winframehdc(script_context* ctx);
void kw_var_winframehdib(script_context* ctx);
void kw_var_winframelen(script_context* ctx);
void kw_var_winhandle(script_context* ctx);
void kw_var_wininstance(script_context* ctx);
void kw_var_wininstanceprev(script_context* ctx);
void kw_var_winnt(script_context* ctx);
void kw_var_winshowstyle(script_context* ctx);
void kw_var_winsystemdirectory(script_context* ctx);
void kw_var_winversion(script_context* ctx);
void kw_var_winytoporigin(script_context* ctx);
void kw_var_winclassname(script_context* ctx);
// Asks the platform for the folder only while the cell is nil, then keeps the text, at most 1023
// bytes of it, in the cell.
void kw_var_windirectory(script_context* ctx);
// Also tells the window which key stops the script.
void kw_var_sysesc(script_context* ctx);
