// Sounds: the time from soundplay to the first samples handed to the audio device
// (SDL's default buffer), beside a plain SDL program that opens a device and waits
// for its first callback; and soundload of a 50 MB WAV from the page cache, beside
// one read() of the same file into memory. Unless SDL_AUDIODRIVER says otherwise,
// SDL's disk driver writes to /dev/null, so the timing is the driver's own.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "platform/clock.h"
#include "platform/sdl_library.h"
#include "platform/sound_player.h"
#include "system/sound/sounds.h"

namespace {

const bool audio_env = [] {
    setenv("SDL_AUDIODRIVER", "disk", 0);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
    return true;
}();

using engine = bench_engine;

// A WAV file of 44.1 kHz stereo 16-bit whose data has `bytes` bytes.
std::string write_wav(const char* name, uint32_t bytes) {
    std::string dir = "/tmp/lumora-sound-bench";
    mkdir(dir.c_str(), 0700);
    std::string path = dir + "/" + name;
    std::vector<uint8_t> img(44 + static_cast<size_t>(bytes));
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) img[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(&img[0], "RIFF", 4);
    put(4, 36 + bytes, 4);
    std::memcpy(&img[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 2, 2);
    put(24, 44100, 4);
    put(28, 44100 * 4, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    std::memcpy(&img[36], "data", 4);
    put(40, bytes, 4);
    for (size_t i = 44; i < img.size(); i++) img[i] = static_cast<uint8_t>(i * 31);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    return path;
}

void wait_until(bool (*done)()) {
    uint64_t until = plat::perf_counter() + 5'000'000'000ull;
    while (!done() && plat::perf_counter() < until) plat::sleep_ms(0);
}

// soundplay with no device open: the device opens and its first callback takes the sound.
void BM_SoundPlayFirstSample(benchmark::State& state) {
    engine e;
    e.call(kw_soundload, {engine::text(write_wav("start.wav", 4 * 44100))});
    for (auto _ : state) {
        plat::sound_stop();
        // Until the player has closed the device in the background.
        plat::sleep_ms(120);
        e.call(kw_soundplay, {engine::text("start")});
        wait_until([] { return plat::sound_start_delay_ns() >= 0; });
        state.SetIterationTime(static_cast<double>(plat::sound_start_delay_ns()) * 1e-9);
        e.call(kw_soundstop, {engine::text("start")});
    }
}
BENCHMARK(BM_SoundPlayFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// soundplay while another sound of the format plays: the running device takes it at
// its next callback.
void BM_SoundPlayWhilePlaying(benchmark::State& state) {
    engine e;
    e.call(kw_soundload, {engine::text(write_wav("a.wav", 4 * 44100 * 4))});
    e.call(kw_soundload, {engine::text(write_wav("b.wav", 4 * 44100 * 4))});
    e.call(kw_soundplay, {engine::text("a")});
    bool b = true;
    for (auto _ : state) {
        e.call(kw_soundstop, {engine::text(b ? "a" : "b")});
        e.call(kw_soundplay, {engine::text(b ? "b" : "a")});
        wait_until([] { return plat::sound_start_delay_ns() >= 0; });
        state.SetIterationTime(static_cast<double>(plat::sound_start_delay_ns()) * 1e-9);
        plat::sleep_ms(7);  // land at a different point of the device's period
        b = !b;
    }
    plat::sound_stop();
}
BENCHMARK(BM_SoundPlayWhilePlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The peer: a plain SDL program opening a device in the same format with the default
// buffer and waiting for its first callback.
std::atomic<uint64_t> peer_first{0};
void SDLCALL peer_feed(void*, Uint8* stream, int len) {
    uint64_t zero = 0;
    peer_first.compare_exchange_strong(zero, plat::perf_counter());
    std::memset(stream, 0, static_cast<size_t>(len));
}
void BM_PeerSdlOpenFirstCallback(benchmark::State& state) {
    if (!plat::sdl_audio_start()) {
        state.SkipWithError("no SDL audio");
        return;
    }
    const plat::SdlApi* sdl = plat::sdl_api_load();
    for (auto _ : state) {
        SDL_AudioSpec want{}, got{};
        want.freq = 44100;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.callback = peer_feed;
        peer_first.store(0);
        uint64_t start = plat::perf_counter();
        SDL_AudioDeviceID dev = sdl->OpenAudioDevice(nullptr, 0, &want, &got, 0);
        sdl->PauseAudioDevice(dev, 0);
        wait_until([] { return peer_first.load() != 0; });
        state.SetIterationTime(static_cast<double>(peer_first.load() - start) * 1e-9);
        sdl->CloseAudioDevice(dev);
    }
}
BENCHMARK(BM_PeerSdlOpenFirstCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

constexpr uint32_t BIG = 50u << 20;

void BM_SoundLoad50MB(benchmark::State& state) {
    engine e;
    std::string path = write_wav("big.wav", BIG);
    for (auto _ : state) {
        e.call(kw_soundload, {engine::text(path)});
        state.PauseTiming();
        e.call(kw_soundfree, {engine::text("big")});
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (BIG + 44));
}
BENCHMARK(BM_SoundLoad50MB)->Unit(benchmark::kMillisecond);

void BM_PeerRead50MB(benchmark::State& state) {
    std::string path = write_wav("big.wav", BIG);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        size_t done = 0;
        while (done < buf.size()) {
            ssize_t r = read(fd, buf.data() + done, buf.size() - done);
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (BIG + 44));
}
BENCHMARK(BM_PeerRead50MB)->Unit(benchmark::kMillisecond);

}  // namespace
