/*
 * Loads script files from a temporary directory and checks what a refused load costs and reports.
 * One test gives a bare header that claims a huge length, under a tight heap limit; the other
 * tries paths at and just over the longest accepted name. Each failing load passes a result that
 * starts as SCRIPT_LOADED, so the reason seen must have been written by the call.
 */
#include "engine/script_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/heap.h"
#include "engine_fixture.h"
#include "file_test_support.h"
#include "tools/lmasm/lmasm.h"

namespace {

using ScriptLoader = EngineFixture;

std::string header(uint32_t total, uint32_t n, uint32_t k) {
    // Only the 20 header bytes are made, so a file of just this ends where its code should begin.
    std::string b(20, '\0');
    std::memcpy(b.data(), "LMSCRIPT", 8);
    for (int i = 0; i < 4; i++) {
        b[8 + i] = static_cast<char>(total >> (8 * i));
        b[12 + i] = static_cast<char>(n >> (8 * i));
        b[16 + i] = static_cast<char>(k >> (8 * i));
    }
    return b;
}

TEST_F(ScriptLoader, AShortFileClaimingAHugeLengthCostsOnlyItsSize) {
    filetest::TempDir dir;
    std::string path = dir / "short.lmc";
    filetest::write_file(path, header(0x3FFFFFF0u, 0x0FFFFFF0u, 0));
    int64_t used = heap_in_use();
    // Leaves 8 MiB of room against a claim of nearly 1 GiB, so an allocation sized from the header
    // would be refused and counted.
    heap_limit_set(used + (8 << 20));
    uint64_t refused = heap_refusals();
    script_load_result why = SCRIPT_LOADED;
    EXPECT_FALSE(script_load(ctx, ctx, path.c_str(), false, &why));
    EXPECT_EQ(why, SCRIPT_MALFORMED);
    EXPECT_EQ(heap_refusals(), refused);  // nothing near the claimed length was asked for
    // The limit is put back to 0 so that later tests do not run under it.
    heap_limit_set(0);
}

TEST_F(ScriptLoader, NamesPastTheLimitOrOverlongOpenNothing) {
    filetest::TempDir dir;
    lmasm::assembly a = lmasm::assemble("consolewrite \"hi\"\n", "t.lms");
    ASSERT_TRUE(a.ok);
    filetest::write_file(dir / "t.lmc", std::string(a.bytes.begin(), a.bytes.end()));
    std::string good = dir / "t.lmc";
    EXPECT_TRUE(script_load(ctx, ctx, good.c_str(), false));
    // Padded with "./" so that the first 1,023 bytes still name the file.
    std::string lead = good.substr(0, good.rfind('/') + 1);
    std::string padded = lead;
    while (padded.size() + 5 + 2 <= FILE_NAME_MAX - 1) padded += "./";
    // The pairs of "./" can leave the path one byte short; the loop below fills that with a second
    // slash, which does not change the file named.
    padded += "t.lmc";
    while (padded.size() < FILE_NAME_MAX - 1) padded.insert(lead.size(), "/");
    ASSERT_EQ(padded.size(), static_cast<size_t>(FILE_NAME_MAX - 1));
    EXPECT_TRUE(script_load(ctx, ctx, padded.c_str(), false));
    script_load_result why = SCRIPT_LOADED;
    // Cut to 1,023 bytes this would name the existing file and open, so failure shows that a long
    // name is refused, not shortened.
    EXPECT_FALSE(script_load(ctx, ctx, (padded + ".txt").c_str(), false, &why));
    EXPECT_EQ(why, SCRIPT_CANNOT_OPEN);
    EXPECT_TRUE(handle_is_null(file_open_read(ctx, (padded + "x").c_str())));
    EXPECT_FALSE(file_exists(ctx, (padded + "x").c_str()));
}

}  // namespace
