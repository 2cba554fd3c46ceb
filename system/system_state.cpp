#include "system/system_state.h"

#include "engine/heap.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "system/global_memory.h"
#include "system/library_calls.h"
#include "system/print/print_job.h"
#include "system/print/printer.h"
#include "system/net/network.h"
#include "system/sound/mci_keyword.h"
#include "system/sound/sounds.h"

namespace {

void make_state(script_context* ctx) {
    ctx->sound = static_cast<sound_state*>(heap_alloc(sizeof(sound_state)));
    static const sysvar_int_default ints[] = {
        {SV_appuseshell32, 1}, {SV_emaildnstimeout, 3000}, {SV_netconnected, 6}, {SV_netproxytype, 1},
        {SV_nettimeout, 3000}, {SV_printmetric, 0}, {SV_soundblocksize, 32000}, {SV_soundcachehead, 500},
        {SV_soundcachesize, 12}, {SV_soundcachetail, 200}, {SV_sounddevice, -1}, {SV_soundelapsed, -1},
        {SV_soundmixleadtime, 16}, {SV_soundvolume, 15}, {SV_soundvolumeleft, 15}, {SV_soundvolumeright, 15},
        // Cells without a keyword.
        {SV_x_appexec_showstyle, 5}, {SV_x_appshell, 1},
    };
    sysvar_default_ints(ctx, ints);
    sysvar_default_string(ctx, SV_emailmailer, "Lumora");
    sysvar_default_string(ctx, SV_emailpriority, "Normal");
    for (int id : {SV_emailfrom, SV_emailproxy, SV_emailreply, SV_emailto, SV_ftpproxy, SV_httpproxy})
        sysvar_default_string(ctx, id, "");
    sysvar_default_string(ctx, SV_x_ftp_user, "anonymous");
    sysvar_default_string(ctx, SV_x_ftp_password, "");
}

void release_state(script_context* ctx) { heap_free_and_clear(&ctx->sound); }

}  // namespace

void system_register() {
    library_calls_register();
    global_memory_register();
    context_hooks_add({make_state, nullptr, release_state});
    // After the record's own hooks, so that its release runs first.
    mci_keyword_register();
    sounds_register();
    network_register();
    print_register();
    print_job_register();
}
