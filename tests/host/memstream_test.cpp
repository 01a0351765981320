// Memory streams, streams of the caller's own, and the Gsi* argument and
// handle checks every stream shares.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "hosttest.h"

using hosttest::ExpectSeek;
using hosttest::StreamHolder;
using pxltest::Bytes;
using pxltest::Hex;

namespace {

// Each test drives one or more streams through the Gsi* calls and checks the return code together
// with the values written back, because a refused or short call still has to report a right count
// and leave the position right. Streams over given bytes are for reading, created ones are for
// writing and give their bytes up through PxlTakeMemoryStreamData, and registered ones forward to
// a table of functions. Most handles sit in a StreamHolder declared after the bytes, so the stream
// is closed before its data goes.
TEST(MemoryStream, ReadsGetBytesAndReportsShortReads) {
    const Bytes data = Hex("47 49 46 38 39 61 0A 00");
    StreamHolder s;
    ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &s.h), 0u);
    BYTE buf[16] = {};
    // The count works both ways: it goes in as the bytes wanted and comes back as the bytes
    // delivered, so it has to be set again before a further read.
    ULONG cb = 6;
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, &cb), 0u);
    EXPECT_EQ(cb, 6u);
    EXPECT_EQ(std::memcmp(buf, "GIF89a", 6), 0);
    BYTE b = 0;
    EXPECT_EQ(GsiGetByte(s.h, &b), 0u);
    EXPECT_EQ(b, 0x0A);
    // Only one byte is left: a read of 4 delivers it and says so.
    cb = 4;
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, &cb), GSI_ERR_END_OF_DATA);
    EXPECT_EQ(cb, 1u);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(GsiGetByte(s.h, &b), GSI_ERR_END_OF_DATA);
    // At the end the code is the same as for the partial read above, and only the count, 0 instead
    // of 1, tells the two apart.
    cb = 1;
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, &cb), GSI_ERR_END_OF_DATA);
    EXPECT_EQ(cb, 0u);
}

// A null destination skips a byte: 0x21 is dropped, so the next call delivers 0xF9.
TEST(MemoryStream, GetByteWithNullDestinationConsumes) {
    const Bytes data = Hex("21 F9 04");
    StreamHolder s;
    ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &s.h), 0u);
    EXPECT_EQ(GsiGetByte(s.h, nullptr), 0u);
    BYTE b = 0;
    EXPECT_EQ(GsiGetByte(s.h, &b), 0u);
    EXPECT_EQ(b, 0xF9);
}

// One row of kSeekCases. A failing row has to repeat start in after, because ExpectSeek queries
// the position whatever the seek returned.
struct SeekCase {
    const char* name;
    ULONG start;  // position before the seek
    LONG offset;
    ULONG mode;
    APIRET rc;
    ULONG after;  // position afterwards (unchanged on failure)
};

// Over a 10-byte stream.
const SeekCase kSeekCases[] = {
    {"set to start", 5, 0, GSI_SEEK_SET, 0, 0},
    {"set inside", 0, 7, GSI_SEEK_SET, 0, 7},
    {"set to end", 0, 10, GSI_SEEK_SET, 0, 10},
    {"set past end", 3, 11, GSI_SEEK_SET, GSI_ERR_BAD_SEEK, 3},
    {"set negative", 3, -1, GSI_SEEK_SET, GSI_ERR_BAD_SEEK, 3},
    {"cur forward", 4, 3, GSI_SEEK_CUR, 0, 7},
    {"cur back", 4, -4, GSI_SEEK_CUR, 0, 0},
    {"cur before start", 4, -5, GSI_SEEK_CUR, GSI_ERR_BAD_SEEK, 4},
    {"cur past end", 4, 7, GSI_SEEK_CUR, GSI_ERR_BAD_SEEK, 4},
    {"end", 2, 0, GSI_SEEK_END, 0, 10},
    {"end back", 2, -3, GSI_SEEK_END, 0, 7},
    {"end past end", 2, 1, GSI_SEEK_END, GSI_ERR_BAD_SEEK, 2},
    {"end before start", 2, -11, GSI_SEEK_END, GSI_ERR_BAD_SEEK, 2},
    {"unknown mode", 2, 0, 3, GSI_ERR_BAD_SEEK, 2},
};

