#include "system/system_vars.h"

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/sysvars.h"
#include "platform/clock.h"
#include "platform/raster/blit.h"
#include "platform/raster/surface.h"

void kw_var_desktopbits(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_desktopbits], 0); }
void kw_var_desktopbitsreal(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_desktopbitsreal], 0); }
void kw_var_desktopsizex(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_desktopsizex], 0); }
void kw_var_desktopsizexreal(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_desktopsizexreal], 0); }
void kw_var_desktopsizey(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_desktopsizey], 0); }
void kw_var_desktopsizeyreal(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_desktopsizeyreal], 0); }
void kw_var_drivecdrom(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_drivecdrom], 0); }
void kw_var_drivecdroms(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_drivecdroms], 0); }
void kw_var_emailbytes(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailbytes], 0); }
void kw_var_emailcount(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailcount], 0); }
void kw_var_emaildnserror(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emaildnserror], 0); }
void kw_var_emaildnsserver(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emaildnsserver], 0); }
void kw_var_emaildnstimeout(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emaildnstimeout], 3000); }
void kw_var_emailerror(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailerror], 0); }
void kw_var_emailfrom(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailfrom], 0); }
void kw_var_emailmailer(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailmailer], 0); }
void kw_var_emailpriority(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailpriority], 0); }
void kw_var_emailproxy(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailproxy], 0); }
void kw_var_emailreply(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailreply], 0); }
void kw_var_emailto(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_emailto], 0); }
void kw_var_syscpummx(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_syscpummx], 1); }
void kw_var_syscputype(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_syscputype], 80586); }
void kw_var_sysctrlaltdel(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysctrlaltdel], 0); }
void kw_var_sysdiskmax(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysdiskmax], 0); }
void kw_var_sysdpms(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysdpms], -1); }
void kw_var_syslockinput(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_syslockinput], 0); }
void kw_var_sysmessagedelay(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysmessagedelay], 0); }
void kw_var_sysmessageskip(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysmessageskip], 20); }
void kw_var_sysos2(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysos2], 0); }
void kw_var_sysrunback(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysrunback], 1); }
void kw_var_syssleep(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_syssleep], 0); }
void kw_var_sysspace(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysspace], 0); }
void kw_var_sysswappath(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysswappath], 0); }
void kw_var_sysyield(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_sysyield], 0); }
void kw_var_videobenchmark(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_videobenchmark], 0); }
void kw_var_videoscale(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_videoscale], 0); }
void kw_var_videoscalex(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_videoscalex], 0); }
void kw_var_videoscaley(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_videoscaley], 0); }

uint64_t syscpu_measure(int rounds) {
    plat::Surface* a = plat::surface_create(400, 400, 24, nullptr, 0);
    plat::Surface* b = plat::surface_create(400, 400, 32, nullptr, 0);
    uint64_t start = clock_now();
    if (a && b) {
        for (int i = 0; i < rounds; i++) {
            plat::surface_blit(a, 0, 0, 400, 400, b, 0, 0, plat::RasterOp::copy);
            plat::surface_blit(b, 0, 0, 400, 400, a, 0, 0, plat::RasterOp::copy);
        }
    }
    uint64_t t = clock_now() - start;
    plat::surface_destroy(a);
    plat::surface_destroy(b);
    // A clock too coarse to see the work counts it as one tick, never as no time.
    return t == 0 ? 1 : t;
}

namespace {

// With arguments the first is stored as it is; without, a stored value is pushed and
// an unset cell measures (and stays unset).
void measured_var(script_context* ctx, int id, bool raw) {
    value_cell* cell = &ctx->sysvars[id];
    int32_t n = arg_unframe(ctx);
    if (n > 0) {
        value_cell v = ctx->stack_top[0];
        cell_addref(v);
        cell_store(cell, v);
        arg_drop(ctx, n);
        return;
    }
    if (!cell_is_nil(*cell)) {
        cell_addref(*cell);
        vm_push(ctx, *cell);
        return;
    }
    double t = static_cast<double>(syscpu_measure(raw ? 100 : 10));
    if (raw) {
        vm_push(ctx, cell_from_double(ctx, t * 3.125e-08));
    } else {
        vm_push_int(ctx, static_cast<int64_t>(128304.0 / (t * 3.125e-07)));
    }
}

}  // namespace

void kw_var_syscpuraw(script_context* ctx) { measured_var(ctx, SV_syscpuraw, true); }
void kw_var_syscpuspeed(script_context* ctx) { measured_var(ctx, SV_syscpuspeed, false); }
