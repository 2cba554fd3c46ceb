#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/files/file_device.h"
#include "system/net/network.h"

TEST(Network, ReplyCodesAreTheHighestThatStartALine) {
    struct Case {
        const char* text;
        int32_t code;
    } cases[] = {
        {"220 ready\r\n230 logged in\r\n", 230},
        {"550 no such file\r\n", 550},
        {"220 ok\n553 refused\n550 no\n", 553},
        {"250 ok 999 inside the line\r\n", 250},  // only a line's first digits count
        {"226-a\r451 aborted", 451},              // a lone CR ends a line too
        {"12", 0},                                // fewer than three characters
        {"abc\r\n", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ftp_highest_reply_code(c.text), c.code) << (c.text ? c.text : "null");
}

TEST(Network, DefaultLocalNamesNeverLeaveTheFolder) {
    struct Case {
        const char* remote;
        const char* name;
    } cases[] = {
        {"http://host/dir/file.txt", "file.txt"},
        {"http://host/dir/", ""},
        {"dir\\sub\\x.bin", "x.bin"},
        {"c:x.txt", "x.txt"},
        {"http://h/a/..\\..\\x", "x"},  // every separator counts, whichever comes last
        {"ftp://h/..", ""},
        {"/", ""},
        {"plain", "plain"},
    };
    char out[FILE_NAME_MAX];
    for (const Case& c : cases) {
        net_default_local_name(c.remote, out);
        EXPECT_STREQ(out, c.name) << c.remote;
    }
    std::string long_name(3000, 'a');
    net_default_local_name(long_name.c_str(), out);
    EXPECT_EQ(std::strlen(out), 1023u);
}

TEST(Network, NetworkNamesInAnyCase) {
    EXPECT_TRUE(http_is_url("HTTP://x"));
    EXPECT_TRUE(http_is_url("http:"));
    EXPECT_TRUE(ftp_is_url("Ftp://x"));
    EXPECT_FALSE(ftp_is_url("ftpx"));
    EXPECT_FALSE(http_is_url(nullptr));
}

TEST(Network, StaleHandlesTransferNothing) {
    // A handle never opened (or closed) reads and writes nothing and cannot move.
    char b[4];
    EXPECT_EQ(wininet_read(12345, b, 4), 0u);
    EXPECT_EQ(wininet_write(12345, b, 4), 0u);
    EXPECT_EQ(wininet_seek(12345, 7, 0, 3), -1);
    EXPECT_EQ(wininet_seek(12345, 3, 0, 3), 3);  // no move asked: no call
    plat::NetHandle h = 12345;
    wininet_close_handle(&h);
    EXPECT_EQ(h, 0u);
}
