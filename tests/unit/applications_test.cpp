// Starting programs: the command-line words, the child's descriptors, waiting and
// its end by the stop code, the shell verbs and the show styles.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/errors.h"
#include "engine/number_text.h"
#include "engine_fixture.h"
#include "platform/process.h"
#include "system/applications.h"

namespace {

// A file that can't be opened reads as an empty string, so a child that wrote nothing shows up as
// a failed comparison.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies by length, so zero bytes inside the text survive. A cell without bytes also gives an
// empty string, so a comparison with "" does not tell the two apart.
std::string text_of(value_cell c) {
    int32_t len = 0;
    const uint8_t* b = obj_bytes(c, &len);
    return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)) : std::string();
}

class Applications : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/lumora_apps_XXXXXX";
        dir = mkdtemp(tmpl);
        // A child that records its words and whether a descriptor came along, and
        // exits with a code.
        script = dir + "/child.sh";
        // The temporary stream closes at the end of the statement, so the script is complete and
        // no longer open for writing when it is run. printf repeats its format for each word,
        // which puts a word containing spaces on a single line.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << dir << "/words\n"
                              << "if [ -e /proc/$$/fd/$LEAK_FD ]; then echo yes; else echo no; fi > " << dir
                              << "/leak\nexit 3\n";
        chmod(script.c_str(), 0755);
    }
    void TearDown() override {
        EngineFixture::TearDown();
        std::string rm = "rm -rf " + dir;
        (void)!system(rm.c_str());
    }
    std::string dir, script;
};

// Backslashes count only before a quote: two and a quote give one backslash and open or close
// quoting, three and a quote give a backslash and a literal quote, while those in a\\b both stay.
// A doubled quote inside quotes gives one quote, and an empty pair still makes a word.
TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  prog  a   b ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" arg", {"C:\\Program Files\\x.exe", "arg"}},
        {"p \"two words\" x", {"p", "two words", "x"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\b \\\\\\\"", {"p", "a\\\\b", "\\\""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p a\"b c\"d\te", {"p", "ab cd", "e"}},
        {"p \"\"", {"p", ""}},
        {"c:\\dir\\prog.exe", {"c:\\dir\\prog.exe"}},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::command_line_split(c.line), c.words) << c.line;
}

TEST_F(Applications, AppexecPassesTheWordsAndNoDescriptors) {
    int fd = open("/dev/null", O_RDONLY);  // inheritable on purpose
    // Numbers 0 to 2 are the standard streams, which would make the child's descriptor check
    // meaningless.
    ASSERT_GE(fd, 3);
    setenv("LEAK_FD", std::to_string(fd).c_str(), 1);
    EXPECT_EQ(call(kw_appexec, {S(script.c_str()), S("\"two words\""), S("a\\\"b"), S("c\\\\d")}), 0);
    close(fd);
    // The files are read straight after the call, so this relies on appexec returning only once
    // the child has ended.
    EXPECT_EQ(slurp(dir + "/words"), "two words\na\"b\nc\\\\d\n");
    EXPECT_EQ(slurp(dir + "/leak"), "no\n");
    int code = -1;
    uint32_t error = 0;
    int64_t pid = plat::process_start({script}, &error);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(plat::process_wait(pid, nullptr, &code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(plat::process_start({"/no/such/program"}, &error), 0);
    EXPECT_EQ(error, 2u);
}

TEST_F(Applications, StopCodeEndsTheWait) {
    std::string sleeper = dir + "/sleeper.sh";
    // exec keeps the shell's process id, so the number written to the file is that of the sleep
    // itself.
    std::ofstream(sleeper) << "#!/bin/sh\necho $$ > " << dir << "/pid\nexec sleep 30\n";
    chmod(sleeper.c_str(), 0755);
    // The call below blocks this thread, so the stop code has to come from another one. The delay
    // also gives the shell time to write its id, since stol throws on empty text.
    std::thread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop_code_set(ctx, 1);
    });
    auto start = std::chrono::steady_clock::now();
    call(kw_appexec, {S(sleeper.c_str())});
    closer.join();
    // Ten seconds is well under the child's thirty, so passing means the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pid_t child = static_cast<pid_t>(std::stol(slurp(dir + "/pid")));
    // Signal 0 delivers nothing and only tests that the process exists.
    EXPECT_EQ(kill(child, 0), 0) << "the program keeps running";
    kill(child, SIGKILL);
}

