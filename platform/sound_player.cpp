#include "platform/sound_player.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sdl_library.h"
#include "platform/wave_reader.h"

namespace plat {

namespace {

// Silent callbacks after a sound's last samples before its device counts as done,
// so that what the device still buffers is heard before it closes.
constexpr int32_t TAIL_CALLBACKS = 2;

struct Player {
    // Held by the script thread and the closer; never by a device's callback, so
    // that closing a device (which waits for its callback) cannot wait on it. Every
    // device is opened and closed under it.
    std::mutex lock;
    std::condition_variable wake;
    std::thread closer;
    bool quit = false;
    const SdlApi* sdl = nullptr;
    SDL_AudioDeviceID device = 0;             // the current sound's device
    std::vector<SDL_AudioDeviceID> retired;   // devices of earlier sounds, to close
    uintptr_t opened = 0;                     // devices opened so far

    // The token of the device whose callback plays the sound (0 for none): the
    // device's number shifted up by one, with bit 0 set for unsigned 8-bit samples,
    // whose silence is 0x80. Retired devices see another token and play silence.
    std::atomic<uintptr_t> current{0};
    // Read by the current device's callback, changed under its lock (or with no
    // device reading them).
    const uint8_t* source = nullptr;  // the image being played, null when none
    const uint8_t* samples = nullptr;
    size_t bytes = 0, at = 0;
    WaveSample sample = WaveSample::none;
    int32_t frame_bytes = 0;
    int32_t tail = 0;

    std::atomic<bool> active{false};  // a sound plays (or its tail drains)
    std::atomic<bool> ended{false};   // the current device has nothing more to play
    std::atomic<uint64_t> started_at{0};
    std::atomic<int64_t> first_delay{-1};
    std::atomic<uint64_t> starts{0};

