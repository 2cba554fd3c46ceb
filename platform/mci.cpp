/*
 * Runs text commands that open, play and query sound files through a mixer library loaded when
 * first needed. A command is split into words: a verb, a device name, then flags. Opening decodes
 * the whole file into the mixer's format, and playing hands the mixer a stretch of that buffer. A
 * callback on the mixer's side only counts bytes, from which positions are worked out; positions
 * are kept in mixer frames and converted at the edges. An ended play is noticed when refresh next
 * runs. One mutex covers each command, including a wait.
 */
#include "platform/mci.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/mixer_library.h"
#include "platform/sdl_library.h"
#include "platform/wave_reader.h"

namespace plat {

namespace {

// The type decides which options a device takes, not how it is decoded: only mpegvideo plays with
// repeat, only waveaudio counts in samples or bytes.
enum class DeviceType { waveaudio, mpegvideo, sequencer };
enum class Mode { stopped, playing, paused };
enum class TimeFormat { milliseconds, samples, bytes };

// Held through unique_ptr because the mixer's callback keeps this address, which must stay the
// same when the list grows or shrinks.
struct Device {
    uint32_t id = 0;
    std::string name;  // what commands call it, lower case: the alias or the element
    DeviceType type = DeviceType::waveaudio;
    bool auto_opened = false;
    Mix_Chunk* decoded = nullptr;  // the whole sound in the mixer's format
    Mix_Chunk* part = nullptr;     // the stretch being played, inside `decoded`
    int channel = -1;
    uint32_t frames = 0;     // length
    uint32_t position = 0;   // while not playing
    uint32_t from = 0, to = 0;
    bool repeat = false;
    Mode mode = Mode::stopped;
    TimeFormat format = TimeFormat::milliseconds;
    int32_t file_rate = 0;        // the file's own frames per second and frame size,
    int32_t file_frame_bytes = 0; // for the samples and bytes formats
    // Atomic because the mixer adds on its own thread while commands read it.
    std::atomic<uint64_t> mixed{0};  // bytes the mixer took since the play began
};

struct Interpreter {
    std::mutex lock;
    // Null until an open first gets as far as the audio; a device in the list implies it is set.
    const MixerApi* mix = nullptr;
    bool audio_open = false;
    int rate = 0, frame_bytes = 0;
    uint32_t next_id = 1;
    int channels = 0;
    std::vector<std::unique_ptr<Device>> devices;