// Runs each row from a known position. For "end back" the stream goes to 2, then seeks -3 from the
// end of 10 and must report and query as 7.
TEST(MemoryStream, SeekModes) {
    const Bytes data = Hex("00 01 02 03 04 05 06 07 08 09");
    for (const SeekCase& c : kSeekCases) {
        SCOPED_TRACE(c.name);
        // A fresh stream for each row keeps a wrong position in one row from spilling into the
        // next.
        StreamHolder s;
        ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &s.h), 0u);
        ASSERT_EQ(GsiSetPos(s.h, static_cast<LONG>(c.start), GSI_SEEK_SET, nullptr), 0u);
        ExpectSeek(s.h, c.offset, c.mode, c.rc, c.after);
        BYTE b = 0;
        // Position 10 is a valid place to seek to, but there is no byte there to read.
        if (c.after < 10) {
            EXPECT_EQ(GsiGetByte(s.h, &b), 0u);
            EXPECT_EQ(b, c.after);  // the byte at each position is its offset
        }
    }
}

// Positions from 2^31 on travel through the LONG offset of a mode-0 seek;
// they must come back as the unsigned positions GsiQueryPos reported, or a
// query or load there could not set the stream back.
TEST(MemoryStream, SetBackWorksAtPositionsPast2GiB) {
    const size_t cb = (size_t{1} << 31) + 64;
    // Untouched pages of this mapping read as zero and take no memory, so the 2 GiB cost address
    // space rather than RAM. Only the end of it gets data.
    void* pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pv == MAP_FAILED) GTEST_SKIP() << "cannot map 2 GiB";
    BYTE* pb = static_cast<BYTE*>(pv);
    std::memcpy(pb + 0x80000000u, "GIF89a", 6);
    StreamHolder s;
    ASSERT_EQ(PxlOpenMemoryStream(pb, cb, &s.h), 0u);
    ULONG ulPos = 0;
    // As a LONG this offset is negative, -2^31. A GSI_SEEK_SET seek has to take it as the unsigned
    // position 0x80000000, which lies inside the stream. The -1 of "set negative" fails on ten
    // bytes, as 0xFFFFFFFF is past their end.
    ASSERT_EQ(GsiSetPos(s.h, static_cast<LONG>(0x80000000u), GSI_SEEK_SET, &ulPos), 0u);
    EXPECT_EQ(ulPos, 0x80000000u);
    IMAGEINFO ii = {};
    // The signature stands only at 2^31 and offset 0 holds zeros, so a GIF89a answer shows that
    // the query read from the current position. The position check below shows that it also set
    // the stream back.
    EXPECT_EQ(IfhQueryImageInfo(s.h, 0, &ii), 0u);
    EXPECT_EQ(ii.usFlavor, IFH_FLAVOR_GIF89A);
    ASSERT_EQ(GsiQueryPos(s.h, &ulPos), 0u);
    EXPECT_EQ(ulPos, 0x80000000u);
    // The stream has to be closed before its memory is unmapped, so the holder cannot do it at the
    // end of the scope. Zeroing h keeps its destructor from closing the handle again.
    PxlCloseStream(s.h);
    s.h = 0;
    munmap(pv, cb);
}

TEST(MemoryStream, EmptyStream) {
    StreamHolder s;
    // A null pointer is accepted with a size of 0; BadArgumentsAreRefused shows it refused with a
    // size of 4.
    ASSERT_EQ(PxlOpenMemoryStream(nullptr, 0, &s.h), 0u);
    BYTE b;
    EXPECT_EQ(GsiGetByte(s.h, &b), GSI_ERR_END_OF_DATA);
    // Starts at 7 so that the 0 checked below must have been stored by the seek.
    ULONG pos = 7;
    EXPECT_EQ(GsiSetPos(s.h, 0, GSI_SEEK_END, &pos), 0u);
    EXPECT_EQ(pos, 0u);
}