    ~Player() {
        {
            std::lock_guard g(lock);
            quit = true;
        }
        wake.notify_all();
        if (closer.joinable()) closer.join();
        for (SDL_AudioDeviceID d : retired) sdl->CloseAudioDevice(d);
        if (device) sdl->CloseAudioDevice(device);
    }
};

Player& player() {
    static Player p;
    return p;
}

// The device format of a sample kind: SDL has no 24-bit or 64-bit one, so those are
// widened to 32-bit integers and narrowed to 32-bit floats on the way.
SDL_AudioFormat device_format(WaveSample s) {
    switch (s) {
    case WaveSample::u8: return AUDIO_U8;
    case WaveSample::s16: return AUDIO_S16LSB;
    case WaveSample::s24:
    case WaveSample::s32: return AUDIO_S32LSB;
    case WaveSample::f32:
    case WaveSample::f64: return AUDIO_F32LSB;
    case WaveSample::none: break;
    }
    return 0;
}

// Copies whole frames from the sound into out (room bytes), converting where the
// device format differs; the bytes written.
size_t copy_frames(Player& p, uint8_t* out, size_t room) {
    const size_t in_frame = static_cast<size_t>(p.frame_bytes);
    size_t channels = in_frame;
    size_t out_frame = in_frame;
    if (p.sample == WaveSample::s24) {
        channels = in_frame / 3;
        out_frame = channels * 4;
    } else if (p.sample == WaveSample::f64) {
        channels = in_frame / 8;
        out_frame = channels * 4;
    }
    size_t frames = std::min(room / out_frame, (p.bytes - p.at) / in_frame);
    const uint8_t* in = p.samples + p.at;
    if (out_frame == in_frame) {
        std::memcpy(out, in, frames * in_frame);
    } else if (p.sample == WaveSample::s24) {
        for (size_t i = 0, n = frames * channels; i < n; i++) {
            uint32_t v = static_cast<uint32_t>(in[3 * i]) << 8 | static_cast<uint32_t>(in[3 * i + 1]) << 16 |
                         static_cast<uint32_t>(in[3 * i + 2]) << 24;
            std::memcpy(out + 4 * i, &v, 4);
        }
    } else {
        for (size_t i = 0, n = frames * channels; i < n; i++) {
            double d;
            std::memcpy(&d, in + 8 * i, 8);
            float f = static_cast<float>(d);
            std::memcpy(out + 4 * i, &f, 4);
        }
    }
    p.at += frames * in_frame;
    return frames * out_frame;
}

// The device's callback, on SDL's audio thread.
void SDLCALL feed(void* user, Uint8* stream, int len) {
    Player& p = player();
    size_t room = len > 0 ? static_cast<size_t>(len) : 0;
    auto token = reinterpret_cast<uintptr_t>(user);
    uint8_t silence = (token & 1) ? 0x80 : 0;
    if (token != p.current.load()) {
        std::memset(stream, silence, room);
        return;
    }
    size_t filled = 0;
    if (p.source && p.at < p.bytes) {
        if (p.at == 0 && p.first_delay.load(std::memory_order_relaxed) < 0)
            p.first_delay.store(static_cast<int64_t>(perf_counter() - p.started_at.load()));
        filled = copy_frames(p, stream, room);
    }
    std::memset(stream + filled, silence, room - filled);
    if (p.source && p.at >= p.bytes && filled == 0 && ++p.tail >= TAIL_CALLBACKS) {
        p.source = nullptr;
        p.active.store(false);
        p.ended.store(true);
        p.wake.notify_one();
    }
}

// Closes devices that have nothing more to play, so that the next start opens a
// fresh one. A wake-up the callback sends while the closer is busy is seen at the
// next turn at the latest.
void closer_main(Player* p) {
    std::unique_lock g(p->lock);
    while (!p->quit) {
        p->wake.wait_for(g, std::chrono::milliseconds(100),
                         [p] { return p->quit || p->ended.load() || !p->retired.empty(); });
        if (p->quit) break;
        for (SDL_AudioDeviceID d : p->retired) p->sdl->CloseAudioDevice(d);
        p->retired.clear();
        if (p->ended.exchange(false) && p->device) {
            p->current.store(0);
            p->sdl->CloseAudioDevice(p->device);
            p->device = 0;
        }
    }
}

// Puts a parsed sound in place for the callback.
void set_sound(Player& p, const uint8_t* image, const WaveInfo& w) {
    p.source = image;
    p.samples = image + w.data_offset;
    p.bytes = w.data_bytes;
    p.at = 0;
    p.sample = w.sample;
    p.frame_bytes = w.frame_bytes;
    p.tail = 0;
    p.first_delay.store(-1);
    p.started_at.store(perf_counter());
    p.starts.fetch_add(1);
    p.ended.store(false);
    p.active.store(true);
}

// Ends the current sound, leaving its device to the closer. Under p.lock.
void silence_locked(Player& p) {
    if (!p.device) return;
    p.sdl->LockAudioDevice(p.device);
    p.source = nullptr;
    p.active.store(false);
    p.ended.store(true);
    p.sdl->UnlockAudioDevice(p.device);
    p.wake.notify_one();
}

}  // namespace

bool sound_play_memory(const uint8_t* image, size_t size) {
    Player& p = player();
    WaveInfo w;
    bool playable = wave_parse(image, size, &w);
    std::lock_guard g(p.lock);
    if (!playable || !sdl_audio_start()) {
        silence_locked(p);
        return false;
    }
    p.sdl = sdl_api_load();
    // The sound before goes silent at once; its device closes in the background
    // while a fresh one, whose first callback comes at once, takes this sound.
    SDL_AudioDeviceID before = p.device;
    p.device = 0;
    if (before) {
        p.sdl->LockAudioDevice(before);
        p.current.store(0);
        p.sdl->UnlockAudioDevice(before);
    }
    set_sound(p, image, w);
    SDL_AudioSpec want{};
    want.freq = w.rate;
    want.format = device_format(w.sample);
    want.channels = static_cast<Uint8>(w.channels);
    want.callback = feed;
    uintptr_t token = (++p.opened << 1) | (w.sample == WaveSample::u8 ? 1 : 0);
    want.userdata = reinterpret_cast<void*>(token);
    p.current.store(token);
    SDL_AudioSpec got{};
    p.device = p.sdl->OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (!p.device && before) {
        // A device that takes one client at a time: the earlier one goes first.
        p.sdl->CloseAudioDevice(before);
        before = 0;
        p.device = p.sdl->OpenAudioDevice(nullptr, 0, &want, &got, 0);
    }
    if (before) p.retired.push_back(before);
    if (!p.device) {
        p.current.store(0);
        p.source = nullptr;
        p.active.store(false);
        p.ended.store(false);
        return false;
    }
    if (!p.closer.joinable()) p.closer = std::thread(closer_main, &p);
    p.sdl->PauseAudioDevice(p.device, 0);
    p.wake.notify_one();
    return true;
}

void sound_stop() {
    Player& p = player();
    std::lock_guard g(p.lock);
    silence_locked(p);
}

bool sound_busy() { return player().active.load(); }

void sound_forget(const uint8_t* image) {
    Player& p = player();
    if (!image || !p.active.load()) return;
    std::lock_guard g(p.lock);
    if (!p.device) return;
    p.sdl->LockAudioDevice(p.device);
    bool current = p.source == image;
    p.sdl->UnlockAudioDevice(p.device);
    if (current) silence_locked(p);
}

int64_t sound_start_delay_ns() { return player().first_delay.load(); }

uint64_t sound_start_count() { return player().starts.load(); }

}  // namespace plat
