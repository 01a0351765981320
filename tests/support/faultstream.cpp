// faultstream.cpp - a seekable memory stream that fails its n-th call on demand.
#include <algorithm>
#include <cstring>

#include "testsupport.h"

namespace pxltest {

// Backs a stream handle with memory so that the code using it meets failures at chosen calls.
// Every callback first goes through ShouldFail, which counts and logs the call and decides whether
// the configured failure code is returned. Reads take from the input and writes go to a separate
// output, but both move one shared position.
const char* CallKindName(CallKind kind) {
    switch (kind) {
        case CallKind::Read: return "read";
        case CallKind::GetByte: return "getbyte";
        case CallKind::Write: return "write";
        case CallKind::SetPos: return "setpos";
        case CallKind::QueryPos: return "querypos";
    }
    return "?";
}

// The object itself is the callback context, so it must stay at one address while the stream is
// open. A failed registration leaves the handle 0, and the destructor then closes nothing.
FaultStream::FaultStream(Bytes input) : input_(std::move(input)) {
    static const PXLSTREAMFUNCS funcs = {&Read, &Write, &GetByte, &SetPos, &QueryPos, nullptr};
    if (PxlRegisterStream(&funcs, this, &hgs_) != 0) hgs_ = 0;
}

FaultStream::~FaultStream() {
    if (hgs_) PxlCloseStream(hgs_);
}

bool FaultStream::ShouldFail(CallKind kind) {
    ++calls_;
    unsigned nthOfKind = ++kindCalls_[static_cast<int>(kind)];
    log_.push_back(kind);
    // failAt_ = 3 fails the third call of any kind and no other; failKindFrom_ = 2 fails the
    // second call of failKind_ and all later ones.
    bool fail = (failAt_ != 0 && calls_ == failAt_) ||
                (failKindFrom_ != 0 && kind == failKind_ && nthOfKind >= failKindFrom_);
    if (fail) failedOnce_ = true;
    return fail;
}

APIRET FaultStream::Read(void* ctx, void* buf, ULONG wanted, PULONG got) {
    auto* self = static_cast<FaultStream*>(ctx);
    bool fail = self->ShouldFail(CallKind::Read);
    const Bytes& src = self->input_;
    // Seeks and writes can put the position past the input's end, where the subtraction would
    // wrap.
    ULONG avail = self->pos_ < src.size() ? static_cast<ULONG>(src.size() - self->pos_) : 0;
    ULONG n = std::min(wanted, avail);
    if (fail) {
        // A failing read may still deliver data: with 10 wanted, 6 left and shortCount_ 4, it
        // copies 4 bytes, advances by 4 and returns failCode_.
        n = self->shortCount_ >= 0 ? std::min(n, static_cast<ULONG>(self->shortCount_)) : 0;
    }
    if (n) std::memcpy(buf, src.data() + self->pos_, n);
    self->pos_ += n;
    if (got) *got = n;
    if (fail) return self->failCode_;
    return n == wanted ? 0 : GSI_ERR_END_OF_DATA;
}

APIRET FaultStream::GetByte(void* ctx, PBYTE pb) {
    auto* self = static_cast<FaultStream*>(ctx);
    if (self->ShouldFail(CallKind::GetByte)) return self->failCode_;
    if (self->pos_ >= self->input_.size()) return GSI_ERR_END_OF_DATA;
    if (pb) *pb = self->input_[self->pos_];
    ++self->pos_;
    return 0;
}

APIRET FaultStream::Write(void* ctx, const void* buf, ULONG cb, PULONG written) {
    auto* self = static_cast<FaultStream*>(ctx);
    if (self->ShouldFail(CallKind::Write)) {
        if (written) *written = 0;
        return self->failCode_;
    }
    Bytes& out = self->output_;
    if (self->pos_ + cb > out.size()) out.resize(self->pos_ + cb);
    if (cb) std::memcpy(out.data() + self->pos_, buf, cb);
    self->pos_ += cb;
    if (written) *written = cb;
    return 0;
}

APIRET FaultStream::SetPos(void* ctx, LONG off, ULONG mode, PULONG newPos) {
    auto* self = static_cast<FaultStream*>(ctx);
    if (self->ShouldFail(CallKind::SetPos)) return self->failCode_;
    int64_t size = static_cast<int64_t>(std::max(self->input_.size(), self->output_.size()));
    // An unknown mode becomes -1 and is refused below. With size 10, GSI_SEEK_END and -4 give 6;
    // position 10 itself is allowed, 11 is not.
    int64_t base = mode == GSI_SEEK_SET ? 0 : mode == GSI_SEEK_CUR ? self->pos_ : mode == GSI_SEEK_END ? size : -1;
    if (base < 0) return GSI_ERR_BAD_SEEK;
    int64_t target = base + off;
    if (target < 0 || target > size) return GSI_ERR_BAD_SEEK;
    self->pos_ = static_cast<ULONG>(target);
    if (newPos) *newPos = self->pos_;
    return 0;
}

APIRET FaultStream::QueryPos(void* ctx, PULONG pos) {
    auto* self = static_cast<FaultStream*>(ctx);
    if (self->ShouldFail(CallKind::QueryPos)) return self->failCode_;
    *pos = self->pos_;
    return 0;
}

}  // namespace pxltest
