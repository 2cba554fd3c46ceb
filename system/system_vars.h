// The system variables of the system services: the desktop, drives, e-mail, the
// system and video, and the two speed measurements.
#pragma once

#include <cstdint>

struct script_context;

void kw_var_desktopbits(script_context* ctx);
void kw_var_desktopbitsreal(script_context* ctx);
void kw_var_desktopsizex(script_context* ctx);
void kw_var_desktopsizexreal(script_context* ctx);
void kw_var_desktopsizey(script_context* ctx);
void kw_var_desktopsizeyreal(script_context* ctx);
void kw_var_drivecdrom(script_context* ctx);
void kw_var_drivecdroms(script_context* ctx);
void kw_var_emailbytes(script_context* ctx);
void kw_var_emailcount(script_context* ctx);
void kw_var_emaildnserror(script_context* ctx);
void kw_var_emaildnsserver(script_context* ctx);
void kw_var_emaildnstimeout(script_context* ctx);
void kw_var_emailerror(script_context* ctx);
void kw_var_emailfrom(script_context* ctx);
void kw_var_emailmailer(script_context* ctx);
void kw_var_emailpriority(script_context* ctx);
void kw_var_emailproxy(script_context* ctx);
void kw_var_emailreply(script_context* ctx);
void kw_var_emailto(script_context* ctx);
void kw_var_syscpummx(script_context* ctx);
void kw_var_syscputype(script_context* ctx);
void kw_var_sysctrlaltdel(script_context* ctx);
void kw_var_sysdiskmax(script_context* ctx);
void kw_var_sysdpms(script_context* ctx);
void kw_var_syslockinput(script_context* ctx);
void kw_var_sysmessagedelay(script_context* ctx);
void kw_var_sysmessageskip(script_context* ctx);
void kw_var_sysos2(script_context* ctx);
void kw_var_sysrunback(script_context* ctx);
void kw_var_syssleep(script_context* ctx);
void kw_var_sysspace(script_context* ctx);
void kw_var_sysswappath(script_context* ctx);
void kw_var_sysyield(script_context* ctx);
void kw_var_videobenchmark(script_context* ctx);
void kw_var_videoscale(script_context* ctx);
void kw_var_videoscalex(script_context* ctx);
void kw_var_videoscaley(script_context* ctx);
// Blits between a 24-bit and a 32-bit 400 x 400 image: rounds copies each way; the
// elapsed time in 2^-32 seconds, at least 1.
uint64_t syscpu_measure(int rounds);
void kw_var_syscpuraw(script_context* ctx);
void kw_var_syscpuspeed(script_context* ctx);