// Follows a written stream from first write to hand-over: six bytes go in, one is replaced in
// place, and the buffer then passes to the caller while the stream stays open.
TEST(MemoryWriteStream, WritesSeeksOverwritesAndHandsOver) {
    StreamHolder s;
    ASSERT_EQ(PxlCreateMemoryStream(&s.h), 0u);
    ULONG written = 0;
    EXPECT_EQ(GsiWrite(s.h, const_cast<char*>("GIF87a"), 6, &written), 0u);
    EXPECT_EQ(written, 6u);
    // Patch the version digit, as a writer fixing up a header would.
    EXPECT_EQ(GsiSetPos(s.h, 4, GSI_SEEK_SET, nullptr), 0u);
    // Writing inside the data replaces without inserting or cutting off: the position moves to 5,
    // and the end stays at 6.
    EXPECT_EQ(GsiWrite(s.h, const_cast<char*>("9"), 1, nullptr), 0u);
    ULONG pos = 0;
    EXPECT_EQ(GsiQueryPos(s.h, &pos), 0u);
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(GsiSetPos(s.h, 7, GSI_SEEK_SET, nullptr), GSI_ERR_BAD_SEEK);  // beyond what was written
    EXPECT_EQ(GsiSetPos(s.h, 0, GSI_SEEK_END, &pos), 0u);
    EXPECT_EQ(pos, 6u);
    BYTE* pb = nullptr;
    size_t cb = 0;
    // The taken buffer belongs to the caller, who releases it with PxlFree.
    ASSERT_EQ(PxlTakeMemoryStreamData(s.h, &pb, &cb), 0u);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(Bytes(pb, pb + cb), Bytes({'G', 'I', 'F', '8', '9', 'a'}));
    PxlFree(pb);
    // Left empty at 0.
    EXPECT_EQ(GsiQueryPos(s.h, &pos), 0u);
    EXPECT_EQ(pos, 0u);
    // Taking from an empty stream still yields a pointer that has to be freed. Emptiness shows in
    // the count, not in a null pointer.
    ASSERT_EQ(PxlTakeMemoryStreamData(s.h, &pb, &cb), 0u);
    EXPECT_NE(pb, nullptr);
    EXPECT_EQ(cb, 0u);
    PxlFree(pb);
}

// Writes single bytes so that earlier content must survive each time the buffer grows. The values
// are the low eight bits of i * 7, so i = 37 gives 259, stored as 3.
TEST(MemoryWriteStream, GrowsAcrossManyWrites) {
    pxltest::MemWriter w;
    Bytes expect;
    for (int i = 0; i < 100000; ++i) {
        BYTE b = static_cast<BYTE>(i * 7);
        expect.push_back(b);
        ASSERT_EQ(GsiWrite(w.handle(), &b, 1, nullptr), 0u);
    }
    EXPECT_EQ(w.Take(), expect);
}

TEST(Streams, WrongModeIsRefused) {
    const Bytes data = Hex("01 02");
    StreamHolder r, w;
    ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &r.h), 0u);
    ASSERT_EQ(PxlCreateMemoryStream(&w.h), 0u);
    BYTE b = 0;
    ULONG cb = 1;
    // Starts at 99 to show that a refused write clears the count instead of leaving it alone.
    ULONG written = 99;
    EXPECT_EQ(GsiWrite(r.h, &b, 1, &written), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GsiRead(w.h, &b, 1, &cb), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(GsiGetByte(w.h, &b), GSI_ERR_WRONG_MODE);
    BYTE* pb = nullptr;
    size_t n = 0;
    EXPECT_EQ(PxlTakeMemoryStreamData(r.h, &pb, &n), GSI_ERR_WRONG_MODE);
}