    ~Interpreter();
};

Interpreter& interpreter() {
    static Interpreter i;
    return i;
}

// ---- the mixer ----

void SDLCALL count_mixed(int, void*, int len, void* user) {
    // The samples pass through unchanged. Bytes count when they are mixed, so positions run
    // slightly ahead of what is heard.
    if (len > 0) static_cast<Device*>(user)->mixed.fetch_add(static_cast<uint64_t>(len));
}

uint32_t open_audio(Interpreter& in) {
    if (in.audio_open) return mci_ok;
    if (!sdl_audio_start()) return mci_cannot_load_driver;
    if (!in.mix) in.mix = mixer_api_load();
    if (!in.mix) return mci_cannot_load_driver;
    // A decoder that does not initialize does not stop the opening; a file that needs it fails
    // later in load.
    in.mix->Init(MIX_INIT_FLAC | MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_MID | MIX_INIT_OPUS);
    // With no changes allowed, the mixer keeps the format asked for and has it converted for the
    // device: two channels of 16 bits, so 4 bytes a frame.
    if (in.mix->OpenAudioDevice(44100, AUDIO_S16SYS, 2, 1024, nullptr, 0) != 0) return mci_cannot_load_driver;
    int freq = 0, chans = 0;
    Uint16 fmt = 0;
    in.mix->QuerySpec(&freq, &fmt, &chans);
    // The rate is a divisor further on, so it must not be zero.
    in.rate = freq > 0 ? freq : 44100;
    in.frame_bytes = std::max(1, chans) * static_cast<int>(SDL_AUDIO_BITSIZE(fmt) / 8);
    in.channels = in.mix->AllocateChannels(16);
    in.audio_open = true;
    return mci_ok;
}

// Gives the audio device back between uses; the library stays loaded, so a later open skips that
// step.
void close_audio_if_idle(Interpreter& in) {
    if (in.audio_open && in.devices.empty()) {
        in.mix->CloseAudio();
        in.audio_open = false;
    }
}

// Where a playing device is now, in frames.
uint32_t playing_position(Interpreter& in, Device& d) {
    // With 4-byte frames, 2800 mixed bytes are 700 frames. Playing 100 to 400 with repeat, that is
    // 100 + 700 % 300 = 200; without repeat it stops at 400.
    uint64_t done = d.mixed.load() / static_cast<uint64_t>(in.frame_bytes);
    uint32_t span = d.to - d.from;
    if (span == 0) return d.from;
    if (d.repeat) return d.from + static_cast<uint32_t>(done % span);
    return d.from + static_cast<uint32_t>(std::min<uint64_t>(done, span));
}

// Stops the channel before freeing the part, which the mixer would otherwise still be reading. The
// channel number stays with the device for its next play.
void release_part(Interpreter& in, Device& d) {
    if (d.channel >= 0) in.mix->HaltChannel(d.channel);
    if (d.part) in.mix->FreeChunk(d.part);
    d.part = nullptr;
}

// Brings a device's mode up to date: a play that has ended leaves it stopped at the end.
void refresh(Interpreter& in, Device& d) {
    if (d.mode != Mode::playing || in.mix->Playing(d.channel)) return;
    d.position = d.repeat ? playing_position(in, d) : d.to;
    release_part(in, d);
    d.mode = Mode::stopped;
}

// refresh goes first, so a play that has just run out answers its stored end. While paused the
// counter stands still, so the computed position holds.
uint32_t current_position(Interpreter& in, Device& d) {
    refresh(in, d);
    return d.mode == Mode::stopped ? d.position : playing_position(in, d);
}

// Saves the position before stopping, so a later play without `from` goes on from there.
void halt(Interpreter& in, Device& d) {
    if (d.mode != Mode::stopped) d.position = current_position(in, d);
    release_part(in, d);
    d.mode = Mode::stopped;
}

// Frees the part before the buffer it lies in. Devices behind index move down by one, which is why
// loops that destroy several go from the end.
void destroy(Interpreter& in, size_t index) {
    Device& d = *in.devices[index];
    release_part(in, d);
    if (d.decoded) in.mix->FreeChunk(d.decoded);
    in.devices.erase(in.devices.begin() + static_cast<ptrdiff_t>(index));
}

Interpreter::~Interpreter() {
    // Without a mixer no device was ever added, so there is nothing to free.
    if (!mix) return;
    while (!devices.empty()) destroy(*this, devices.size() - 1);
    close_audio_if_idle(*this);
}

// Closes the devices opened for one play once that play has ended.
void reap(Interpreter& in) {
    for (size_t i = in.devices.size(); i-- > 0;) {
        Device& d = *in.devices[i];
        refresh(in, d);
        // A paused one stays, since it can still be resumed.
        if (d.auto_opened && d.mode == Mode::stopped) destroy(in, i);
    }
    close_audio_if_idle(in);
}

// ---- time formats ----

uint32_t to_units(Interpreter& in, const Device& d, uint32_t frames) {
    // 64 bits, because frames * 1000 passes 32 bits after about 97 seconds at 44100 frames a
    // second.
    uint64_t f = frames;
    switch (d.format) {
    case TimeFormat::milliseconds: return static_cast<uint32_t>(f * 1000 / static_cast<uint64_t>(in.rate));
    case TimeFormat::samples: return static_cast<uint32_t>(f * static_cast<uint64_t>(d.file_rate) / static_cast<uint64_t>(in.rate));
    case TimeFormat::bytes:
        // Divides to whole file frames before multiplying by their size: one second of a 22050 Hz
        // file with 2-byte frames is 22050 * 2 = 44100.
        return static_cast<uint32_t>(f * static_cast<uint64_t>(d.file_rate) / static_cast<uint64_t>(in.rate) *
                                     static_cast<uint64_t>(d.file_frame_bytes));
    }
    return 0;
}

// Frames for a count in the device's format; false when it lies beyond the end.
bool from_units(Interpreter& in, const Device& d, uint64_t units, uint32_t* frames) {
    uint64_t f = 0;
    switch (d.format) {
    case TimeFormat::milliseconds: f = units * static_cast<uint64_t>(in.rate) / 1000; break;
    case TimeFormat::samples: f = units * static_cast<uint64_t>(in.rate) / static_cast<uint64_t>(d.file_rate); break;
    case TimeFormat::bytes:
        // Bytes round down to a whole file frame first: 10 bytes of 4-byte frames are 2 frames.
        f = units / static_cast<uint64_t>(d.file_frame_bytes) * static_cast<uint64_t>(in.rate) /
            static_cast<uint64_t>(d.file_rate);
        break;
    }
    // The end itself is allowed; past it *frames stays as it was.
    if (f > d.frames) return false;
    *frames = static_cast<uint32_t>(f);
    return true;
}

// ---- parsing ----

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Splits at blanks; a double-quoted stretch is one word without its quotes.
uint32_t split(const char* text, std::vector<std::string>* words) {
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (!*p) return mci_ok;
        std::string w;
        if (*p == '"') {
            const char* close = std::strchr(p + 1, '"');
            if (!close) return mci_no_closing_quote;
            w.assign(p + 1, close);
            // The closing quote ends the word even without a blank: "a b"c makes two words. A
            // quote inside an unquoted word is an ordinary character.
            p = close + 1;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') w += *p++;
        }
        words->push_back(std::move(w));
    }
}

// The words after the device name, taken one flag at a time.
struct Flags {
    // A reference, so the word list must outlive this. `at` starts at 2, after the verb and the
    // device name, and take needs done() to be false.
    const std::vector<std::string>& words;
    size_t at;
    // Holds flags only; their arguments are not entered, so an alias may be spelled like a flag.
    std::vector<std::string> seen;

