// streams.cpp - the Gsi* stream functions, memory streams and streams of the
// caller's own.
#include <cstdlib>
#include <cstring>
#include <new>

#include "handletable.h"
#include "streamimpl.h"

namespace pxlhost {

// constinit makes the compiler reject any initializer that would have to run at startup, so the
// table is ready even for code in other files' static constructors.
constinit HandleTable<Stream> g_streams{HandleKind::Stream};

// Leaves *target alone on failure. The end itself is a valid target: with size 100 and cur 40, an
// offset of 0 from the end gives 100, while -50 from cur gives -10 and is refused.
APIRET ResolveSeek(uint64_t cur, uint64_t size, LONG offset, ULONG mode, uint64_t* target) {
    int64_t base;
    switch (mode) {
        case GSI_SEEK_SET: base = 0; break;
        case GSI_SEEK_CUR: base = static_cast<int64_t>(cur); break;
        case GSI_SEEK_END: base = static_cast<int64_t>(size); break;
        default: return GSI_ERR_BAD_SEEK;
    }
    // From the start, a LONG of -1 counts as 4294967295; from cur or the end it is one step back.
    int64_t t = base + SeekDelta(offset, mode);
    // The negative test comes first, since the cast would turn a negative target into a huge one.
    // A target past the end gives GSI_ERR_BAD_SEEK even if it is also too large to report.
    if (t < 0 || static_cast<uint64_t>(t) > size) return GSI_ERR_BAD_SEEK;
    if (static_cast<uint64_t>(t) > kMaxReportablePos) return GSI_ERR_TOO_LARGE;
    *target = static_cast<uint64_t>(t);
    return 0;
}

// Fallback built on the stream's own Read, used by CustomStream when the caller gave no getbyte
// function.
APIRET Stream::GetByte(BYTE* pb) {
    BYTE b = 0;
    ULONG got = 0;
    APIRET rc = Read(&b, 1, &got);
    // A Read that succeeds with no byte is treated as the end; otherwise the caller would take the
    // 0 in b for data.
    if (rc == 0 && got != 1) rc = GSI_ERR_END_OF_DATA;
    if (rc == 0 && pb) *pb = b;
    return rc;
}

// ---- Memory read stream ----------------------------------------------------

APIRET MemoryReadStream::Read(BYTE* buf, ULONG want, ULONG* got) {
    // Cannot wrap: Read, GetByte and SetPos keep pos_ at or below size_.
    size_t avail = size_ - pos_;
    size_t n = want < avail ? want : avail;
    // An empty read may come with null pointers, which memcpy does not accept even for a count of
    // 0.
    if (n) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    *got = static_cast<ULONG>(n);
    // A short read delivers its bytes and an error together: with 3 bytes left and 5 wanted, *got
    // is 3 and the result is GSI_ERR_END_OF_DATA. Wanting 0 bytes at the end succeeds.
    return n == want ? 0 : GSI_ERR_END_OF_DATA;
}

APIRET MemoryReadStream::Write(const BYTE*, ULONG, ULONG* written) {
    *written = 0;
    return GSI_ERR_WRONG_MODE;
}

APIRET MemoryReadStream::SetPos(LONG offset, ULONG mode, ULONG* newPos) {
    uint64_t target = 0;
    APIRET rc = ResolveSeek(pos_, size_, offset, mode, &target);
    if (rc != 0) return rc;
    pos_ = static_cast<size_t>(target);
    *newPos = static_cast<ULONG>(target);
    return 0;
}

APIRET MemoryReadStream::QueryPos(ULONG* pos) {
    // Read and GetByte can carry the position beyond 32 bits in a large enough source, so the
    // check is needed here as well as in SetPos.
    if (pos_ > kMaxReportablePos) return GSI_ERR_TOO_LARGE;
    *pos = static_cast<ULONG>(pos_);
    return 0;
}

// ---- Memory write stream ---------------------------------------------------

namespace {

// Writes into a malloc'ed buffer that doubles as it fills. Its size is kept to
// what a ULONG position can report.
class MemoryWriteStream final : public Stream {
public:
    MemoryWriteStream() : Stream(StreamKind::MemoryWrite) {}
    ~MemoryWriteStream() override { std::free(data_); }

