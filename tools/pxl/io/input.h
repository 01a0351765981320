// input.h - input files, held no more than needed: a regular file is mapped
// read-only (pages come in only as they are looked at) or read through a
// host file stream; a pipe, terminal or device is read into memory up to the
// input limit, and no further once its first bytes show it is not what the
// command reads.
#ifndef PXL_TOOL_INPUT_H
#define PXL_TOOL_INPUT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pxlhost.h"

namespace pxl {

// The most bytes read from an input that cannot seek (--max-input).
constexpr uint64_t kDefaultInputLimit = uint64_t{4} << 30;
void SetInputLimit(uint64_t bytes);
uint64_t InputLimit();

// True while the bytes seen so far agree with the start of signature.
bool PrefixAgrees(std::span<const uint8_t> bytes, std::string_view signature);

// Answers, from the first bytes of an input, whether it can be what the
// command reads; false stops the reading of a pipe there.
using StartCheck = bool (*)(std::span<const uint8_t> start);

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path ("-": standard input). On failure returns false with a
    // message such as "cannot open: No such file or directory" in *error.
    bool Open(const std::string& path, std::string* error, StartCheck check = nullptr);

    // Every byte of the input (only the first ones when the check refused
    // a pipe's start), valid while this object lives.
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

    // A read stream over the input: a host file stream for a regular file,
    // which holds only its buffer in memory, else a memory stream over the
    // bytes read. One at a time (file streams share the descriptor's
    // offset); close it before this object goes.
    APIRET OpenStream(HGSTREAM* phgs) const;

private:
    bool ReadBounded(std::string* error, StartCheck check);

    int fd_ = -1;
    bool ownFd_ = false;
    bool regular_ = false;
    void* map_ = nullptr;  // a regular file's mapping, or the room reserved for a pipe's bytes
    size_t mapSize_ = 0;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// "what: the system's text for err", as every message about a failed call reads.
std::string ErrnoText(const std::string& what, int err);

// The name used in messages: "-" reads as "standard input"; control bytes
// are written as \xNN.
std::string DisplayName(const std::string& path);
// The same for an output: "-" reads as "standard output".
std::string DisplayOutputName(const std::string& path);
// A path as shown in messages, with control bytes as \xNN.
std::string ShownName(const std::string& path);

}  // namespace pxl

#endif  // PXL_TOOL_INPUT_H
