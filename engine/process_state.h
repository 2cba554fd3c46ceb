// The process-wide state of start-up and the screen saver.
#pragma once
#include <cstdint>

struct os_version_info {
    uint32_t major, minor, build, platform;
};

struct process_state_record {
    uint8_t saver_armed;          // var_scrabort
    uint64_t saver_armed_time;    // clock time var_scrabort was last read or set
    uint8_t saver_enabled;        // var_screnabled
    uint8_t small;                // var_scrsmall: "/p"
    uint8_t bound;                // var_palorruntime: a presentation is bound into the program
    uint8_t password;             // var_scrpassword: "/a"
    uint8_t settings;             // var_scrsettings: "/c"
    uint8_t preview;              // var_scrpreview
    uint8_t saver_mode;
    uint8_t saver_end_on_key;
    uint8_t saver_end_on_click;
    uint8_t saver_end_on_move;
    uint8_t saver_running_told;
    int32_t parent_window;
    uint8_t parent_given;
    os_version_info os_version;
    uint8_t saver_done;
    // The absolute native folder of the presentation started (the script or archive
    // named on the command line, else the program's own file); empty when unknown.
    char presentation_folder[4096];
    uint8_t saver_busy;           // an ending is being decided (the window's events)
};

extern process_state_record process_state;

// The words of the process's command line, program name first (set at start-up).
struct command_line_words {
    int count;
    char** words;
};
extern command_line_words process_arguments;
