// IfhQueryHandlerInfo and IfhImageProp: what is written, and that nothing else is.
#include <gtest/gtest.h>

#include <cstring>

#include "pxlmain.h"

namespace {

constexpr unsigned char kFill = 0xAA;  // caller's bytes that must survive

PXLHANDLERINFO Filled() {
    PXLHANDLERINFO info;
    std::memset(&info, kFill, sizeof info);
    return info;
}

// The record as it must look after the call: the caller's fill everywhere
// except the fields and bytes the handler writes.
PXLHANDLERINFO ExpectedAfter() {
    PXLHANDLERINFO info = Filled();
    info.flCaps = 11;
    info.ulType = IFH_HANDLER_GIF;
    info.usIndex = 1;
    info.cbSignature = 4;
    std::memcpy(info.abSignature, "GIF8", 4);            // no terminator
    std::memcpy(info.szHandlerName, "GIF", 4);           // 3 letters + zero
    std::memcpy(info.szFlavors, "GIF 87a;GIF 89a", 16);  // 15 characters + zero
    std::memcpy(info.szExtensions, "GIF", 4);
    return info;
}

TEST(HandlerInfo, FillsExactlyTheDescribedBytes) {
    PXLHANDLERINFO info = Filled();
    USHORT cHandlers = 0xBEEF;
    ASSERT_EQ(IfhQueryHandlerInfo(&cHandlers, &info), 0u);
    EXPECT_EQ(cHandlers, 1);
    PXLHANDLERINFO want = ExpectedAfter();
    // Whole-record compare: padding and every byte past the strings included.
    EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0);
    EXPECT_EQ(info.abSignature[4], kFill);
    EXPECT_STREQ(info.szFlavors, "GIF 87a;GIF 89a");
    EXPECT_EQ(static_cast<unsigned char>(info.szFlavors[16]), kFill);
    EXPECT_EQ(static_cast<unsigned char>(info.szHandlerName[4]), kFill);
    EXPECT_EQ(static_cast<unsigned char>(info.szExtensions[4]), kFill);
}

TEST(HandlerInfo, NullPointersAreAllowed) {
    EXPECT_EQ(IfhQueryHandlerInfo(nullptr, nullptr), 0u);

    USHORT cHandlers = 7;
    EXPECT_EQ(IfhQueryHandlerInfo(&cHandlers, nullptr), 0u);
    EXPECT_EQ(cHandlers, 1);

    PXLHANDLERINFO info = Filled();
    EXPECT_EQ(IfhQueryHandlerInfo(nullptr, &info), 0u);
    PXLHANDLERINFO want = ExpectedAfter();
    EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0);
}

TEST(ImageProp, AlwaysSucceedsAndReadsNothing) {
    char buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(IfhImageProp(0, 0, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(IfhImageProp(0xFFFFFFFFu, 0xFFFF, 0xFFFF, 0xFFFFFFFFu, buf, 0xFFFFFFFFu), 0u);
    // A pointer that must not be dereferenced.
    EXPECT_EQ(IfhImageProp(1, IFH_HANDLER_GIF, IFH_FLAVOR_GIF89A, 1,
                           reinterpret_cast<PVOID>(static_cast<uintptr_t>(0x10)), 1),
              0u);
    EXPECT_EQ(buf[0], 1);
}

}  // namespace
