// testsupport.h - helpers shared by the test suites: paths, hex fixtures,
// owning wrappers for host objects, and a fault-injecting stream.
#ifndef PXL_TESTSUPPORT_H
#define PXL_TESTSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pxlhost.h"

namespace pxltest {

using Bytes = std::vector<uint8_t>;

// Paths fixed at build time.
std::string CorpusDir();     // ../shared/corpus of the source tree (may not exist)
std::string SourceDir();     // the project's source tree
std::string ModulePath();    // the built libpxlgif.so
std::string ToolPath();      // the built pxl executable
bool PathExists(const std::string& path);
Bytes ReadFileBytes(const std::string& path);  // empty on failure

// "47 49 46 38 39 61  # comment" -> bytes. Whitespace, commas and #-comments
// to the end of a line are ignored.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

// A read stream over a copy of bytes; closes itself.
class MemReader {
public:
    explicit MemReader(Bytes bytes);
    ~MemReader();
    MemReader(const MemReader&) = delete;
    MemReader& operator=(const MemReader&) = delete;
    HGSTREAM handle() const { return hgs_; }
    ULONG pos() const;  // GsiQueryPos, or 0xFFFFFFFF on failure
private:
    Bytes bytes_;
    HGSTREAM hgs_ = 0;
};

// A memory write stream; Take() returns what was written so far.
class MemWriter {
public:
    MemWriter();
    ~MemWriter();
    MemWriter(const MemWriter&) = delete;
    MemWriter& operator=(const MemWriter&) = delete;
    HGSTREAM handle() const { return hgs_; }
    Bytes Take();
private:
    HGSTREAM hgs_ = 0;
};

// Owns a bitmap handle; deletes it on destruction.
class BitmapHolder {
public:
    BitmapHolder() = default;
    explicit BitmapHolder(HBITMAP hbm) : hbm_(hbm) {}
    ~BitmapHolder();
    BitmapHolder(const BitmapHolder&) = delete;
    BitmapHolder& operator=(const BitmapHolder&) = delete;
    HBITMAP get() const { return hbm_; }
    HBITMAP* out() { return &hbm_; }
    void reset(HBITMAP hbm = 0);
private:
    HBITMAP hbm_ = 0;
};

// Counts of live host objects; compare before and after a call to find leaks.
struct ObjectCounts {
    ULONG streams = 0, bitmaps = 0, pses = 0;
    static ObjectCounts Now();
    bool operator==(const ObjectCounts&) const = default;
};

// What the fault stream does at its n-th call.
enum class CallKind { Read, GetByte, Write, SetPos, QueryPos };
const char* CallKindName(CallKind kind);

// A seekable in-memory stream that fails on demand. Reads come from `input`;
// writes go to `output` (starting empty, at position 0). Every call is counted
// from 1 in `calls`; FailAt(n, code) makes call n return `code` (a read then
// delivers nothing). ShortReadAt(n, k) makes call n, if a read, deliver only
// k bytes and return `code`.
class FaultStream {
public:
    explicit FaultStream(Bytes input = {});
    ~FaultStream();
    FaultStream(const FaultStream&) = delete;
    FaultStream& operator=(const FaultStream&) = delete;

    HGSTREAM handle() const { return hgs_; }
    void FailAt(unsigned call, APIRET code) { failAt_ = call; failCode_ = code; shortCount_ = -1; }
    void ShortReadAt(unsigned call, ULONG count, APIRET code) {
        failAt_ = call; failCode_ = code; shortCount_ = static_cast<long>(count);
    }
    // Fail every call of this kind from the n-th of that kind on.
    void FailKindFrom(CallKind kind, unsigned nth, APIRET code) {
        failKind_ = kind; failKindFrom_ = nth; failCode_ = code;
    }
    unsigned calls() const { return calls_; }
    unsigned callsOf(CallKind kind) const { return kindCalls_[static_cast<int>(kind)]; }
    const std::vector<CallKind>& log() const { return log_; }
    ULONG position() const { return pos_; }
    void SetPosition(ULONG pos) { pos_ = pos; }
    const Bytes& output() const { return output_; }
    bool failed() const { return failedOnce_; }  // an injected failure happened

    static constexpr APIRET kInjected = 0x7E57u;  // a code no real service uses

private:
    bool ShouldFail(CallKind kind);
    static APIRET Read(void* ctx, void* buf, ULONG wanted, PULONG got);
    static APIRET Write(void* ctx, const void* buf, ULONG cb, PULONG written);
    static APIRET GetByte(void* ctx, PBYTE pb);
    static APIRET SetPos(void* ctx, LONG off, ULONG mode, PULONG newPos);
    static APIRET QueryPos(void* ctx, PULONG pos);

    Bytes input_;
    Bytes output_;
    ULONG pos_ = 0;
    HGSTREAM hgs_ = 0;
    unsigned calls_ = 0;
    unsigned kindCalls_[5] = {};
    std::vector<CallKind> log_;
    unsigned failAt_ = 0;
    APIRET failCode_ = kInjected;
    long shortCount_ = -1;
    CallKind failKind_ = CallKind::Read;
    unsigned failKindFrom_ = 0;
    bool failedOnce_ = false;
};

}  // namespace pxltest

#endif  // PXL_TESTSUPPORT_H
