// Disk files. Scripts name files the Windows way; the names are mapped here:
// the text is converted from Windows-1252 to UTF-8, '\' becomes '/', a drive
// letter is dropped ("c:\x" is "/x"), and each path component that does not
// exist with the exact name is looked up without regard to letter case, so
// "kitchen.jpg" finds "Kitchen.JPG".
//
// Handles are descriptors this layer opened. Every operation checks that its
// handle is one of them and still open, so a number that merely looks like a
// handle never reaches a descriptor of the program's own.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

using FileHandle = int64_t;
inline constexpr FileHandle FILE_INVALID = -1;

// The native path a Windows-style name maps to (see above).
std::string path_from_windows(const char* name);
// Work that comes before any file is reached by its name: the file layer writes out
// the bytes it holds back, so that opens, queries, copies and listings by name see
// them. Set once at start-up by the script thread; it runs only on that thread.
void file_name_hook_set(void (*hook)());
// A count that moves whenever this process may have changed a file: a write through
// a handle of this layer, a creating open, any access by name. Bytes read while it
// stands still are what the disk still holds, as far as this process goes (a file
// open for reading is not written by others: the open stands in for one that
// shares the file for reading only).
uint64_t file_change_count();

// Stands in for GetWindowsDirectoryA: $XDG_DATA_HOME/lumora/windows (by default
// ~/.local/share/lumora/windows), created on first use; empty when it cannot be.
std::string windows_directory();
// The native path of a Windows name inside a native folder, its last component
// found without regard to letter case.
std::string path_in_native_dir(const std::string& dir, const char* windows_name);
// The absolute native folder that holds a file named the Windows way (the name's
// last component dropped, links resolved); empty when that folder cannot be found.
std::string path_folder_absolute(const char* windows_name);
// Creates a native folder and its missing parents (mode 0700 for new ones).
bool dir_create_native_all(const std::string& path);

// Stands in for CreateFileA(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING).
FileHandle file_open_read(const char* name);
// Stands in for CreateFileA(GENERIC_WRITE, 0, CREATE_ALWAYS): creates or truncates.
FileHandle file_create(const char* name);
// Stands in for CreateFileA(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING).
FileHandle file_open_readwrite(const char* name);
// Stands in for FindFirstFileA and FindClose: whether anything matches the name
// ('*' and '?' in its last component match as the Windows call matches them).
bool file_find_first(const char* name);

enum class FileAccess { read, create, readwrite };
// The same opens on a native path, without name mapping (for tools and the
// program's own file).
FileHandle file_open_native(const char* path, FileAccess access);
// Stands in for GetModuleFileNameA(null) and CreateFileA on it: the program's own file.
FileHandle file_open_self();

// Whether the handle was opened here and is not yet closed (a Windows call on
// anything else fails with ERROR_INVALID_HANDLE).
bool file_handle_known(FileHandle h);
// Marks a handle as owned by an object of the program, or no longer; a handle
// held so is only used through its owner (no Windows counterpart).
void file_handle_hold(FileHandle h, bool held);
// Whether the handle is open here and not held by an owner: one that may be
// used as a plain number.
bool file_handle_free(FileHandle h);
// Stands in for ReadFile: bytes read, 0 at the end or on failure.
uint64_t file_read(FileHandle h, void* buffer, uint64_t n);
// Stands in for ReadFile with an OVERLAPPED offset on a disk file: reads at the
// offset without moving the handle's own position (bytes read, 0 at the end or on
// failure). A plain file is read once: a shorter answer is its end.
uint64_t file_read_at(FileHandle h, void* buffer, uint64_t n, int64_t offset);
// Stands in for WriteFile: bytes written.
uint64_t file_write(FileHandle h, const void* buffer, uint64_t n);
// Stands in for SetFilePointerEx (whence 0 begin, 1 current, 2 end): the new
// position, or -1 on failure.
int64_t file_seek(FileHandle h, int64_t offset, int whence);
// Stands in for GetFileSizeEx: the size, or -1.
int64_t file_size(FileHandle h);
// Stands in for GetFileType giving FILE_TYPE_DISK: whether the handle is a plain
// file on a disk (not a device, pipe or socket). Known from the open: no system call.
bool file_is_disk(FileHandle h);
// Stands in for CloseHandle.
bool file_close(FileHandle h);

// Stands in for MoveFileExA(MOVEFILE_REPLACE_EXISTING) on native paths.
bool file_rename_native(const char* from, const char* to);
// Stands in for DeleteFileA on a native path.
bool file_delete_native(const char* path);
// No Windows counterpart (any file may be run there): gives a written program
// file the mode 0755.
bool file_mark_executable_native(const char* path);

// Owns a handle and closes it when it goes.
class File {
public:
    File() = default;
    explicit File(FileHandle h) : h_(h) {}
    ~File() { reset(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& o) noexcept : h_(o.h_) { o.h_ = FILE_INVALID; }
    File& operator=(File&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = FILE_INVALID;
        }
        return *this;
    }
    FileHandle get() const { return h_; }
    bool ok() const { return h_ != FILE_INVALID; }
    void reset() {
        if (h_ != FILE_INVALID) file_close(h_);
        h_ = FILE_INVALID;
    }

private:
    FileHandle h_ = FILE_INVALID;
};

// Match of a wildcard pattern ('*' any run, '?' one character) against a name; both
// already folded to one letter case by the caller.
bool wildcard_match(const char* pattern, const char* name);

}  // namespace plat
