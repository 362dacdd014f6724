// The report channel of a check process: what the check process writes comes back as
// the same messages however the bytes are cut, a detail is made channel text on the
// way in, and every frame that breaks a rule (as a plug-in writing onto the pipe, or
// corrupting the check process, makes one) is refused with its reason, after which
// the reader gives nothing more.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/check_channel.h"

namespace
{

// Every reader below is given this size, so indexes 0 to 21 are valid: 21 is used as the highest
// good index and 22 as the first refused one.
const size_t kChecks = 22;

// next() returns false both when more bytes are needed and when a frame was refused, so a caller
// tells the two apart with partial() and violation().
std::vector<QOVA::ChannelMessage> readAll(QOVA::ChannelReader &reader)
{
    std::vector<QOVA::ChannelMessage> messages;
    QOVA::ChannelMessage message;
    while (reader.next(&message))
        messages.push_back(message);
    return messages;
}

// Fills the header by hand instead of going through beginFrame or resultFrame. The detail is sent
// exactly as given, and a kind, index or outcome that breaks a rule can be set.
std::string frameOf(unsigned int kind, unsigned int index, unsigned int outcome, const std::string &detail,
                    const char *mark = "QCK1")
{
    QOVA::ChannelHeader header;
    memcpy(header.mark, mark, sizeof(header.mark));
    header.kind = kind;
    header.index = index;
    header.outcome = outcome;
    header.detailBytes = static_cast<unsigned int>(detail.size());
    // The header goes out as it lies in memory with the detail directly behind it; the byte offset
    // used in the last test depends on this layout.
    return std::string(reinterpret_cast<const char *>(&header), sizeof(header)) + detail;
}

TEST(CheckChannel, MessagesComeBackWholeHoweverTheBytesAreCut)
{
    const std::string stream = QOVA::beginFrame(3) + QOVA::resultFrame(3, QOVA::CHECK_FAILED, "seen: 5, wanted 4") +
                               QOVA::beginFrame(4) + QOVA::resultFrame(4, QOVA::CHECK_SKIPPED, "") +
                               QOVA::beginFrame(21) + QOVA::resultFrame(21, QOVA::CHECK_PASSED, "caf\xc3\xa9");
    // A frame without a detail is just its 20-byte header. Pieces of 20 therefore end exactly with
    // the first begin frame, pieces of 21 carry one byte of the next frame along, and pieces of 7
    // cut inside header fields.
    for (size_t piece : {stream.size(), size_t(1), size_t(7), size_t(20), size_t(21)})
    {
        QOVA::ChannelReader reader(kChecks);
        std::vector<QOVA::ChannelMessage> messages;
        for (size_t at = 0; at < stream.size(); at += piece)
        {
            reader.take(stream.data() + at, std::min(piece, stream.size() - at));
            // Draining after each piece makes the reader stop and resume in the middle of frames,
            // not only parse a complete stream.
            for (const QOVA::ChannelMessage &m : readAll(reader))
                messages.push_back(m);
        }
        EXPECT_FALSE(reader.partial());
        EXPECT_EQ(reader.violation(), "");
        ASSERT_EQ(messages.size(), 6u) << piece;
        EXPECT_EQ(messages[0].kind, QOVA::CHANNEL_BEGIN);
        EXPECT_EQ(messages[0].index, 3u);
        EXPECT_EQ(messages[1].kind, QOVA::CHANNEL_RESULT);
        EXPECT_EQ(messages[1].outcome, QOVA::CHECK_FAILED);
        EXPECT_EQ(messages[1].detail, "seen: 5, wanted 4");
        EXPECT_EQ(messages[3].outcome, QOVA::CHECK_SKIPPED);
        EXPECT_EQ(messages[3].detail, "");
        EXPECT_EQ(messages[4].index, 21u);
        EXPECT_EQ(messages[5].detail, "caf\xc3\xa9");
    }
}

TEST(CheckChannel, ADetailIsMadeChannelTextOnTheWayIn)
{
    // Line ends and tabs each become one space, so "\r\t" gives two. Other control bytes, and each
    // byte that is not valid UTF-8, become \x and two hex digits, while whole multibyte characters
    // pass unchanged.
    const struct
    {
        std::string detail;
        std::string sent;
    } cases[] = {
        {"two\nlines\r\tend", "two lines  end"},
        {std::string("a\0b\x1b[31m\x7f", 9), "a\\x00b\\x1b[31m\\x7f"},
        {"name \xff\xc0\xaf \xed\xa0\x80", "name \\xff\\xc0\\xaf \\xed\\xa0\\x80"},
        {"\xe2\x82\xac and \xf0\x9f\x8e\xb5", "\xe2\x82\xac and \xf0\x9f\x8e\xb5"},
    };
    for (const auto &c : cases)
    {
        QOVA::ChannelReader reader(kChecks);
        // resultFrame does the conversion. The reader refuses control characters and bad UTF-8, so
        // a detail left raw would fail at next().
        const std::string frame = QOVA::resultFrame(0, QOVA::CHECK_PASSED, c.detail);
        reader.take(frame.data(), frame.size());
        QOVA::ChannelMessage message;
        ASSERT_TRUE(reader.next(&message)) << reader.violation();
        EXPECT_EQ(message.detail, c.sent);
    }
}

// A detail longer than a frame holds is cut at the end of a character, every length
// of the last character's bytes across the cut.
TEST(CheckChannel, ALongDetailIsCutAtACharacter)
{
    // With three of the 65536 bytes taken by "...", 65533 remain for text. At shift 0 the 65530
    // x's and the three-byte character fill them exactly; at shift 1 that character would end one
    // byte too far and has to go whole.
    for (size_t shift = 0; shift < 4; ++shift)
    {
        const std::string detail =
            std::string(QOVA::kMaxDetailBytes - 6 + shift, 'x') + "\xe2\x82\xac\xf0\x9f\x8e\xb5" + std::string(50, 'y');
        QOVA::ChannelReader reader(kChecks);
        const std::string frame = QOVA::resultFrame(1, QOVA::CHECK_FAILED, detail);
        reader.take(frame.data(), frame.size());
        QOVA::ChannelMessage message;
        // Success here also shows that no character was split, since the reader refuses a detail
        // that is not UTF-8.
        ASSERT_TRUE(reader.next(&message)) << reader.violation();
        EXPECT_LE(message.detail.size(), QOVA::kMaxDetailBytes);
        // The lower bound catches a cut that throws away more than the end of the text.
        EXPECT_GE(message.detail.size(), QOVA::kMaxDetailBytes - 6);
        EXPECT_EQ(message.detail.substr(message.detail.size() - 3), "...");
        EXPECT_EQ(message.detail.compare(0, 1000, std::string(1000, 'x')), 0);
    }
}

TEST(CheckChannel, AFrameThatBreaksARuleIsRefusedWithItsReason)
{
    // Placed before and after each bad frame, to show that earlier messages survive a refusal and
    // later ones do not.
    const std::string valid = QOVA::resultFrame(2, QOVA::CHECK_PASSED, "ok");
    const struct
    {
        const char *name;
        std::string frame;
        // The start of the expected reason; the far values give only the part that names the
        // number. 0xFFFFFFFF must be reported as 4294967295, since read as a signed -1 it would
        // slip under an upper limit.
        const char *why;
    } cases[] = {
        {"no mark", frameOf('R', 2, 0, "ok", "QCK2"), "bytes that are no message"},
        {"text", std::string("R 2 0 0.1 ok\n") + std::string(20, 'x'), "bytes that are no message"},
        {"kind", frameOf('X', 2, 0, "ok"), "a message of the unknown kind 88"},
        {"index past the table", frameOf('R', kChecks, 0, "ok"), "check index 22, past the table's 22 checks"},
        {"far index", frameOf('R', 0xFFFFFFFFu, 0, "ok"), "check index 4294967295"},
        {"outcome", frameOf('R', 2, 3, "ok"), "an outcome of 3, outside 0 to 2"},
        {"far outcome", frameOf('R', 2, 0x7FFFFFFF, "ok"), "an outcome of 2147483647"},
        {"begin with detail", frameOf('B', 2, 0, "x"), "a begin with an outcome or a detail"},
        {"begin with outcome", frameOf('B', 2, 1, ""), "a begin with an outcome or a detail"},
        {"long detail", frameOf('R', 2, 0, std::string(QOVA::kMaxDetailBytes + 1, 'x')),
         "a detail of 65537 bytes, more than the 65536"},
        {"not UTF-8", frameOf('R', 2, 0, "ok \xff"), "a detail that is not UTF-8 (byte 0xff at 3)"},
        {"surrogate", frameOf('R', 2, 0, "\xed\xb0\x80"), "a detail that is not UTF-8 (byte 0xed at 0)"},
        {"byte 0", frameOf('R', 2, 1, std::string("a\0b", 3)), "a detail with the control character 0x00 at 1"},
        {"line end", frameOf('R', 2, 1, "a\nb"), "a detail with the control character 0x0a at 1"},
    };
    for (const auto &c : cases)
    {
        // A refusal lasts for the life of a reader, so each case needs a fresh one.
        QOVA::ChannelReader reader(kChecks);
        const std::string stream = valid + c.frame + valid;
        reader.take(stream.data(), stream.size());
        const std::vector<QOVA::ChannelMessage> messages = readAll(reader);
        EXPECT_EQ(messages.size(), 1u) << c.name; // the valid frame before it, and nothing after
        EXPECT_EQ(reader.violation().find(c.why), 0u) << c.name << ": " << reader.violation();
        // The valid frame in the stream was already buffered when the rule was broken; this one
        // arrives afterwards and must be ignored as well.
        reader.take(valid.data(), valid.size());
        EXPECT_TRUE(readAll(reader).empty()) << c.name;
    }
}

// A length the sender never fills is waited for, and no more is taken than a frame
// may hold: a header that claims more is refused before its bytes arrive.
TEST(CheckChannel, AFrameCutShortIsHeldAsPartial)
{
    const std::string frame = QOVA::resultFrame(5, QOVA::CHECK_FAILED, "twelve bytes");
    QOVA::ChannelReader reader(kChecks);
    // The header is complete and announces 12 bytes, of which 11 have come: that is a wait, not a
    // violation.
    reader.take(frame.data(), frame.size() - 1);
    EXPECT_TRUE(readAll(reader).empty());
    EXPECT_TRUE(reader.partial());
    EXPECT_EQ(reader.violation(), "");
    reader.take(frame.data() + frame.size() - 1, 1);
    EXPECT_EQ(readAll(reader).size(), 1u);
    EXPECT_FALSE(reader.partial());

    // Bytes 16 to 19 are detailBytes, behind the mark and three four-byte fields. Index and
    // outcome are valid, so the length is the only rule broken, and as nothing follows the header,
    // a reader that waited for the detail would report no violation.
    const std::string huge = frameOf('R', 5, 1, "").replace(16, 4, "\xff\xff\xff\xff", 4);
    reader.take(huge.data(), huge.size());
    EXPECT_TRUE(readAll(reader).empty());
    EXPECT_EQ(reader.violation().find("a detail of 4294967295 bytes"), 0u) << reader.violation();
}

} // namespace