    APIRET Read(BYTE*, ULONG, ULONG* got) override {
        *got = 0;
        return GSI_ERR_WRONG_MODE;
    }
    APIRET GetByte(BYTE*) override { return GSI_ERR_WRONG_MODE; }

    // All or nothing: both failures return before the contents, size or position change. Bytes
    // after a seek back are overwritten, not inserted.
    APIRET Write(const BYTE* buf, ULONG cb, ULONG* written) override {
        *written = 0;
        // Summed in 64 bits, so a position near the 32-bit limit plus cb cannot wrap to a small
        // end and slip past the check.
        uint64_t end = static_cast<uint64_t>(pos_) + cb;
        if (end > kMaxReportablePos) return GSI_ERR_TOO_LARGE;
        if (end > cap_) {
            // For an end of 10000 an empty buffer goes 4096, 8192, 16384. Doubling can overshoot
            // the limit, and the cap below still covers end, which was checked above.
            uint64_t cap = cap_ ? cap_ : 4096;
            while (cap < end) cap *= 2;
            if (cap > kMaxReportablePos) cap = kMaxReportablePos;
            // Kept apart from data_, because a failed realloc leaves the old block allocated and
            // still owned by the stream.
            void* grown = std::realloc(data_, static_cast<size_t>(cap));
            if (!grown) return GSI_ERR_NO_MEMORY;
            data_ = static_cast<BYTE*>(grown);
            cap_ = static_cast<size_t>(cap);
        }
        if (cb) std::memcpy(data_ + pos_, buf, cb);
        pos_ = static_cast<size_t>(end);
        // The size only grows: writing 10 bytes at position 20 of 100 moves the position to 30 and
        // leaves the size at 100.
        if (pos_ > size_) size_ = pos_;
        *written = cb;
        return 0;
    }

    // Seeking past size_ is refused, so no gap of unwritten bytes can arise inside the data.
    APIRET SetPos(LONG offset, ULONG mode, ULONG* newPos) override {
        uint64_t target = 0;
        APIRET rc = ResolveSeek(pos_, size_, offset, mode, &target);
        if (rc != 0) return rc;
        pos_ = static_cast<size_t>(target);
        *newPos = static_cast<ULONG>(target);
        return 0;
    }

    APIRET QueryPos(ULONG* pos) override {
        *pos = static_cast<ULONG>(pos_);
        return 0;
    }

    // Hands the buffer over (never null) and leaves the stream empty.
    APIRET Take(BYTE** ppb, size_t* pcb) {
        BYTE* out = data_;
        // Nothing was ever written, so one byte is allocated to give the caller a pointer to free;
        // the count is still 0.
        if (!out) {
            out = static_cast<BYTE*>(std::malloc(1));
            if (!out) return GSI_ERR_NO_MEMORY;
        }
        *ppb = out;
        *pcb = size_;
        // The buffer now belongs to the caller, who frees it with PxlFree. Clearing data_ keeps
        // the destructor from freeing it too, and the stream can be written again from position 0.
        data_ = nullptr;
        cap_ = size_ = pos_ = 0;
        return 0;
    }

private:
    BYTE* data_ = nullptr;
    size_t cap_ = 0;
    size_t size_ = 0;
    size_t pos_ = 0;
};

// Hands every call to the caller's functions; their results pass unchanged.
class CustomStream final : public Stream {
public:
    // The function table is copied, but ctx is only a pointer, so what it refers to must last as
    // long as the functions use it.
    CustomStream(const PXLSTREAMFUNCS& funcs, void* ctx)
        : Stream(StreamKind::Custom), funcs_(funcs), ctx_(ctx) {}

