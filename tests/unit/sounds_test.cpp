/*
 * Runs the sound keywords on WAV images from disk, an archive and a memory buffer. Loading puts a
 * sound object holding the file's bytes into a script variable; play, stop and free then find it
 * by that variable's name, and the tests look up the same variables to see the effect. Two states
 * are followed: the playing flag in each sound object, and the single player behind
 * plat::sound_busy and the start count. The flag may lag behind the player until sound_is_playing
 * probes it, so the order of these checks matters.
 */
#include "system/sound/sounds.h"

#include <cstdlib>

#include "engine/array.h"
#include "engine/files/qz_archive.h"
#include "engine/membuf.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "engine_fixture.h"
#include "file_test_support.h"
#include "platform/clock.h"
#include "platform/sound_player.h"
#include "wave_test_support.h"

namespace {

// Sounds play on SDL's silent driver, in their own time.
const bool silent_audio = [] { return setenv("SDL_AUDIODRIVER", "dummy", 1) == 0; }();

class Sounds : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure in SetUp skips the test body, so nothing is played if the silent driver
        // could not be chosen.
        ASSERT_TRUE(silent_audio);
    }
    void TearDown() override {
        // The player is not part of the script context, so it is stopped here to keep a sound from
        // running on into the next test.
        plat::sound_stop();
        EngineFixture::TearDown();
    }
    // A WAV file of `seconds` of 8 kHz mono 8-bit ramp.
    std::string wav_file(const std::string& name, double seconds = 2.0) {
        std::string path = dir / name;
        // Mono 8-bit sound at 8 kHz takes 8000 samples a second: the default 2.0 gives 16000, and
        // 0.01 gives 80.
        filetest::write_file(path, wavetest::pcm(1, 8000, 8, static_cast<uint32_t>(seconds * 8000)));
        return path;
    }
    value_cell* var(const char* name) { return variable_find(ctx, S(name)); }
    // Null for a missing variable, so a test can check for a sound without first checking that the
    // variable exists.
    sound_object* sound(const char* name) {
        value_cell* v = var(name);
        return v ? sound_of(*v) : nullptr;
    }
    // The variable is named after the file without its extension, so loading "a.wav" fills a.
    void load(const char* name, double seconds = 2.0) { call(kw_soundload, {S(wav_file(name, seconds).c_str())}); }
    filetest::TempDir dir;
};

}  // namespace

TEST_F(Sounds, LoadKeepsTheFileWholeInTheVariableNamedAfterIt) {
    std::string path = wav_file("Click.wav", 0.01);
    EXPECT_EQ(call(kw_soundload, {S(path.c_str())}), 0);
    // The file is Click.wav, so the case of its name does not matter in the lookup.
    sound_object* s = sound("click");
    ASSERT_NE(s, nullptr);
    std::string bytes = filetest::read_file(path);
    // The size is that of the whole file, header included, not of the samples alone.
    ASSERT_EQ(s->size, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sound_data(s)), bytes.size()), bytes);
    EXPECT_FALSE(s->playing);

    // A second load while the variable holds a sound loads nothing.
    uint32_t first = s->handle;
    call(kw_soundload, {S(path.c_str())});
    // An unchanged handle shows that the sound object was not replaced.
    EXPECT_EQ(sound("click")->handle, first);

    // With two arguments the second names the variable.
    std::string ding = wav_file("sounds/ding.wav", 0.01);
    call(kw_soundload, {S(ding.c_str()), S("bell")});
    EXPECT_NE(sound("bell"), nullptr);
    EXPECT_EQ(var("ding"), nullptr);
}

TEST_F(Sounds, LoadReadsArchivesAndMemoryBuffersAndStopsAtAMissingFile) {
    std::string image = wavetest::pcm(1, 8000, 8, 80);
    filetest::write_file(dir / "fx.qz", filetest::qz_archive({{"boom.wav", image}}));
    ASSERT_TRUE(qz_mount(ctx, (dir / "fx.qz").c_str()));
    value_cell buf = membuf_new();
    ASSERT_TRUE(membuf_resize(buf, static_cast<int64_t>(image.size())));
    std::memcpy(membuf_record(buf)->data, image.data(), image.size());
    variable_assign(ctx, S("buf"), buf);
    // Gives up the test's own reference; the variable keeps the buffer alive for "mem:buf" below.
    cell_release(buf);

    call(kw_soundload, {S("boom")});           // "qz:boom.wav" through the default extension
    call(kw_soundload, {S("mem:buf"), S("fromram")});
    ASSERT_NE(sound("boom"), nullptr);
    ASSERT_NE(sound("fromram"), nullptr);
    EXPECT_EQ(sound("boom")->size, static_cast<int32_t>(image.size()));
    EXPECT_EQ(std::memcmp(sound_data(sound("fromram")), image.data(), image.size()), 0);

    // This file exists, so its missing variable at the end can only come from the call stopping
    // early.
    std::string last = wav_file("last.wav", 0.01);
    testing::internal::CaptureStderr();
    // With three arguments each one is a file to load; only a call with exactly two takes the
    // second as a variable name.
    call(kw_soundload, {S(wav_file("first.wav", 0.01).c_str()), S("nothere"), S(last.c_str())});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->stop_code, ERR_MISSINGFILE);
    EXPECT_NE(err.find("MISSINGFILE Sound \"nothere\""), std::string::npos) << err;
    EXPECT_NE(sound("first"), nullptr);
    EXPECT_EQ(var("last"), nullptr);  // the rest of the call is not processed
}