TEST(Streams, BadArgumentsAreRefused) {
    const Bytes data = Hex("01 02 03");
    StreamHolder s;
    ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &s.h), 0u);
    BYTE buf[2];
    // The count is checked against the buffer size before anything is read, so a request for 3
    // into 2 bytes fails whole and is not cut down to 2.
    ULONG cb = 3;  // more than the buffer holds
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, &cb), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, nullptr), GSI_ERR_INVALID_ARG);
    cb = 1;
    EXPECT_EQ(GsiRead(s.h, nullptr, 1, &cb), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(GsiQueryPos(s.h, nullptr), GSI_ERR_INVALID_ARG);
    // Nothing was consumed by the refused calls.
    ULONG pos = 9;
    EXPECT_EQ(GsiQueryPos(s.h, &pos), 0u);
    EXPECT_EQ(pos, 0u);
    // A read of zero bytes succeeds.
    cb = 0;
    EXPECT_EQ(GsiRead(s.h, buf, sizeof buf, &cb), 0u);
    EXPECT_EQ(PxlOpenMemoryStream(nullptr, 4, &s.h), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(PxlOpenMemoryStream(data.data(), data.size(), nullptr), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(PxlCreateMemoryStream(nullptr), GSI_ERR_INVALID_ARG);
    EXPECT_EQ(PxlRegisterStream(nullptr, nullptr, &s.h), GSI_ERR_INVALID_ARG);
}

// Handles that name no live stream: zero, closed, never issued, and handles
// of other kinds of object.
TEST(Streams, DeadHandlesGetBadHandle) {
    const Bytes data = Hex("01");
    HGSTREAM closed = 0;
    ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &closed), 0u);
    ASSERT_EQ(PxlCloseStream(closed), 0u);
    HBITMAP hbm = 0;
    ASSERT_EQ(PxlCreateBitmapFromBits(1, 1, 8, nullptr, nullptr, 0, &hbm), 0u);
    pxltest::BitmapHolder bm(hbm);
    HPS hps = 0;
    ASSERT_EQ(PxlCreatePS(&hps), 0u);

    // The third entry keeps the closed handle's slot, its low 16 bits, and flips a bit above it.
    // The last two are live objects of other kinds, which a stream call must not take for streams.
    const HGSTREAM dead[] = {0, closed, closed ^ 0x00010000u, 0xFFFFFFFFu, 0x12345678u, hbm, hps};
    for (HGSTREAM h : dead) {
        SCOPED_TRACE(h);
        BYTE buf[4];
        ULONG cb = 1;
        EXPECT_EQ(GsiRead(h, buf, sizeof buf, &cb), GSI_ERR_BAD_HANDLE);
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(GsiGetByte(h, buf), GSI_ERR_BAD_HANDLE);
        EXPECT_EQ(GsiWrite(h, buf, 1, &cb), GSI_ERR_BAD_HANDLE);
        EXPECT_EQ(GsiSetPos(h, 0, GSI_SEEK_SET, &cb), GSI_ERR_BAD_HANDLE);
        EXPECT_EQ(GsiQueryPos(h, &cb), GSI_ERR_BAD_HANDLE);
        EXPECT_EQ(PxlCloseStream(h), GSI_ERR_BAD_HANDLE);
        BYTE* pb;
        size_t n;
        EXPECT_EQ(PxlTakeMemoryStreamData(h, &pb, &n), GSI_ERR_BAD_HANDLE);
    }
    // The space can still be destroyed here, so the refused PxlCloseStream on its handle left it
    // alone.
    EXPECT_TRUE(GpiDestroyPS(hps));
}

// A caller that kept an old handle should get an error, not somebody else's new stream, so a
// thousand creations in a row must not bring the first value back.
TEST(Streams, HandlesAreNotReusedRightAway) {
    const Bytes data = Hex("01");
    HGSTREAM first = 0;
    ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &first), 0u);
    ASSERT_EQ(PxlCloseStream(first), 0u);
    for (int i = 0; i < 1000; ++i) {
        HGSTREAM h = 0;
        ASSERT_EQ(PxlOpenMemoryStream(data.data(), data.size(), &h), 0u);
        EXPECT_NE(h, first);
        // Zero has to stay free to mean "no handle"; StreamHolder relies on that when it decides
        // whether to close.
        EXPECT_NE(h, 0u);
        ASSERT_EQ(PxlCloseStream(h), 0u);
    }
}