    APIRET Read(BYTE* buf, ULONG want, ULONG* got) override {
        if (!funcs_.read) {
            *got = 0;
            return GSI_ERR_WRONG_MODE;
        }
        return funcs_.read(ctx_, buf, want, got);
    }
    APIRET GetByte(BYTE* pb) override {
        if (funcs_.getbyte) return funcs_.getbyte(ctx_, pb);
        return Stream::GetByte(pb);
    }
    APIRET Write(const BYTE* buf, ULONG cb, ULONG* written) override {
        if (!funcs_.write) {
            *written = 0;
            return GSI_ERR_WRONG_MODE;
        }
        return funcs_.write(ctx_, buf, cb, written);
    }
    APIRET SetPos(LONG offset, ULONG mode, ULONG* newPos) override {
        if (!funcs_.setpos) return GSI_ERR_BAD_SEEK;
        return funcs_.setpos(ctx_, offset, mode, newPos);
    }
    APIRET QueryPos(ULONG* pos) override {
        if (!funcs_.querypos) return GSI_ERR_BAD_SEEK;
        return funcs_.querypos(ctx_, pos);
    }
    APIRET Close() override { return funcs_.close ? funcs_.close(ctx_) : 0; }

private:
    PXLSTREAMFUNCS funcs_;
    void* ctx_;
};

}  // namespace

// Takes ownership of stream whatever the result, so callers must not touch it after a failure.
// *phgs is set only on success.
APIRET PublishStream(Stream* stream, PHGSTREAM phgs) {
    HGSTREAM h = g_streams.Insert(stream);
    if (h == 0) {
        delete stream;  // not Close(): a caller's own close function is not called
        return GSI_ERR_TOO_MANY;
    }
    *phgs = h;
    return 0;
}

}  // namespace pxlhost

using namespace pxlhost;

// ---- Gsi* ------------------------------------------------------------------

extern "C" APIRET GsiRead(HGSTREAM hgs, PVOID pvBuf, ULONG cbBuf, PULONG pcb) {
    Stream* s = g_streams.Find(hgs);
    if (!s) {
        if (pcb) *pcb = 0;
        return GSI_ERR_BAD_HANDLE;
    }
    if (!pcb) return GSI_ERR_INVALID_ARG;
    // *pcb carries the wanted count in and the delivered count out, so it must be read before it
    // is cleared.
    ULONG want = *pcb;
    *pcb = 0;
    if (want > cbBuf || (want && !pvBuf)) return GSI_ERR_INVALID_ARG;
    BYTE* buf = static_cast<BYTE*>(pvBuf);
    if (s->kind() == StreamKind::MemoryRead) {
        // The qualified name binds the call at compile time, which skips the virtual dispatch.
        return static_cast<MemoryReadStream*>(s)->MemoryReadStream::Read(buf, want, pcb);
    }
    // Starts at 0 so that a caller's read function that fails without setting the count reports no
    // bytes.
    ULONG got = 0;
    APIRET rc = s->Read(buf, want, &got);
    *pcb = got;
    return rc;
}

extern "C" APIRET GsiGetByte(HGSTREAM hgs, PBYTE pb) {
    Stream* s = g_streams.Find(hgs);
    if (!s) return GSI_ERR_BAD_HANDLE;
    if (s->kind() == StreamKind::MemoryRead) {
        return static_cast<MemoryReadStream*>(s)->MemoryReadStream::GetByte(pb);
    }
    return s->GetByte(pb);
}

extern "C" APIRET GsiWrite(HGSTREAM hgs, PVOID pvBuf, ULONG cb, PULONG pcbWritten) {
    Stream* s = g_streams.Find(hgs);
    if (pcbWritten) *pcbWritten = 0;
    if (!s) return GSI_ERR_BAD_HANDLE;
    if (cb && !pvBuf) return GSI_ERR_INVALID_ARG;
    ULONG written = 0;
    APIRET rc = s->Write(static_cast<const BYTE*>(pvBuf), cb, &written);
    // Passed on even when the write failed, so the caller can see how much of it went through.
    if (pcbWritten) *pcbWritten = written;
    return rc;
}

