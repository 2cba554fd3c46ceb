/*
 * Sends MCI command strings to the platform layer, directly through plat::mci_send_string and
 * through the script keyword kw_mci, and checks the result codes, replies and playback state. The
 * sound files are written to a temporary directory for each test, and playback goes to SDL's dummy
 * audio driver. An opened device is found again by its alias in later commands, so most tests open
 * one and then steer it by name. Devices outlast the command that opened them, which is why
 * teardown closes them all. Playback runs in real time, so timing checks use loose bounds.
 */
#include "platform/mci.h"

#include <cstdlib>
#include <string>

#include "engine_fixture.h"
#include "file_test_support.h"
#include "platform/clock.h"
#include "system/sound/mci_keyword.h"
#include "system/sound/sound_state.h"
#include "wave_test_support.h"

namespace {

// Runs during static initialization, before main starts a test, so the driver choice is in place
// before audio is first opened. The 1 replaces a value already set in the environment.
const bool silent_audio = [] { return setenv("SDL_AUDIODRIVER", "dummy", 1) == 0; }();

// Code 0 means success; some replies are empty even then.
struct Answer {
    uint32_t code;
    std::string reply;
};

// The buffer is read as a string even after an error code, so the call has to leave it terminated
// in both cases.
Answer send(const std::string& command) {
    char reply[256];
    uint32_t code = plat::mci_send_string(command.c_str(), reply, sizeof reply, nullptr, nullptr);
    return {code, reply};
}
// For commands that must succeed. EXPECT records a failure with the command text but lets the test
// go on with whatever reply came back.
std::string reply_of(const std::string& command) {
    Answer a = send(command);
    EXPECT_EQ(a.code, 0u) << command;
    return a.reply;
}
// The number is in the device's current time format, which is milliseconds until a set command
// changes it.
int position(const std::string& dev) { return std::atoi(reply_of("status " + dev + " position").c_str()); }

class Mci : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so nothing plays if the
        // driver could not be set.
        ASSERT_TRUE(silent_audio);
        // One second of 22,050 Hz mono 16-bit.
        tone = dir / "tone.wav";
        filetest::write_file(tone, wavetest::pcm(1, 22050, 16, 22050));
    }
    void TearDown() override {
        // Devices are closed while the context and the temporary directory still exist, and their
        // aliases are free again for the next test.
        send("close all");
        EngineFixture::TearDown();
    }
    // Runs kw_mci and returns its single result as text. The bytes belong to the object in the top
    // cell, so they are copied, by length, before the pop gives that cell up.
    std::string mci(std::initializer_list<value_cell> args) {
        EXPECT_EQ(call(kw_mci, args), 1);
        int32_t len = 0;
        const uint8_t* b = obj_bytes(ctx->stack_top[0], &len);
        std::string s(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
        vm_pop(ctx);
        return s;
    }
    filetest::TempDir dir;
    std::string tone;
};

}  // namespace

TEST_F(Mci, CommandsOutsideTheSubsetAndMalformedOnesAnswerTheirCodes) {
    // The / binds tighter than +, so a path is joined before the command text is put in front of
    // it. The failing opens leave no device behind, and the final "close all" succeeds with
    // nothing open.
    const std::pair<std::string, uint32_t> cases[] = {
        {"", plat::mci_missing_command_string},
        {"  \t ", plat::mci_missing_command_string},
        {"bogus x", plat::mci_unrecognized_keyword},
        {"record x", plat::mci_unrecognized_keyword},
        {"play", plat::mci_missing_device_name},
        {"open \"a b.wav", plat::mci_no_closing_quote},
        {"open new type waveaudio", plat::mci_new_requires_alias},
        {"open new type waveaudio alias r", plat::mci_unsupported_function},
        {"open waveaudio", plat::mci_unsupported_function},
        {"open x.xyz", plat::mci_extension_not_found},
        {"open x.wav type cdaudio", plat::mci_invalid_device_name},
        {"open " + dir / "nothere.wav", plat::mci_file_not_found},
        {"open " + tone + " alias a alias b", plat::mci_duplicate_flags},
        {"open " + tone + " frob", plat::mci_unrecognized_keyword},
        {"open " + tone + " alias", plat::mci_missing_string_argument},
        {"close nothere", plat::mci_invalid_device_name},
        {"play all", plat::mci_cannot_use_all},
        {"play " + tone + " notify", plat::mci_notify_on_auto_open},
        {"close all", plat::mci_ok},
    };
    for (const auto& [command, code] : cases) EXPECT_EQ(send(command).code, code) << command;
    // A damaged file does not open.
    filetest::write_file(dir / "bad.wav", "RIFF\x04\0\0\0WAVE");
    EXPECT_EQ(send("open " + dir / "bad.wav").code, plat::mci_invalid_file);
}

