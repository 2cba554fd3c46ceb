/*
 * Backs the script variables that describe the platform and the program's windows, with their
 * values held in the context's sysvars cells. A handler passes its cell and a fallback to a shared
 * helper, sysvar_int for numbers or sysvar_string for text, so a handler here mostly just fixes
 * the slot and the default. Two do more: kw_var_windirectory fills its cell before calling the
 * helper, and kw_var_sysesc copies the resulting key on to the present state.
 */
#include "present/window_vars.h"

#include <string>

#include "engine/context.h"
#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "platform/files.h"
#include "present/present_state.h"

void kw_var_win2000(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_win2000], 0); }
void kw_var_win31(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_win31], 0); }
void kw_var_win32(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_win32], 0); }
void kw_var_win32fileaccess(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_win32fileaccess], 1); }
// kw_sysshutdown reads this cell directly, without the default given here, and takes it into
// account only when it holds a nonzero integer.
void kw_var_win95(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_win95], 0); }
void kw_var_win98(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_win98], 0); }
void kw_var_winbuild(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winbuild], 0); }
void kw_var_windowbackposx(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowbackposx], 0); }
void kw_var_windowbackposy(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowbackposy], 0); }
void kw_var_windowbacksizex(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowbacksizex], 0); }
void kw_var_windowbacksizey(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowbacksizey], 0); }
void kw_var_windowbitdepth(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowbitdepth], 32); }
void kw_var_windowposx(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowposx], 0); }
void kw_var_windowposy(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowposy], 0); }
void kw_var_windowrefreshrate(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowrefreshrate], 0); }
void kw_var_windowscaled(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowscaled], 0); }
// The scaled size falls back to 640 by 480, the same as windowsizex and windowsizey, but in cells
// of its own, so the two sizes can differ.
void kw_var_windowscaledx(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowscaledx], 640); }
void kw_var_windowscaledy(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowscaledy], 480); }
void kw_var_windowsizex(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowsizex], 640); }
void kw_var_windowsizey(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_windowsizey], 480); }
void kw_var_winframeadr(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winframeadr], 0); }
void kw_var_winframedib(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winframedib], 0); }
void kw_var_winframedibhdc(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winframedibhdc], 0); }
void kw_var_winframehdc(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winframehdc], 0); }
void kw_var_winframehdib(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winframehdib], 0); }
void kw_var_winframelen(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winframelen], 0); }
void kw_var_winhandle(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winhandle], 0); }
void kw_var_wininstance(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_wininstance], 0); }
void kw_var_wininstanceprev(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_wininstanceprev], 0); }
void kw_var_winnt(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winnt], 0); }
void kw_var_winshowstyle(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winshowstyle], 10); }
// This goes through the integer helper with 0, unlike windirectory, whose cell holds text.
void kw_var_winsystemdirectory(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winsystemdirectory], 0); }
void kw_var_winversion(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winversion], 0); }
void kw_var_winytoporigin(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_winytoporigin], 1); }

void kw_var_winclassname(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_winclassname], ""); }

void kw_var_windirectory(script_context* ctx) {
    // The folder is offered as the default on every read, so the first read of an
    // unset cell stores it. sysvar_string keeps the text for the rest of the run.
    value_cell* cell = &ctx->sysvars[SV_windirectory];
    // Only a nil cell is filled, so a value already stored is kept and the platform is not asked
    // again.
    if (cell_is_nil(*cell)) {
        std::string dir = plat::windows_directory();
        // The text is capped at 1023 bytes before it becomes a cell; a longer path is cut, not
        // refused.
        if (dir.size() > 1023) dir.resize(1023);
        cell_store(cell, text_cell(ctx, dir.data(), static_cast<int64_t>(dir.size())));
    }
    sysvar_string(ctx, cell, "");
}

void kw_var_sysesc(script_context* ctx) {
    // This must run before the copy below, which reads the variable back and would otherwise hand
    // over the previous key.
    sysvar_int(ctx, &ctx->sysvars[SV_sysesc], 27);
    // A context without a present state keeps the key in its cell alone. The fallback 27 has to
    // match the one above, or the window and the script could disagree about an unset variable.
    if (ctx->present) ctx->present->sysesc.store(sysvar_int_value(ctx, SV_sysesc, 27));
}