TEST_F(Sounds, PlayStartsOnlyWhatAVariableHoldsAndNeverLoads) {
    std::string path = wav_file("ding.wav");
    call(kw_soundload, {S(path.c_str()), S("bell")});
    // The count runs on across sounds, so the checks compare with this starting value and not with
    // fixed numbers.
    uint64_t starts = plat::sound_start_count();

    // The file exists and its sound is loaded as bell, but play goes by the variable name alone
    // and does not fall back to the file.
    call(kw_soundplay, {S(path.c_str())});  // the variable ding does not exist
    call(kw_soundplay, {S("nothere")});
    value_cell itself = *var("bell");
    // The copied cell takes a reference of its own, so the argument and the variable each hold
    // one.
    cell_addref(itself);
    call(kw_soundplay, {itself});  // a sound itself names nothing
    EXPECT_EQ(plat::sound_start_count(), starts);
    EXPECT_EQ(var("ding"), nullptr);
    // Playing something that cannot be found is silent: no error stops the script.
    EXPECT_EQ(ctx->stop_code, 0);

    EXPECT_EQ(call(kw_soundplay, {S("bell"), I(7)}), 0);
    EXPECT_EQ(plat::sound_start_count(), starts + 1);
    EXPECT_TRUE(sound("bell")->playing);
    EXPECT_TRUE(sound_is_playing(sound("bell")));
    call(kw_soundplay, {S("bell")});  // still playing: not started again
    EXPECT_EQ(plat::sound_start_count(), starts + 1);
}

TEST_F(Sounds, AnInterruptedSoundKeepsItsFlagAndStopsWhateverPlays) {
    load("a.wav");
    load("b.wav");
    call(kw_soundplay, {S("a")});
    // b takes over the player, but nothing clears a's flag, so from here both sounds are marked as
    // playing.
    call(kw_soundplay, {S("b")});
    uint64_t starts = plat::sound_start_count();
    EXPECT_TRUE(sound("a")->playing);
    call(kw_soundplay, {S("a")});  // counts as playing while b plays
    EXPECT_EQ(plat::sound_start_count(), starts);
    // Stopping a silences b, the sound really being heard, yet clears only a's flag.
    call(kw_soundstop, {S("a")});
    EXPECT_FALSE(plat::sound_busy());
    EXPECT_FALSE(sound("a")->playing);
    EXPECT_TRUE(sound("b")->playing);
    EXPECT_FALSE(sound_is_playing(sound("b")));  // the probe clears it
    EXPECT_FALSE(sound("b")->playing);
}

