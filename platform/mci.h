// The media control command interpreter: command strings that open sound files as
// devices and play, pause, resume, stop, seek, query and close them. A small
// interpreter of the program's own over SDL2_mixer, which decodes WAV, MP3, Ogg,
// FLAC and MIDI (through its synthesiser). Each opened device is decoded whole into
// the mixer's format and plays on a mixer channel of its own, so that several play
// at once.
//
// The commands served, with the platform's replies and error codes:
//   open ELEMENT [type waveaudio|mpegvideo|sequencer] [alias NAME] [shareable]
//        (also "TYPE!ELEMENT"; without a type, by the file's extension) -> device id
//   play DEV [from N] [to N] [repeat (mpegvideo)] [wait]
//   pause DEV, resume DEV, stop DEV
//   seek DEV to N|start|end
//   status DEV mode|length|position|ready|media present|time format
//   set DEV time format milliseconds|ms|samples|bytes (the last two for waveaudio)
//   close DEV|all
// Every command also takes "wait" and "notify" (nothing is told: no window is
// given). A command naming a file that is not open opens it for that command
// ("play" keeps it until it ends). Anything else answers an error code.
#pragma once
#include <cstdint>

namespace plat {

// The platform's error codes (the base 256 plus the code's own number).
enum MciError : uint32_t {
    mci_ok = 0,
    mci_invalid_device_id = 257,
    mci_unrecognized_keyword = 259,
    mci_invalid_device_name = 263,
    mci_out_of_memory = 264,
    mci_device_open = 265,
    mci_missing_command_string = 267,
    mci_param_overflow = 268,
    mci_missing_string_argument = 269,
    mci_bad_integer = 270,
    mci_missing_parameter = 273,
    mci_unsupported_function = 274,
    mci_file_not_found = 275,
    mci_cannot_use_all = 279,
    mci_extension_not_found = 281,
    mci_out_of_range = 282,
    mci_cannot_load_driver = 266,
    mci_duplicate_alias = 289,
    mci_bad_constant = 290,
    mci_missing_device_name = 292,
    mci_bad_time_format = 293,
    mci_no_closing_quote = 294,
    mci_duplicate_flags = 295,
    mci_invalid_file = 296,
    mci_new_requires_alias = 299,
    mci_notify_on_auto_open = 300,
};

// Stands in for mciSendStringA(command, reply, size, no callback window): runs one
// command and answers its code; the reply text, NUL-terminated, goes into reply
// (size bytes, at least 1), empty where the command has none. A reply that does not
// fit answers mci_param_overflow. While a "wait" blocks, `stop` (may be null) is
// asked every few milliseconds; true ends the wait.
uint32_t mci_send_string(const char* command, char* reply, uint32_t size, bool (*stop)(void*), void* user);

}  // namespace plat
