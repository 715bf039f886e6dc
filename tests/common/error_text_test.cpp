/*
 * Checks GetErrorText and GetSystemErrorText. System error numbers map to the system's own
 * description, and the wait outcomes have texts of their own. Any other code falls back to a
 * signed decimal line ending in one line feed, held in a single string that every call rewrites.
 */
#include "common/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(GetErrorText, KnownSystemCodeGivesTheSystemText)
{
    // Comparing against strerrordesc_np keeps the test independent of the C library's exact
    // wording for this code.
    EXPECT_EQ(GetErrorText(ECONNRESET), std::string(strerrordesc_np(ECONNRESET)));
    EXPECT_EQ(GetErrorText(ECONNREFUSED), "Connection refused");
}

TEST(GetErrorText, UnknownCodeGivesSignedDecimalAndOneLineFeed)
{
    EXPECT_EQ(GetErrorText(123456), "Unknow Error Code: 123456\n");
    // The expected -1 shows that the code is printed as a signed 32-bit value, so 0xFFFFFFFF reads
    // back as -1.
    EXPECT_EQ(GetErrorText(0xFFFFFFFFu), "Unknow Error Code: -1\n");
}

TEST(GetErrorText, WaitOutcomesHaveTheirOwnTexts)
{
    EXPECT_EQ(GetErrorText(WSA_WAIT_TIMEOUT), "The wait operation timed out.");
    EXPECT_NE(GetErrorText(ERR_CANCELLED).find("cancelled"), std::string::npos);
    EXPECT_NE(GetErrorText(WSA_IO_PENDING).find("time-out"), std::string::npos);
}

TEST(GetErrorText, OneStringReplacedByEveryCall)
{
    const std::string& first = GetErrorText(ECONNRESET);
    const std::string& second = GetErrorText(99999);
    // Both references name the same string, so the first now shows the second call's text; a
    // caller must copy the result before calling again.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first, "Unknow Error Code: 99999\n");
}

// An errno value from a system call is not a wait outcome: EPERM shares its
// number with the cancel.
TEST(GetSystemErrorText, AnErrnoValueIsNeverTakenForAWaitOutcome)
{
    EXPECT_EQ(GetSystemErrorText(EPERM), "Operation not permitted");
    EXPECT_EQ(GetSystemErrorText(ECONNRESET), std::string(strerrordesc_np(ECONNRESET)));
    // GetSystemErrorText does not know the wait codes, so they get the unknown-code text with
    // their decimal numbers 258 and 997.
    EXPECT_EQ(GetSystemErrorText(WSA_WAIT_TIMEOUT), "Unknow Error Code: 258\n");
    EXPECT_EQ(GetSystemErrorText(WSA_IO_PENDING), "Unknow Error Code: 997\n");
}

}  // namespace