TEST_F(Mci, ADeviceReportsItsLengthInEachTimeFormat) {
    // The reply to an open is a positive device number.
    Answer open = send("open \"" + tone + "\" type waveaudio alias T");
    ASSERT_EQ(open.code, 0u);
    EXPECT_GT(std::atoi(open.reply.c_str()), 0);
    EXPECT_EQ(send("open " + tone + " alias t").code, plat::mci_duplicate_alias);  // names ignore case
    EXPECT_EQ(reply_of("status t length"), "1000");
    EXPECT_EQ(reply_of("status t mode"), "stopped");
    EXPECT_EQ(reply_of("status t ready"), "true");
    EXPECT_EQ(reply_of("status t time format"), "milliseconds");
    reply_of("set t time format samples");
    EXPECT_EQ(reply_of("status t length"), "22050");
    reply_of("set t time format bytes wait");
    // 22050 samples of 16 bits are 44100 bytes.
    EXPECT_EQ(reply_of("status t length"), "44100");
    EXPECT_EQ(reply_of("status t time format"), "bytes");
    // The limits in the table below are in milliseconds, so the format has to be set back first.
    reply_of("set t time format ms");
    // The tone is 1000 ms long, so 1001 is the first position out of range. "frames" is a known
    // format that a wave device refuses, while "parsecs" is no format at all, hence the different
    // codes.
    const std::pair<const char*, uint32_t> errors[] = {
        {"set t time format parsecs", plat::mci_bad_constant},
        {"set t time format frames", plat::mci_bad_time_format},
        {"set t", plat::mci_missing_parameter},
        {"status t", plat::mci_missing_parameter},
        {"status t volume", plat::mci_unrecognized_keyword},
        {"seek t", plat::mci_missing_parameter},
        {"seek t to 1001", plat::mci_out_of_range},
        {"play t from 1200", plat::mci_out_of_range},
        {"play t from 500 to 100", plat::mci_out_of_range},
        {"play t from x", plat::mci_bad_integer},
        {"play t from 99999999999", plat::mci_bad_integer},
        {"play t repeat", plat::mci_unrecognized_keyword},  // mpegvideo only
        {"play t from 1 from 2", plat::mci_duplicate_flags},
    };
    for (const auto& [command, code] : errors) EXPECT_EQ(send(command).code, code) << command;
    // None of the refused play commands may have started the device.
    EXPECT_EQ(reply_of("status t mode"), "stopped");
    reply_of("close t");
    EXPECT_EQ(send("status t mode").code, plat::mci_invalid_device_name);
}

TEST_F(Mci, PlayPauseResumeStopAndSeekMoveThePosition) {
    reply_of("open " + tone + " alias t");
    reply_of("play t");
    EXPECT_EQ(reply_of("status t mode"), "playing");
    // After 200 ms of a 1000 ms tone the position must have moved but not reached the end; the
    // wide bounds allow for a slow machine.
    plat::sleep_ms(200);
    int p = position("t");
    EXPECT_GT(p, 0);
    EXPECT_LT(p, 1000);
    reply_of("pause t");
    EXPECT_EQ(reply_of("status t mode"), "paused");
    // Read again after the pause, because the tone went on playing since the first reading.
    p = position("t");
    plat::sleep_ms(100);
    EXPECT_EQ(position("t"), p);
    reply_of("resume t");
    EXPECT_EQ(reply_of("status t mode"), "playing");
    reply_of("stop t");
    EXPECT_EQ(reply_of("status t mode"), "stopped");
    p = position("t");
    plat::sleep_ms(50);
    EXPECT_EQ(position("t"), p);
    reply_of("seek t to 250");
    EXPECT_EQ(position("t"), 250);
    reply_of("seek t to end");
    EXPECT_EQ(position("t"), 1000);
    reply_of("play t");  // at the end: nothing to play
    EXPECT_EQ(reply_of("status t mode"), "stopped");
    reply_of("seek t to start");
    EXPECT_EQ(position("t"), 0);

    uint64_t before = plat::perf_counter();
    // From 850 there are 150 ms left to play; asking for at least 100 leaves room for timing
    // differences.
    reply_of("play t from 850 wait");
    // The counter is divided as nanoseconds to give milliseconds.
    uint64_t waited_ms = (plat::perf_counter() - before) / 1'000'000;
    EXPECT_GE(waited_ms, 100u);
    EXPECT_EQ(reply_of("status t mode"), "stopped");
    EXPECT_EQ(position("t"), 1000);

    // Two devices play at once.
    reply_of("open " + tone + " alias u");
    // The wait above left t at its end, where a plain play does nothing, so "from 0" is needed.
    reply_of("play t from 0");
    reply_of("play u from 0");
    EXPECT_EQ(reply_of("status t mode"), "playing");
    EXPECT_EQ(reply_of("status u mode"), "playing");
}