TEST_F(Applications, ShowStyles) {
    call(kw_appexecshowstyle, {S("hide")});
    expect_int(ctx->sysvars[SV_x_appexec_showstyle], 0);
    // Coming after "hide", the 1 shows that an unknown word resets the style instead of leaving
    // the old one.
    call(kw_appexecshowstyle, {S("bogus")});
    expect_int(ctx->sysvars[SV_x_appexec_showstyle], 1);
    call(kw_appexecshowstyle, {});
    expect_int(ctx->sysvars[SV_x_appexec_showstyle], 5);
    expect_int(ctx->sysvars[SV_x_appshell], 1);
    EXPECT_EQ(call(kw_appshell, {S("style"), S("showmaximized")}), 0);
    expect_int(ctx->sysvars[SV_x_appshell], 3);
    EXPECT_EQ(call(kw_appshell, {S("style")}), 0);
    expect_int(ctx->sysvars[SV_x_appshell], 1);
}

TEST_F(Applications, ShellVerbs) {
    setenv("LEAK_FD", "99", 1);
    // Verbs outside the table and no verb push nothing.
    EXPECT_EQ(call(kw_appshell, {S("bogus"), S(script.c_str())}), 0);
    EXPECT_EQ(call(kw_appshell, {}), 0);
    // A program waited for gives its process id, its parameters split as words.
    ASSERT_EQ(call(kw_appshell, {S("openwait"), S(script.c_str()), S("x \"y z\"")}), 1);
    EXPECT_GT(cell_int64(ctx->stack_top[0]), 0);
    vm_pop(ctx);
    EXPECT_EQ(slurp(dir + "/words"), "x\ny z\n");
    // A missing file fails with the platform's code.
    std::string missing = dir + "/missing.txt";
    ASSERT_EQ(call(kw_appshell, {S("open"), S(missing.c_str())}), 1);
    expect_int(ctx->stack_top[0], 2);
    vm_pop(ctx);
    // Opening without waiting gives a fixed 32 in place of a process id.
    ASSERT_EQ(call(kw_appshell, {S("open"), S(script.c_str()), S("again")}), 1);
    expect_int(ctx->stack_top[0], 32);
    vm_pop(ctx);
}

TEST_F(Applications, FindLauncher) {
    // A program opens itself; a relative name is found in the folder given.
    ASSERT_EQ(call(kw_appfindlauncher, {S("child.sh"), S(dir.c_str())}), 1);
    EXPECT_EQ(text_of(ctx->stack_top[0]), script);
    vm_pop(ctx);
    // Without a folder the relative name is not found, yet one value is still pushed, an empty
    // one.
    ASSERT_EQ(call(kw_appfindlauncher, {S("child.sh")}), 1);
    EXPECT_EQ(text_of(ctx->stack_top[0]), "");
    vm_pop(ctx);
    ASSERT_EQ(call(kw_appfindlauncher, {}), 1);
    EXPECT_EQ(text_of(ctx->stack_top[0]), "");
    vm_pop(ctx);
}

TEST_F(Applications, ShutdownNeedsTheSetting) {
    // The variable could be inherited from the environment, so it is cleared before either call.
    unsetenv("LUMORA_ALLOW_SHUTDOWN");
    EXPECT_EQ(call(kw_sysshutdown, {S("reboot"), S("force")}), 0);
    EXPECT_EQ(call(kw_sysshutdown, {}), 0);
}

}  // namespace
