// Every code, the host's and the handler's, has its own name and a message.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "testsupport.h"

namespace {

// Walks a table of codes through PxlResultName and PxlResultMessage and requires distinct values,
// exact names and distinct, non-empty messages. A new code is covered only once it has a row in
// kCodes. The remaining tests pin the wording of one message and the fallback for values that are
// no code.
struct NamedCode {
    APIRET code;
    const char* name;
};

// Builds the value and the expected name from one spelling, so the two cannot drift apart. Zero
// has its row written by hand because #c would give "0".
#define CODE(c) {c, #c}
const NamedCode kCodes[] = {
    {0, "NO_ERROR"},
    CODE(GSI_ERR_BAD_HANDLE), CODE(GSI_ERR_END_OF_DATA), CODE(GSI_ERR_WRONG_MODE), CODE(GSI_ERR_BAD_SEEK),
    CODE(GSI_ERR_IO), CODE(GSI_ERR_NO_SPACE), CODE(GSI_ERR_NO_MEMORY), CODE(GSI_ERR_OPEN),
    CODE(GSI_ERR_INVALID_ARG), CODE(GSI_ERR_TOO_LARGE), CODE(GSI_ERR_TOO_MANY), CODE(GSI_ERR_BROKEN_PIPE),
    CODE(PXL_ERR_BAD_HANDLE), CODE(PXL_ERR_BAD_SIZE), CODE(PXL_ERR_TOO_LARGE), CODE(PXL_ERR_NO_MEMORY),
    CODE(PXL_ERR_BAD_DEPTH), CODE(PXL_ERR_INVALID_ARG), CODE(PXL_ERR_TOO_MANY), CODE(TSK_ERR_INVALID_ARG),
    CODE(IFH_ERR_UNSUPPORTED), CODE(IFH_ERR_END_OF_DATA), CODE(IFH_ERR_SET_BITS), CODE(IFH_ERR_BAD_FLAVOR),
    CODE(IFH_ERR_BAD_CODE_SIZE), CODE(IFH_ERR_NO_MEMORY), CODE(IFH_ERR_BAD_DATA), CODE(IFH_ERR_GET_BITS),
};
#undef CODE

TEST(ResultText, EveryCodeHasItsNameAndAMessage) {
    std::set<APIRET> values;
    std::set<std::string> messages;
    for (const NamedCode& c : kCodes) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(values.insert(c.code).second) << "code value shared";
        EXPECT_STREQ(PxlResultName(c.code), c.name);
        const char* msg = PxlResultMessage(c.code);
        ASSERT_NE(msg, nullptr);
        EXPECT_GT(std::strlen(msg), 0u);
        // The set holds std::string, so messages are compared by text and not by address.
        EXPECT_TRUE(messages.insert(msg).second) << "message shared: " << msg;
    }
}

TEST(ResultText, CodeSizeMessageNamesTheSizesTheHandlerDecodes) {
    // Minimum code size 1 decodes; the text once said 2..8.
    EXPECT_STREQ(PxlResultMessage(IFH_ERR_BAD_CODE_SIZE), "the LZW minimum code size is outside 1..8");
}

TEST(ResultText, UnknownCodesGetAFallback) {
    for (APIRET rc : {1u, 0x1000u, 0x100Du, 0x1108u, 0x1202u, 0xFF08u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rc);
        EXPECT_STREQ(PxlResultName(rc), "UNKNOWN");
        EXPECT_STREQ(PxlResultMessage(rc), "unknown result code");
    }
}

}  // namespace
