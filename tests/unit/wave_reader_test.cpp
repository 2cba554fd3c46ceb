/*
 * Builds small WAVE images in memory and checks what plat::wave_parse reports for them. Accepted
 * images must give the sample format, channel layout and the place of the sample bytes; refused
 * ones must return false and leave the format as none. Images come from the nested chunk builders
 * of the test support header, and damaged ones are mostly good images with a few bytes altered or
 * cut. The tests share no state.
 */
#include "platform/wave_reader.h"

#include <gtest/gtest.h>

#include "wave_test_support.h"

using namespace wavetest;
using plat::WaveInfo;
using plat::WaveSample;

namespace {

// Hands over the string's size along with its bytes, so zero bytes inside an image don't end it
// early.
bool parse(const std::string& s, WaveInfo* w) {
    return plat::wave_parse(reinterpret_cast<const uint8_t*>(s.data()), s.size(), w);
}

// Appends 24 bytes to the basic 16 of the format chunk: the extension size 22, the valid bits, a
// 32-bit speaker mask, then the sub-format code and its 14-byte tail. The data is always 16 bytes,
// two frames when bits is 32.
std::string extensible(uint32_t sub, uint32_t bits, uint32_t valid, const char* tail) {
    std::string f = format_body(0xFFFE, 2, 44100, bits);
    put16(f, 22);
    put16(f, valid);
    put32(f, 3);
    put16(f, sub);
    f.append(tail, 14);
    return riff(chunk("fmt ", f) + chunk("data", std::string(16, '\x01')));
}

// Holds zero bytes, so it must be appended with an explicit length of 14; the array itself has a
// fifteenth, the terminator.
constexpr char STD_TAIL[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";

}  // namespace

TEST(WaveReader, ReadsTheSampleFormatsAndWhereTheSamplesLie) {
    struct Case {
        std::string image;
        WaveSample sample;
        int32_t channels, rate, frame_bytes;
        // The offset counts from the start of the image: 12 (RIFF header) + 8 + 16 (format chunk)
        // + 8 (data header) = 44, or 68 with the 40-byte extensible format.
        size_t offset, bytes;
    } cases[] = {
        {pcm(2, 22050, 16, 10), WaveSample::s16, 2, 22050, 4, 44, 40},
        {pcm(1, 8000, 8, 10), WaveSample::u8, 1, 8000, 1, 44, 10},
        {pcm(1, 48000, 24, 10), WaveSample::s24, 1, 48000, 3, 44, 30},
        {pcm(6, 48000, 32, 10), WaveSample::s32, 6, 48000, 24, 44, 240},
        {riff(chunk("fmt ", format_body(3, 2, 44100, 32)) + chunk("data", std::string(80, 'x'))), WaveSample::f32, 2,
         44100, 8, 44, 80},
        {riff(chunk("fmt ", format_body(3, 1, 44100, 64)) + chunk("data", std::string(80, 'x'))), WaveSample::f64, 1,
         44100, 8, 44, 80},
        {extensible(1, 32, 24, STD_TAIL), WaveSample::s32, 2, 44100, 8, 68, 16},
        {extensible(3, 32, 32, STD_TAIL), WaveSample::f32, 2, 44100, 8, 68, 16},
    };
    for (const Case& c : cases) {
        WaveInfo w;
        // Stops the test on a refusal, since the fields below would then mean nothing.
        ASSERT_TRUE(parse(c.image, &w));
        EXPECT_EQ(w.sample, c.sample);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(w.frame_bytes, c.frame_bytes);
        EXPECT_EQ(w.data_offset, c.offset);
        EXPECT_EQ(w.data_bytes, c.bytes);
    }
}

TEST(WaveReader, SkipsOtherChunksAndKeepsWholeFramesOnly) {
    // A list chunk of odd size (with its pad byte) before the format, data before a
    // trailing chunk, and a data size that ends inside a frame.
    std::string data(10, 'd');  // 2.5 stereo 16-bit frames
    std::string img = riff(chunk("LIST", "abc") + chunk("fmt ", format_body(1, 2, 11025, 16)) + chunk("data", data) +
                           chunk("cue ", std::string(4, 'c')));
    WaveInfo w;
    ASSERT_TRUE(parse(img, &w));
    EXPECT_EQ(img.substr(w.data_offset, 10), data);
    // A frame is 2 x 2 = 4 bytes, so 10 bytes round down to 8.
    EXPECT_EQ(w.data_bytes, 8u);
    // Bytes after the RIFF's own size are not looked at.
    ASSERT_TRUE(parse(img + "junk", &w));
}

TEST(WaveReader, RefusesCutDamagedAndUnknownImages) {
    std::string good = pcm(2, 22050, 16, 10);
    std::string huge_data = good;
    // The samples are the last 40 bytes, so their little-endian size field starts 44 from the end;
    // setting its lowest and highest bytes makes it 0x7F00007F, far past the image.
    huge_data[good.size() - 40 - 4] = '\x7F';  // the data chunk's size
    huge_data[good.size() - 40 - 1] = '\x7F';
    std::string huge_riff = good;
    huge_riff[7] = '\x7F';
    std::string short_format = riff(chunk("fmt ", std::string(14, '\0')) + chunk("data", "xxxx"));
    std::string bad_align = good;
    bad_align[12 + 8 + 12] = 3;  // block align 3 for 2 channels of 16 bits
    const std::string cases[] = {
        "",
        "RIFF",
        good.substr(0, good.size() - 1),  // cut inside the data
        good.substr(0, 30),                // cut inside the format
        huge_data,
        huge_riff,
        short_format,
        bad_align,
        riff(chunk("fmt ", format_body(1, 2, 22050, 16))),                          // no data
        riff(chunk("data", "xxxx")),                                                // no format
        riff(chunk("fmt ", format_body(2, 1, 22050, 4)) + chunk("data", "xxxx")),   // ADPCM
        riff(chunk("fmt ", format_body(1, 1, 22050, 12)) + chunk("data", "xxxx")),  // 12-bit
        riff(chunk("fmt ", format_body(1, 9, 22050, 16)) + chunk("data", std::string(18, 'x'))),
        riff(chunk("fmt ", format_body(1, 0, 22050, 16)) + chunk("data", "xxxx")),
        riff(chunk("fmt ", format_body(1, 1, 10, 16)) + chunk("data", "xxxx")),
        extensible(1, 16, 24, STD_TAIL),  // more valid bits than the container
        extensible(1, 32, 32, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"),
        "RIFX" + good.substr(4),
    };
    for (const std::string& c : cases) {
        WaveInfo w;
        EXPECT_FALSE(parse(c, &w)) << testing::PrintToString(c.substr(0, 48));
        EXPECT_EQ(w.sample, WaveSample::none);
    }
}