TEST_F(Mci, AFileNamedByAPlayIsOpenedForItAndClosedAfter) {
    // With wait the call returns after the last 100 ms, and the device opened for it is gone by
    // then, so the close finds no such name.
    reply_of("play " + tone + " from 900 wait");
    EXPECT_EQ(send("close " + tone).code, plat::mci_invalid_device_name);
    EXPECT_EQ(reply_of("status " + tone + " length"), "1000");
    EXPECT_EQ(send("close " + tone).code, plat::mci_invalid_device_name);
}

TEST_F(Mci, TheKeywordJoinsItsArgumentsLastFirstAndNamesTheTwelveErrors) {
    // The first listed argument is on top of the stack and ends up last in the text: "open ", the
    // path, then " alias t".
    EXPECT_EQ(mci({S(" alias t"), S(tone.c_str()), S("open ")}).empty(), false);
    EXPECT_EQ(ctx->sound->mci_used, 1);
    EXPECT_EQ(mci({S(" mode"), S("status t")}), "stopped");
    // The integer is turned into text, giving "seek t to 250".
    EXPECT_EQ(mci({I(250), S("seek t to ")}), "");
    EXPECT_EQ(mci({S("status t position")}), "250");
    EXPECT_EQ(mci({S("bogus")}), "MCIERR_UNRECOGNIZED_KEYWORD");
    EXPECT_EQ(mci({}), "MCIERR_MISSING_COMMAND_STRING");
    EXPECT_EQ(mci({S("close nothere")}), "");  // a code outside the twelve: the reply alone

    const std::pair<uint32_t, const char*> names[] = {
        {259, "MCIERR_UNRECOGNIZED_KEYWORD"},   {267, "MCIERR_MISSING_COMMAND_STRING"},
        {268, "MCIERR_PARAM_OVERFLOW"},         {269, "MCIERR_MISSING_STRING_ARGUMENT"},
        {270, "MCIERR_BAD_INTEGER"},            {271, "MCIERR_PARSER_INTERNAL"},
        {290, "MCIERR_BAD_CONSTANT"},           {292, "MCIERR_MISSING_DEVICE_NAME"},
        {294, "MCIERR_NO_CLOSING_QUOTE"},       {295, "MCIERR_DUPLICATE_FLAGS"},
        {299, "MCIERR_NEW_REQUIRES_ALIAS"},     {300, "MCIERR_NOTIFY_ON_AUTO_OPEN"},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(mci_error_name(code), name);
    // Success and codes outside the table have no name, and the keyword then returns the plain
    // reply.
    for (uint32_t code : {0u, 257u, 263u, 274u, 282u}) EXPECT_EQ(mci_error_name(code), nullptr);

    // A wait ends when the script stops.
    mci({S("play t from 0 wait")});
    EXPECT_EQ(mci({S("status t mode")}), "stopped");
    // A stop code cuts the wait short but not the sound: the keyword returns while the tone is
    // still playing.
    stop_code_set(ctx, 1);
    mci({S("play t from 0 wait")});
    EXPECT_EQ(mci({S("status t mode")}), "playing");

    // The context closes every device when it goes.
    script_context_release(&ctx);
    ctx = script_context_new(0, 0, 0, 10);
    // The old context is released, so the fixture's pointer and the global one must both move to
    // the new one before anything else uses them.
    g_context = ctx;
    EXPECT_EQ(send("status t mode").code, plat::mci_invalid_device_name);
}

TEST_F(Mci, AReplyThatDoesNotFitOverflows) {
    reply_of("open " + tone + " alias t");
    // "1000" needs five bytes with its terminator, one more than fits. The buffer is then left as
    // an empty string, not a cut-off number.
    char small[4];
    EXPECT_EQ(plat::mci_send_string("status t length", small, sizeof small, nullptr, nullptr), plat::mci_param_overflow);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(plat::mci_send_string("status t mode", small, 3, nullptr, nullptr), plat::mci_param_overflow);
}

TEST_F(Mci, MidiFilesPlayThroughTheSynthesiser) {
    // One middle C of half a second (480 ticks a beat at 120 beats a minute).
    const char track[] = "\x00\x90\x3c\x40\x83\x60\x80\x3c\x40\x00\xff\x2f\x00";
    // The lengths are given because the data holds zero bytes, which would otherwise end the
    // string early. 22 covers the 14-byte file header and the 8-byte track header; 13 is the track
    // without the array's own terminator and must match the 0x0d in the track header.
    std::string midi = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xe0MTrk\0\0\0\x0d", 22) + std::string(track, 13);
    filetest::write_file(dir / "note.mid", midi);
    reply_of("open " + dir / "note.mid" + " alias n");
    int length = std::atoi(reply_of("status n length").c_str());
    // The note alone lasts 500 ms; the upper bound leaves room for sound that follows it.
    EXPECT_GE(length, 500);
    EXPECT_LT(length, 5000);
    // Samples are accepted for a wave device but not for a MIDI one.
    EXPECT_EQ(send("set n time format samples").code, plat::mci_bad_time_format);
    reply_of("play n");
    EXPECT_EQ(reply_of("status n mode"), "playing");
}
