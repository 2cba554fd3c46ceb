/*
 * Answers questions about files and changes their properties for the script. Each keyword takes
 * its argument count from arg_unframe, reads the arguments from stack_top[0] upward, and turns
 * names into local buffers with arg_file_name before calling the device or platform layer. Most
 * then go through finish, which swaps the arguments for one number; the short name keyword
 * overwrites its arguments instead. The meaning of that number differs: 1 is success for access
 * rights but failure for attributes and for setting the date.
 */
#include "data/file_props.h"

#include <string>
#include <vector>

#include "data/file_paths.h"
#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "platform/file_ops.h"

namespace {

// Runs parallel to access_bits, so both must change together, as must the count of 6 passed to
// arg_option_index. Slot 0 is empty because an index of 0 means no word matched.
const char* const access_names[] = {nullptr, "all", "delete", "execute", "read", "write"};
option_table access_words = {0, access_names, 0};
// Read 1, write 2, execute 4, per access word; "delete" has no permission bit of its own.
const uint32_t access_bits[] = {0, 7, 0, 4, 1, 2};

void finish(script_context* ctx, int32_t n, int64_t result) {
    arg_drop(ctx, n);
    vm_push_int(ctx, result);
}

void date_or_time(script_context* ctx, bool date) {
    int32_t n = arg_unframe(ctx);
    char name[FILE_NAME_MAX];
    // A missing or unusable name gives 0, the same result as a file that is not found; for the
    // time, 0 is also midnight.
    uint64_t dt = n >= 1 && arg_file_name(ctx, &ctx->stack_top[0], name) ? file_get_date_time(ctx, name) : 0;
    finish(ctx, n, date ? static_cast<int64_t>(dt >> 32) : static_cast<int64_t>(dt & 0xFFFFFFFFu));
}

}  // namespace

void kw_fileexists(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool any = false;
    char name[FILE_NAME_MAX];
    for (int32_t i = 0; i < n && !any; i++)
        if (arg_file_name(ctx, &ctx->stack_top[i], name)) any = file_exists(ctx, name);
    finish(ctx, n, any ? 1 : 0);
}

void kw_filebusy(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool busy = false;
    char name[FILE_NAME_MAX];
    // A name that cannot be used counts as busy, so 0 means that each name given was usable and
    // not in use.
    for (int32_t i = 0; i < n; i++)
        if (!arg_file_name(ctx, &ctx->stack_top[i], name) || plat::file_busy(name)) busy = true;
    finish(ctx, n, busy ? 1 : 0);
}

void kw_fileattrib(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    bool failed = false;
    if (n >= 2) {
        uint32_t mask = static_cast<uint32_t>(cell_to_int(ctx, ctx->stack_top[n - 1]));
        char name[FILE_NAME_MAX];
        // The last argument is the mask, so the names end at n - 2. The first failure stops the
        // loop, and files already changed keep their new attributes.
        for (int32_t i = 0; i < n - 1 && !failed; i++)
            failed = !arg_file_name(ctx, &ctx->stack_top[i], name) || !plat::file_set_attributes(name, mask);
    }
    finish(ctx, n, failed ? 1 : 0);
}

void kw_filedate(script_context* ctx) { date_or_time(ctx, true); }
void kw_filetime(script_context* ctx) { date_or_time(ctx, false); }

void kw_filesetdatetime(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char name[FILE_NAME_MAX];
    if (n < 2 || !arg_file_name(ctx, &ctx->stack_top[0], name)) {
        finish(ctx, n, 1);
        return;
    }
    int64_t date = cell_to_int(ctx, ctx->stack_top[1]);
    int64_t time = n >= 3 ? cell_to_int(ctx, ctx->stack_top[2]) : 0;
    int64_t when = 0;
    // The range test comes before the narrowing to int. The digits are then split by division:
    // 20240315 gives 2024, 3, 15 and 93005 gives 9, 30, 5.
    bool ok = date >= 0 && time >= 0 && date <= INT32_MAX && time <= INT32_MAX &&
              plat::local_to_unix(static_cast<int>(date / 10000), static_cast<int>(date / 100 % 100),
                                  static_cast<int>(date % 100), static_cast<int>(time / 10000),
                                  static_cast<int>(time / 100 % 100), static_cast<int>(time % 100), &when) &&
              plat::file_set_write_time(name, when);
    finish(ctx, n, ok ? 0 : 1);
}

void kw_filesetsecurity(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) {
        vm_push_int(ctx, -1);
        return;
    }
    char file[FILE_NAME_MAX], user[FILE_NAME_MAX];
    bool ok = arg_file_name(ctx, &ctx->stack_top[0], file);
    std::vector<plat::AccessGrant> grants;
    // Takes a user, then an access word if one follows: "ann", "read", "bob" gives ann 1 and bob
    // 7. A bad user name ends the loop and no rights are granted.
    for (int32_t i = 1; i < n && ok;) {
        ok = arg_file_name(ctx, &ctx->stack_top[i], user);
        i++;
        uint32_t access = access_bits[1];  // "all" unless a word follows
        if (i < n) {
            int32_t word = arg_option_index(&access_words, 6, ctx->stack_top[i]);
            if (word > 0) {
                access = access_bits[word];
                i++;
            }
        }
        grants.push_back({user, access});
    }
    finish(ctx, n, ok && plat::file_grant_access(file, grants) ? 1 : 0);
}

void kw_fileshortname(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char name[FILE_NAME_MAX];
    for (int32_t i = 0; i < n; i++) {
        std::string shorter;
        if (arg_file_name(ctx, &ctx->stack_top[i], name)) shorter = plat::file_short_name(name);
        if (shorter.size() >= 260) shorter.clear();  // the short form's buffer
        // A name that fails becomes an empty text, so results stay in step with the arguments.
        cell_store(&ctx->stack_top[i], text_cell(ctx, shorter.data(), static_cast<int64_t>(shorter.size())));
    }
}