// A stream of the caller's own sees every call, and its codes pass through.
struct Recorder {
    // One letter for each callback, in the order they ran.
    std::string calls;
    // The callbacks are static because the table holds plain function pointers; the object comes
    // back through ctx, the pointer given at registration.
    static APIRET Read(void* ctx, void* buf, ULONG want, PULONG got) {
        static_cast<Recorder*>(ctx)->calls += "r";
        std::memset(buf, 0x5A, want);
        *got = want;
        return 0;
    }
    static APIRET Write(void* ctx, const void*, ULONG cb, PULONG written) {
        static_cast<Recorder*>(ctx)->calls += "w";
        *written = cb;
        // All bytes count as written and yet the code is nonzero, so the test can tell that the
        // host hands the code on unchanged.
        return 0x7001u;
    }
    // Ignores the offset and answers a fixed 42, where QueryPos answers 43, so a result shows
    // which function supplied it.
    static APIRET SetPos(void* ctx, LONG, ULONG, PULONG pos) {
        static_cast<Recorder*>(ctx)->calls += "s";
        *pos = 42;
        return 0;
    }
    static APIRET QueryPos(void* ctx, PULONG pos) {
        static_cast<Recorder*>(ctx)->calls += "q";
        *pos = 43;
        return 0;
    }
    static APIRET Close(void* ctx) {
        static_cast<Recorder*>(ctx)->calls += "c";
        return 0x7002u;
    }
};

TEST(CustomStream, PassesCallsAndCodesThrough) {
    Recorder rec;
    // The null third entry is the getbyte function.
    const PXLSTREAMFUNCS funcs = {&Recorder::Read, &Recorder::Write, nullptr, &Recorder::SetPos,
                                  &Recorder::QueryPos, &Recorder::Close};
    HGSTREAM h = 0;
    ASSERT_EQ(PxlRegisterStream(&funcs, &rec, &h), 0u);
    BYTE b = 0;
    EXPECT_EQ(GsiGetByte(h, &b), 0u);  // no getbyte: a read of one byte
    EXPECT_EQ(b, 0x5A);
    // Write stores through its count pointer unchecked, so with a null count here the host has to
    // supply a place of its own.
    EXPECT_EQ(GsiWrite(h, &b, 1, nullptr), 0x7001u);
    ULONG pos = 0;
    EXPECT_EQ(GsiSetPos(h, 1, GSI_SEEK_CUR, &pos), 0u);
    EXPECT_EQ(pos, 42u);
    EXPECT_EQ(GsiQueryPos(h, &pos), 0u);
    EXPECT_EQ(pos, 43u);
    EXPECT_EQ(PxlCloseStream(h), 0x7002u);
    // The exact string also rules out extra calls, such as a position query made around a seek.
    EXPECT_EQ(rec.calls, "rwsqc");
}

// Functions left null answer with a code instead of being called.
TEST(CustomStream, MissingFunctionsGiveCodes) {
    const PXLSTREAMFUNCS none = {};
    HGSTREAM h = 0;
    ASSERT_EQ(PxlRegisterStream(&none, nullptr, &h), 0u);
    BYTE b[2];
    ULONG cb = 2;
    EXPECT_EQ(GsiRead(h, b, 2, &cb), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(GsiGetByte(h, b), GSI_ERR_WRONG_MODE);
    EXPECT_EQ(GsiWrite(h, b, 2, &cb), GSI_ERR_WRONG_MODE);
    // Missing position functions answer with the seek error, while the missing data functions
    // above answer as a wrong mode.
    EXPECT_EQ(GsiSetPos(h, 0, GSI_SEEK_SET, &cb), GSI_ERR_BAD_SEEK);
    EXPECT_EQ(GsiQueryPos(h, &cb), GSI_ERR_BAD_SEEK);
    EXPECT_EQ(PxlCloseStream(h), 0u);  // no close function: nothing to report
}

// The first read asks for 6 bytes and gets 2 along with the injected code. Both must reach the
// caller, or it could not tell how much of the buffer is filled.
TEST(CustomStream, FaultStreamShortReadReachesCaller) {
    pxltest::FaultStream fs(Hex("47 49 46 38 39 61"));
    fs.ShortReadAt(1, 2, pxltest::FaultStream::kInjected);
    BYTE buf[6];
    ULONG cb = 6;
    EXPECT_EQ(GsiRead(fs.handle(), buf, sizeof buf, &cb), pxltest::FaultStream::kInjected);
    EXPECT_EQ(cb, 2u);
}

}  // namespace
