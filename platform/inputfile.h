// The input file, read byte by byte.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// A text file read byte by byte through a buffer.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `name` for reading: any file that can be opened for reading and is
    // not a directory (a regular file, a pipe, a device). A UTF-8 byte-order
    // mark at its very start is skipped. False when that is impossible, with
    // the system's reason (an errno value) in `error`.
    bool open(const std::string& name, int& error);
    // The next byte (0..255), or -1 at the end of the file. A read error ends
    // the run with the fatal file diagnostic.
    int get() {
        if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_++]);
        return refill();
    }
    // Looks at the next byte without taking it.
    int peek() {
        if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_]);
        int c = refill();
        if (c >= 0) --pos_;
        return c;
    }
    void close();

private:
    int refill();
    void fill();
    std::FILE* file_ = nullptr;
    std::string name_;
    char buf_[65536];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

}  // namespace platform
