// streamimpl.h - the stream objects behind HGSTREAM handles.
#ifndef PXLHOST_STREAMIMPL_H
#define PXLHOST_STREAMIMPL_H

#include <cstddef>
#include <cstdint>

#include "handletable.h"
#include "pxlhost.h"

namespace pxlhost {

enum class StreamKind { MemoryRead, MemoryWrite, File, Custom };

// Every operation returns 0 or a GSI_ERR_* code (custom streams: whatever
// their functions return). Arguments are checked by the Gsi* entry points.
class Stream {
public:
    explicit Stream(StreamKind kind) : kind_(kind) {}
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    StreamKind kind() const { return kind_; }

    // [out] buf receives up to want bytes; *got the count delivered.
    virtual APIRET Read(BYTE* buf, ULONG want, ULONG* got) = 0;
    // [out] pb may be null: the byte is consumed.
    virtual APIRET GetByte(BYTE* pb);
    virtual APIRET Write(const BYTE* buf, ULONG cb, ULONG* written) = 0;
    virtual APIRET SetPos(LONG offset, ULONG mode, ULONG* newPos) = 0;
    virtual APIRET QueryPos(ULONG* pos) = 0;
    // Flushes and releases what the stream holds; the object is deleted next.
    virtual APIRET Close() { return 0; }
    // Writes out what a buffered write stream holds; its first write error.
    virtual APIRET Flush() { return 0; }
    // The errno behind the first failed write (0: none, or not a system call).
    virtual int WriteErrno() const { return 0; }

private:
    StreamKind kind_;
};

// A read stream over borrowed bytes. GsiGetByte and GsiRead reach its fields
// directly, without a virtual call.
class MemoryReadStream final : public Stream {
public:
    MemoryReadStream(const BYTE* data, size_t size)
        : Stream(StreamKind::MemoryRead), data_(data), size_(size) {}

    APIRET Read(BYTE* buf, ULONG want, ULONG* got) override;
    APIRET GetByte(BYTE* pb) override {
        if (pos_ >= size_) return GSI_ERR_END_OF_DATA;
        if (pb) *pb = data_[pos_];
        ++pos_;
        return 0;
    }
    APIRET Write(const BYTE* buf, ULONG cb, ULONG* written) override;
    APIRET SetPos(LONG offset, ULONG mode, ULONG* newPos) override;
    APIRET QueryPos(ULONG* pos) override;

    const BYTE* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The largest position a stream reports: GsiQueryPos and GsiSetPos carry it
// in a ULONG. A stream refuses to move past it with GSI_ERR_TOO_LARGE.
constexpr uint64_t kMaxReportablePos = 0xFFFFFFFFu;

// Works out the target of a seek: base 0, cur or size by mode, plus offset.
// Refuses unknown modes and targets before 0 or after size (GSI_ERR_BAD_SEEK)
// and targets that a ULONG cannot report (GSI_ERR_TOO_LARGE).
// A position from the start is an unsigned 32-bit value (what GsiQueryPos
// reports), even though it travels in a LONG; moves from the current position
// or the end are signed.
inline int64_t SeekDelta(LONG offset, ULONG mode) {
    return mode == GSI_SEEK_SET ? static_cast<int64_t>(static_cast<ULONG>(offset))
                                : static_cast<int64_t>(offset);
}

APIRET ResolveSeek(uint64_t cur, uint64_t size, LONG offset, ULONG mode, uint64_t* target);

extern HandleTable<Stream> g_streams;
ULONG StreamCount();

// Publishes a new stream; on failure deletes it without calling Close().
APIRET PublishStream(Stream* stream, PHGSTREAM phgs);

}  // namespace pxlhost

#endif  // PXLHOST_STREAMIMPL_H
