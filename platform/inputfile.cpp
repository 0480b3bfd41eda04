// The input file, read byte by byte.
#include "platform/inputfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/results_sys.h"
#include "platform/system.h"

namespace platform {

InputFile::~InputFile() {
    // Only a run that is ending anyway gets here with the file open.
    if (file_) std::fclose(file_);
}

bool InputFile::open(const std::string& name, int& error) {
    close();
    error = 0;
    if (name.empty()) {
        error = ENOENT;
        return false;
    }
    file_ = sys::open_for_reading(name, error);
    if (!file_) return false;
    name_ = name;
    sys::note_input(name, file_);
    pos_ = len_ = 0;
    // The byte-order mark that editors put before UTF-8 text.
    fill();
    if (len_ >= 3 && std::memcmp(buf_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    return true;
}

void InputFile::fill() {
    pos_ = 0;
    len_ = std::fread(buf_, 1, sizeof(buf_), file_);
    if (len_ == 0 && std::ferror(file_)) fatal("cannot read input file", name_, errno);
}

int InputFile::refill() {
    if (!file_) return -1;
    fill();
    if (len_ == 0) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
}

void InputFile::close() {
    if (file_) {
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) fatal("cannot close input file", name_, errno);
    }
    pos_ = len_ = 0;
}

}  // namespace platform