TEST_F(Sounds, AnArrayPlaysItsSoundsFromKeyZeroOn) {
    load("a.wav");
    load("b.wav");
    value_cell* list = variable_global(ctx, S("list"));
    array_set(list, I(0), *var("a"));
    array_set(list, I(1), *var("b"));
    // Key 2 holds the same sound as key 0, to show what a repeat does within one call.
    array_set(list, I(2), *var("a"));
    value_cell* late = variable_global(ctx, S("late"));
    // This array has no key 0, so play finds nothing to start with and does not go on to key 1.
    array_set(late, I(1), *var("b"));
    uint64_t starts = plat::sound_start_count();
    call(kw_soundplay, {S("late")});
    EXPECT_EQ(plat::sound_start_count(), starts);
    call(kw_soundplay, {S("list")});
    // a, then b, then a again: a still counts as playing, so only two starts.
    EXPECT_EQ(plat::sound_start_count(), starts + 2);
    // One stop on the array is enough to silence the player, whichever of its sounds is being
    // heard.
    call(kw_soundstop, {S("list")});
    EXPECT_FALSE(plat::sound_busy());
    call(sound_noop, {S("list"), I(3)});
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(Sounds, FreeingAPlayingSoundStopsIt) {
    load("a.wav");
    call(kw_soundplay, {S("a")});
    ASSERT_TRUE(plat::sound_busy());
    call(kw_soundfree, {S("a")});
    // Both effects are checked: the variable is gone and the player has stopped.
    EXPECT_EQ(var("a"), nullptr);
    EXPECT_FALSE(plat::sound_busy());

    // A plain name is freed whatever it holds; a pattern selects only sounds.
    load("s1.wav", 0.01);
    variable_assign(ctx, S("s2"), I(4));
    variable_assign(ctx, S("n1"), I(5));
    // The pattern matches s1 and s2, but s2 holds the number 4 and stays; n1 is named outright and
    // goes although it holds 5.
    call(kw_soundfree, {S("s*"), S("n1")});
    EXPECT_EQ(var("s1"), nullptr);
    EXPECT_NE(var("s2"), nullptr);
    EXPECT_EQ(var("n1"), nullptr);
}

TEST_F(Sounds, DamagedFilesLoadQuietlyAndPlayNothing) {
    std::string good = wavetest::pcm(1, 8000, 8, 8000);
    std::string huge = good;
    // In a plain 44-byte WAV header the data length is at bytes 40 to 43; these two changes turn
    // 8000 into 0x7F001FFF, about 2.1 billion, with only 8000 bytes present.
    huge[40] = '\xFF';
    huge[43] = '\x7F';
    const std::pair<const char*, std::string> files[] = {
        {"cut.wav", good.substr(0, good.size() / 2)},
        {"huge.wav", huge},
        {"adpcm.wav", wavetest::riff(wavetest::chunk("fmt ", wavetest::format_body(2, 1, 8000, 4)) +
                                     wavetest::chunk("data", std::string(400, 'x')))},
        {"empty.wav", ""},
    };
    for (const auto& [name, bytes] : files) {
        filetest::write_file(dir / name, bytes);
        call(kw_soundload, {S((dir / name).c_str())});
        // Cuts the name at the dot, so "cut.wav" is looked up as cut, the variable the load has
        // filled.
        std::string var_name = std::string(name).substr(0, std::string(name).find('.'));
        sound_object* s = sound(var_name.c_str());
        ASSERT_NE(s, nullptr) << name;
        // Loading keeps the bytes as they are, damaged or not; even the empty file gives a sound,
        // of size 0.
        EXPECT_EQ(s->size, static_cast<int32_t>(bytes.size()));
        call(kw_soundplay, {S(var_name.c_str())});
        EXPECT_TRUE(s->playing) << name;  // the refusal is not seen until a probe
        EXPECT_FALSE(sound_is_playing(s)) << name;
        EXPECT_FALSE(s->playing);
    }
    EXPECT_EQ(ctx->stop_code, 0);
}

TEST_F(Sounds, ASoundEndsOnItsOwnAndThenCountsAsStopped) {
    // 0.05 s is 400 samples, short enough to wait for.
    load("short.wav", 0.05);
    call(kw_soundplay, {S("short")});
    EXPECT_TRUE(sound_is_playing(sound("short")));
    // The wait has a limit, so a player that does not fall idle fails the next check instead of
    // hanging the test.
    uint64_t until = plat::perf_counter() + 3'000'000'000ull;
    while (plat::sound_busy() && plat::perf_counter() < until) plat::sleep_ms(5);
    EXPECT_FALSE(sound_is_playing(sound("short")));
    EXPECT_GE(plat::sound_start_delay_ns(), 0);
    // The device closed in the background; the next start opens another.
    call(kw_soundplay, {S("short")});
    EXPECT_TRUE(plat::sound_busy());
}

TEST_F(Sounds, TheVariablesAreIntegerCellsWithTheirStartValues) {
    // Pairs each handler with the value it must give before anything is stored in it.
    const std::pair<keyword_handler, int32_t> vars[] = {
        {kw_var_soundblocksize, 32000}, {kw_var_soundcachebits, 0},   {kw_var_soundcachechannels, 0},
        {kw_var_soundcachehead, 500},   {kw_var_soundcacherate, 0},   {kw_var_soundcachesize, 12},
        {kw_var_soundcachetail, 200},   {kw_var_soundclock, 0},       {kw_var_sounddevice, -1},
        {kw_var_soundelapsed, -1},      {kw_var_soundlevel, 0},       {kw_var_soundlevelleft, 0},
        {kw_var_soundlevelright, 0},    {kw_var_soundmixleadtime, 16}, {kw_var_soundplaying, 0},
        {kw_var_soundvolume, 15},       {kw_var_soundvolumeleft, 15}, {kw_var_soundvolumeright, 15},
    };
    for (const auto& [handler, start] : vars) {
        // Without arguments a handler pushes its value and returns 1; the start value has to be
        // read before the 7 below replaces it.
        ASSERT_EQ(call(handler, {}), 1);
        expect_int(ctx->stack_top[0], start);
        vm_pop(ctx);
        // With an argument it stores the number and pushes nothing, so there is no result to pop
        // here.
        EXPECT_EQ(call(handler, {I(7)}), 0);
        ASSERT_EQ(call(handler, {}), 1);
        expect_int(ctx->stack_top[0], 7);
        vm_pop(ctx);
    }
}