extern "C" APIRET GsiSetPos(HGSTREAM hgs, LONG lOffset, ULONG ulMode, PULONG pulNewPos) {
    Stream* s = g_streams.Find(hgs);
    if (!s) return GSI_ERR_BAD_HANDLE;
    ULONG newPos = 0;
    APIRET rc = s->SetPos(lOffset, ulMode, &newPos);
    if (rc == 0 && pulNewPos) *pulNewPos = newPos;
    return rc;
}

extern "C" APIRET GsiQueryPos(HGSTREAM hgs, PULONG pulPos) {
    Stream* s = g_streams.Find(hgs);
    if (!s) return GSI_ERR_BAD_HANDLE;
    if (!pulPos) return GSI_ERR_INVALID_ARG;
    return s->QueryPos(pulPos);
}

// ---- Host-side stream API --------------------------------------------------

extern "C" APIRET PxlOpenMemoryStream(const void* pv, size_t cb, PHGSTREAM phgs) {
    // A null pointer is accepted for an empty stream. The bytes are not copied and must outlive
    // the stream.
    if (!phgs || (cb && !pv)) return GSI_ERR_INVALID_ARG;
    auto* s = new (std::nothrow) MemoryReadStream(static_cast<const BYTE*>(pv), cb);
    if (!s) return GSI_ERR_NO_MEMORY;
    return PublishStream(s, phgs);
}

extern "C" APIRET PxlCreateMemoryStream(PHGSTREAM phgs) {
    if (!phgs) return GSI_ERR_INVALID_ARG;
    auto* s = new (std::nothrow) MemoryWriteStream();
    if (!s) return GSI_ERR_NO_MEMORY;
    return PublishStream(s, phgs);
}

extern "C" APIRET PxlTakeMemoryStreamData(HGSTREAM hgs, BYTE** ppb, size_t* pcb) {
    Stream* s = g_streams.Find(hgs);
    if (!s) return GSI_ERR_BAD_HANDLE;
    if (!ppb || !pcb) return GSI_ERR_INVALID_ARG;
    // Must precede the cast, which is valid only for a MemoryWriteStream.
    if (s->kind() != StreamKind::MemoryWrite) return GSI_ERR_WRONG_MODE;
    return static_cast<MemoryWriteStream*>(s)->Take(ppb, pcb);
}

extern "C" APIRET PxlRegisterStream(const PXLSTREAMFUNCS* pfuncs, void* ctx, PHGSTREAM phgs) {
    if (!pfuncs || !phgs) return GSI_ERR_INVALID_ARG;
    auto* s = new (std::nothrow) CustomStream(*pfuncs, ctx);
    if (!s) return GSI_ERR_NO_MEMORY;
    return PublishStream(s, phgs);
}

// The object is deleted even when Close fails, so the close cannot be retried and its result is
// the only report of that error.
extern "C" APIRET PxlCloseStream(HGSTREAM hgs) {
    Stream* s = g_streams.Remove(hgs);
    if (!s) return GSI_ERR_BAD_HANDLE;
    APIRET rc = s->Close();
    delete s;
    return rc;
}

extern "C" APIRET PxlFlushStream(HGSTREAM hgs, int* piErrno) {
    Stream* s = g_streams.Find(hgs);
    if (piErrno) *piErrno = 0;
    if (!s) return GSI_ERR_BAD_HANDLE;
    APIRET rc = s->Flush();
    // Asked after Flush, since the flush may itself be the first write to fail. Memory and custom
    // streams keep the base versions and give 0 for both.
    if (piErrno) *piErrno = s->WriteErrno();
    return rc;
}

extern "C" void PxlFree(void* pv) { std::free(pv); }

namespace pxlhost {
ULONG StreamCount() { return g_streams.Count(); }
}  // namespace pxlhost