    bool done() const { return at >= words.size(); }
    std::string peek() const { return done() ? std::string() : lower(words[at]); }
    // Takes the next word as a flag; a flag given twice answers mci_duplicate_flags.
    uint32_t take(std::string* flag) {
        *flag = lower(words[at++]);
        if (std::find(seen.begin(), seen.end(), *flag) != seen.end()) return mci_duplicate_flags;
        seen.push_back(*flag);
        return mci_ok;
    }
    uint32_t text(std::string* out) {
        if (done()) return mci_missing_string_argument;
        *out = words[at++];
        return mci_ok;
    }
    uint32_t integer(uint64_t* out) {
        if (done()) return mci_bad_integer;
        const std::string& w = words[at++];
        // Ten digits hold UINT32_MAX and cannot overflow v, so the range is tested once at the
        // end. Signs fail in the loop.
        if (w.empty() || w.size() > 10) return mci_bad_integer;
        uint64_t v = 0;
        for (char c : w) {
            if (c < '0' || c > '9') return mci_bad_integer;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (v > UINT32_MAX) return mci_bad_integer;
        *out = v;
        return mci_ok;
    }
};

// Accepted without effect by the commands that call this; only play acts on `wait`, and it reads
// that flag itself.
bool common_flag(const std::string& f) { return f == "wait" || f == "notify"; }

bool type_named(const std::string& word, DeviceType* t) {
    std::string w = lower(word);
    if (w == "waveaudio") *t = DeviceType::waveaudio;
    else if (w == "mpegvideo") *t = DeviceType::mpegvideo;
    else if (w == "sequencer") *t = DeviceType::sequencer;
    else return false;
    return true;
}

bool type_by_extension(const std::string& element, DeviceType* t) {
    size_t dot = element.find_last_of('.');
    size_t slash = element.find_last_of("\\/:");
    // A dot in a folder name does not count: "C:\a.b\song" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return false;
    std::string ext = lower(element.substr(dot + 1));
    if (ext == "wav") *t = DeviceType::waveaudio;
    else if (ext == "mid" || ext == "midi" || ext == "rmi" || ext == "kar") *t = DeviceType::sequencer;
    else if (ext == "mp3" || ext == "mp2" || ext == "mpa" || ext == "ogg" || ext == "oga" || ext == "flac" ||
             ext == "opus")
        *t = DeviceType::mpegvideo;
    else return false;
    return true;
}

Device* find(Interpreter& in, const std::string& name) {
    std::string n = lower(name);
    for (auto& d : in.devices)
        if (d->name == n) return d.get();
    return nullptr;
}

// Reads and decodes a file into a new device.
uint32_t load(Interpreter& in, const std::string& element, DeviceType type, Device* d) {
    FileHandle f = file_open_read(element.c_str());
    if (f == FILE_INVALID) return mci_file_not_found;
    int64_t size = file_size(f);
    std::vector<uint8_t> bytes;
    // RWFromConstMem takes an int length, hence the limit; a file outside it leaves bytes empty
    // and is refused below.
    if (size > 0 && size < (int64_t{1} << 31)) {
        bytes.resize(static_cast<size_t>(size));
        bytes.resize(file_read(f, bytes.data(), bytes.size()));
    }
    file_close(f);
    if (bytes.empty()) return mci_invalid_file;
    // Opened after the file was read, so a wrong name does not touch the audio, and before
    // decoding, which converts to the open device's format.
    uint32_t e = open_audio(in);
    if (e) return e;
    const SdlApi* sdl = sdl_api_load();
    SDL_RWops* rw = sdl->RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    // The 1 makes the mixer close rw. The decoded chunk has its own memory, so bytes may go at
    // return.
    d->decoded = rw ? in.mix->LoadWAV_RW(rw, 1) : nullptr;
    if (!d->decoded) return mci_invalid_file;
    d->frames = d->decoded->alen / static_cast<uint32_t>(in.frame_bytes);
    d->type = type;
    WaveInfo w;
    if (type == DeviceType::waveaudio && wave_parse(bytes.data(), bytes.size(), &w)) {
        d->file_rate = w.rate;
        d->file_frame_bytes = w.frame_bytes;
    } else {
        d->file_rate = in.rate;
        d->file_frame_bytes = in.frame_bytes;
    }
    return mci_ok;
}

uint32_t put_reply(const std::string& text, char* reply, uint32_t size) {
    // size counts the final zero: a reply of 4 characters needs 5. Too long a reply leaves the
    // buffer as the empty string mci_send_string put there.
    if (text.size() >= size) return mci_param_overflow;
    std::memcpy(reply, text.c_str(), text.size() + 1);
    return mci_ok;
}

// ---- the commands ----

uint32_t cmd_open(Interpreter& in, const std::vector<std::string>& words, std::string* reply, bool auto_open,
                  Device** opened) {
    std::string element = words[1];
    Flags flags{words, 2, {}};
    std::string alias, type_word;
    bool have_type = false, have_alias = false;
    while (!flags.done()) {
        std::string f;
        if (uint32_t e = flags.take(&f)) return e;
        if (f == "type") {
            if (uint32_t e = flags.text(&type_word)) return e;
            have_type = true;
        } else if (f == "alias") {
            if (uint32_t e = flags.text(&alias)) return e;
            have_alias = true;
        } else if (!common_flag(f) && f != "shareable") {
            return mci_unrecognized_keyword;
        }
    }
    if (lower(element) == "new") return have_alias ? mci_unsupported_function : mci_new_requires_alias;
    // "waveaudio!a.wav" names the type and the file in one word; a type flag beside it would say
    // it twice.
    size_t bang = element.find('!');
    if (bang != std::string::npos) {
        if (have_type) return mci_duplicate_flags;
        type_word = element.substr(0, bang);
        element = element.substr(bang + 1);
        have_type = true;
    }
    // An explicit type comes first, then the extension; a bare type name such as "waveaudio" is
    // refused before the extension is looked at.
    DeviceType type;
    if (have_type) {
        if (!type_named(type_word, &type)) return mci_invalid_device_name;
    } else if (type_named(element, &type)) {
        return mci_unsupported_function;  // a device without a file: recording, not served
    } else if (!type_by_extension(element, &type)) {
        return mci_extension_not_found;
    }
    // Without an alias the file name as given becomes the device name, so one file can be open
    // more than once only under different names.
    std::string name = lower(have_alias ? alias : element);
    if (name == "all") return mci_cannot_use_all;
    if (find(in, name)) return have_alias ? mci_duplicate_alias : mci_device_open;
    auto d = std::make_unique<Device>();
    if (uint32_t e = load(in, element, type, d.get())) {
        if (d->decoded) in.mix->FreeChunk(d->decoded);
        // load may have opened the audio before it failed, and no device holds it open.
        close_audio_if_idle(in);
        return e;
    }
    d->id = in.next_id++;
    d->name = name;
    d->auto_opened = auto_open;
    // Each device keeps the channel of its own, the lowest one no other device holds.
    std::vector<bool> used(static_cast<size_t>(std::max(in.channels, 1)), false);
    for (auto& o : in.devices)
        if (o->channel >= 0 && o->channel < static_cast<int>(used.size())) used[static_cast<size_t>(o->channel)] = true;
    auto free_channel = std::find(used.begin(), used.end(), false);
    if (free_channel == used.end()) {
        // With all 16 channels held the mixer is asked for 32, and the new device takes number 16,
        // the first of the added ones.
        in.channels = in.mix->AllocateChannels(in.channels * 2);
        d->channel = static_cast<int>(used.size());
    } else {
        d->channel = static_cast<int>(free_channel - used.begin());
    }
    *reply = std::to_string(d->id);
    *opened = d.get();
    // Moves the pointer, not the device, so *opened stays valid.
    in.devices.push_back(std::move(d));
    return mci_ok;
}

uint32_t start_play(Interpreter& in, Device& d, uint32_t from, uint32_t to, bool repeat) {
    release_part(in, d);
    d.from = from;
    d.to = to;
    d.repeat = repeat;
    // Until the mixer has accepted the part the device counts as stopped at `from`, which is also
    // how a failure leaves it.
    d.position = from;
    d.mode = Mode::stopped;
    // A play from the very end, as after an earlier one ran out, succeeds without sound; a seek or
    // `from` is needed to hear it again.
    if (to <= from) {
        d.position = to;
        return mci_ok;
    }
    auto fb = static_cast<uint32_t>(in.frame_bytes);
    // QuickLoad_RAW wraps the memory without copying. Playing frames 100 to 400 at 4 bytes a frame
    // starts at byte 400 and takes 1200.
    d.part = in.mix->QuickLoad_RAW(d.decoded->abuf + static_cast<size_t>(from) * fb, (to - from) * fb);
    if (!d.part) return mci_out_of_memory;
    // Before the channel starts, since the mixer's thread may add at once.
    d.mixed.store(0);
    // Registered for each play, because the mixer drops a channel's effects when the channel
    // finishes.
    in.mix->RegisterEffect(d.channel, count_mixed, nullptr, &d);
    if (in.mix->PlayChannelTimed(d.channel, d.part, repeat ? -1 : 0, -1) < 0) {
        in.mix->FreeChunk(d.part);
        d.part = nullptr;
        return mci_out_of_memory;
    }
    d.mode = Mode::playing;
    return mci_ok;
}

uint32_t cmd_play(Interpreter& in, Device& d, Flags& flags, bool* wait) {
    bool have_from = false, have_to = false, repeat = false;
    uint64_t from_units_v = 0, to_units_v = 0;
    while (!flags.done()) {
        std::string f;
        if (uint32_t e = flags.take(&f)) return e;
        if (f == "from") {
            if (uint32_t e = flags.integer(&from_units_v)) return e;
            have_from = true;
        } else if (f == "to") {
            if (uint32_t e = flags.integer(&to_units_v)) return e;
            have_to = true;
        } else if (f == "repeat" && d.type == DeviceType::mpegvideo) {
            repeat = true;
        } else if (f == "wait") {
            *wait = true;
        } else if (f != "notify") {
            return mci_unrecognized_keyword;
        }
    }
    // Also refreshes the mode, which the paused test below relies on.
    uint32_t from = current_position(in, d), to = d.frames;
    if (have_from && !from_units(in, d, from_units_v, &from)) return mci_out_of_range;
    if (have_to && !from_units(in, d, to_units_v, &to)) return mci_out_of_range;
    if (have_to && to < from) return mci_out_of_range;
    // A bare play on a paused device goes on with the old part, its end and its repeat setting; a
    // repeat given now changes nothing.
    if (d.mode == Mode::paused && !have_from && !have_to) {
        in.mix->Resume(d.channel);
        d.mode = Mode::playing;
        return mci_ok;
    }
    return start_play(in, d, from, to, repeat);
}

uint32_t cmd_seek(Interpreter& in, Device& d, Flags& flags) {
    bool have_to = false;
    uint32_t target = 0;
    while (!flags.done()) {
        std::string f;
        if (uint32_t e = flags.take(&f)) return e;
        if (f == "to") {
            std::string next = flags.peek();
            if (next == "start" || next == "end") {
                flags.at++;
                target = next == "start" ? 0 : d.frames;
            } else {
                uint64_t units = 0;
                if (uint32_t e = flags.integer(&units)) return e;
                if (!from_units(in, d, units, &target)) return mci_out_of_range;
            }
            have_to = true;
        } else if (!common_flag(f)) {
            return mci_unrecognized_keyword;
        }
    }
    if (!have_to) return mci_missing_parameter;
    // Reached only once the whole command has been read, so a faulty seek leaves a play running.
    // halt stores the old position, so the target is set after it.
    halt(in, d);
    d.position = target;
    return mci_ok;
}

uint32_t cmd_status(Interpreter& in, Device& d, Flags& flags, std::string* reply) {
    if (flags.done()) return mci_missing_parameter;
    std::string item;
    if (uint32_t e = flags.take(&item)) return e;
    if (item == "time" || item == "media") {
        std::string second;
        if (flags.done()) return mci_missing_parameter;
        if (uint32_t e = flags.take(&second)) return e;
        item += " " + second;
    }
    while (!flags.done()) {
        std::string f;
        if (uint32_t e = flags.take(&f)) return e;
        if (!common_flag(f)) return mci_unrecognized_keyword;
    }
    if (item == "mode") {
        refresh(in, d);
        *reply = d.mode == Mode::playing ? "playing" : d.mode == Mode::paused ? "paused" : "stopped";
    } else if (item == "length") {
        *reply = std::to_string(to_units(in, d, d.frames));
    } else if (item == "position") {
        *reply = std::to_string(to_units(in, d, current_position(in, d)));
    } else if (item == "ready" || item == "media present") {
        *reply = "true";
    } else if (item == "time format") {
        *reply = d.format == TimeFormat::milliseconds ? "milliseconds"
                 : d.format == TimeFormat::samples    ? "samples"
                                                      : "bytes";
    } else {
        return mci_unrecognized_keyword;
    }
    return mci_ok;
}

uint32_t cmd_set(Interpreter&, Device& d, Flags& flags) {
    if (flags.done()) return mci_missing_parameter;
    bool changed = false;
    while (!flags.done()) {
        std::string f;
        if (uint32_t e = flags.take(&f)) return e;
        if (f == "time") {
            if (flags.peek() != "format") return mci_unrecognized_keyword;
            flags.at++;
            if (flags.done()) return mci_missing_parameter;
            std::string v = lower(flags.words[flags.at++]);
            if (v == "milliseconds" || v == "ms") {
                d.format = TimeFormat::milliseconds;
            } else if (v == "samples" || v == "bytes") {
                // Both count in units of the file itself, which are read from a header for
                // waveaudio alone.
                if (d.type != DeviceType::waveaudio) return mci_bad_time_format;
                d.format = v == "samples" ? TimeFormat::samples : TimeFormat::bytes;
            } else if (v == "frames" || v == "hms" || v == "msf" || v == "tmsf" || v == "smpte" || v == "song") {
                return mci_bad_time_format;
            } else {
                return mci_bad_constant;
            }
            changed = true;
        } else if (!common_flag(f)) {
            return mci_unrecognized_keyword;
        }
    }
    return changed ? mci_ok : mci_missing_parameter;
}

// Only the common flags may follow.
uint32_t plain_flags(Flags& flags) {
    while (!flags.done()) {
        std::string f;
        if (uint32_t e = flags.take(&f)) return e;
        if (!common_flag(f)) return mci_unrecognized_keyword;
    }
    return mci_ok;
}

uint32_t run(Interpreter& in, const char* command, std::string* reply, bool (*stop)(void*), void* user) {
    std::vector<std::string> words;
    if (uint32_t e = split(command ? command : "", &words)) return e;
    if (words.empty()) return mci_missing_command_string;
    std::string verb = lower(words[0]);
    static const char* const verbs[] = {"open", "close", "play", "pause", "resume", "stop", "seek", "status", "set"};
    if (std::none_of(std::begin(verbs), std::end(verbs), [&](const char* v) { return verb == v; }))
        return mci_unrecognized_keyword;
    if (words.size() < 2) return mci_missing_device_name;
    // Ended one-time plays go first, which frees their names: after "play a.mp3" has run out,
    // "open a.mp3" does not meet the old device.
    if (in.mix) reap(in);
    Device* opened = nullptr;
    if (verb == "open") return cmd_open(in, words, reply, false, &opened);
    std::string target = lower(words[1]);
    Flags flags{words, 2, {}};
    if (verb == "close") {
        if (uint32_t e = plain_flags(flags)) return e;
        if (target == "all") {
            while (!in.devices.empty()) destroy(in, in.devices.size() - 1);
        } else {
            Device* d = find(in, target);
            if (!d) return mci_invalid_device_name;
            for (size_t i = 0; i < in.devices.size(); i++)
                if (in.devices[i].get() == d) destroy(in, i);
        }
        if (in.mix) close_audio_if_idle(in);
        return mci_ok;
    }
    if (target == "all") return mci_cannot_use_all;
    Device* d = find(in, target);
    bool auto_open = !d && (verb == "play" || verb == "status");
    if (!d) {
        DeviceType t;
        if (!auto_open || !type_by_extension(words[1], &t)) return mci_invalid_device_name;
        // Opened for this command alone: the open takes the name, the command its flags.
        std::vector<std::string> open_words{"open", words[1]};
        for (size_t i = 2; i < words.size(); i++)
            if (lower(words[i]) == "notify") return mci_notify_on_auto_open;
        std::string ignored;
        if (uint32_t e = cmd_open(in, open_words, &ignored, true, &d)) return e;
    }
    uint32_t e = mci_ok;
    bool wait = false;
    if (verb == "play") {
        e = cmd_play(in, *d, flags, &wait);
    } else if (verb == "pause") {
        e = plain_flags(flags);
        // A play that has ended in the meantime must not become paused.
        refresh(in, *d);
        if (!e && d->mode == Mode::playing) {
            d->position = playing_position(in, *d);
            in.mix->Pause(d->channel);
            d->mode = Mode::paused;
        }
    } else if (verb == "resume") {
        e = plain_flags(flags);
        if (!e && d->mode == Mode::paused) {
            in.mix->Resume(d->channel);
            d->mode = Mode::playing;
        }
    } else if (verb == "stop") {
        e = plain_flags(flags);
        if (!e) halt(in, *d);
    } else if (verb == "seek") {
        e = cmd_seek(in, *d, flags);
    } else if (verb == "status") {
        e = cmd_status(in, *d, flags, reply);
    } else {
        e = cmd_set(in, *d, flags);
    }
    if (!e && wait) {
        // Looks every 5 ms. A true answer from stop ends the wait, not the play; with a repeating
        // play nothing else ends it. The interpreter's lock is held meanwhile, so other threads'
        // commands wait, and stop must not send a command itself, as the lock is not recursive.
        while (d->mode == Mode::playing && !(stop && stop(user))) {
            sleep_ms(5);
            refresh(in, *d);
        }
    }
    // A device opened for one status, or for a play that did not start, goes again.
    if (d->auto_opened) reap(in);
    // d may be gone by now and must not be used here.
    return e;
}

}  // namespace

uint32_t mci_send_string(const char* command, char* reply, uint32_t size, bool (*stop)(void*), void* user) {
    Interpreter& in = interpreter();
    // Emptied first, so a failed command leaves an empty string.
    if (reply && size > 0) reply[0] = 0;
    std::string text;
    uint32_t e;
    {
        std::lock_guard g(in.lock);
        e = run(in, command, &text, stop, user);
    }
    if (e == mci_ok && reply && size > 0) e = put_reply(text, reply, size);
    return e;
}

}  // namespace plat
