// The escapes of the host's reports: JSON strings and XML text stay valid whatever
// bytes they are given (a plug-in's names, a path, the loader's words), each byte that
// is not UTF-8 shown as \xNN. The UTF-8 rule is checked against a decoder written from
// the code point's bits, over every string of one and two bytes and the edges of the
// longer forms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text_format.h"

namespace
{

// The length of the well-formed sequence at text[at], decoded bit by bit: the lead's
// high bits give the length, the code point must need that length, and must be a
// scalar value (no surrogate, nothing past U+10FFFF). 0 when it is none.
size_t referenceSequenceLength(const std::string &text, size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    unsigned int point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if ((c >> 6) != 0x2)
            return 0;
        point = (point << 6) | (c & 0x3F);
    }
    const unsigned int least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// True when `text` is well-formed UTF-8 without a control character below 0x20, and,
// for XML, without U+FFFE and U+FFFF.
bool validOutput(const std::string &text, bool xml)
{
    for (size_t at = 0; at < text.size();)
    {
        const size_t length = referenceSequenceLength(text, at);
        if (length == 0 || static_cast<unsigned char>(text[at]) < 0x20)
            return false;
        if (xml && text.compare(at, 3, "\xef\xbf\xbe") == 0)
            return false;
        if (xml && text.compare(at, 3, "\xef\xbf\xbf") == 0)
            return false;
        at += length;
    }
    return true;
}

// Every string of one and two bytes, and three- and four-byte strings from each lead
// with the continuation bytes at the edges of every range the rule has.
std::vector<std::string> sweep()
{
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a)
    {
        texts.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBE, 0xBF, 0xC0, 0xFF};
    for (int lead = 0xE0; lead < 0x100; ++lead)
        for (int b : edges)
            for (int c : edges)
            {
                texts.push_back({static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)});
                for (int d : edges)
                    texts.push_back(
                        {static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
            }
    return texts;
}

TEST(HostText, Utf8SequencesAreTheWellFormedOnesExactly)
{
    for (const std::string &text : sweep())
        for (size_t at = 0; at < text.size(); ++at)
            ASSERT_EQ(QOVA::utf8SequenceLength(text, at), referenceSequenceLength(text, at))
                << testing::PrintToString(text) << " at " << at;
}

TEST(HostText, JsonAndXmlOfAnyBytesAreValidText)
{
    for (const std::string &text : sweep())
    {
        const std::string json = QOVA::jsonString(text);
        ASSERT_TRUE(validOutput(json, false)) << testing::PrintToString(text) << " -> " << json;
        const std::string xml = QOVA::xmlText(text);
        ASSERT_TRUE(validOutput(xml, true)) << testing::PrintToString(text) << " -> " << xml;
        ASSERT_EQ(xml.find('<'), std::string::npos) << xml;
    }
}

TEST(HostText, EachByteThatIsNotUtf8ShowsItsValue)
{
    const struct
    {
        const char *name;
        std::string text;
        const char *json;
        const char *xml;
        const char *terminal;
    } cases[] = {
        {"plain", "a/b.so", R"("a/b.so")", "a/b.so", "a/b.so"},
        {"utf8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\"",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"stray byte", "lib\xff.so", R"("lib\\xff.so")", R"(lib\xff.so)", R"(lib\xff.so)"},
        {"cut short", "x\xe2\x82", R"("x\\xe2\\x82")", R"(x\xe2\x82)", R"(x\xe2\x82)"},
        {"overlong slash", "\xc0\xaf", R"("\\xc0\\xaf")", R"(\xc0\xaf)", R"(\xc0\xaf)"},
        {"surrogate", "\xed\xa0\x80", R"("\\xed\\xa0\\x80")", R"(\xed\xa0\x80)", R"(\xed\xa0\x80)"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\\xf4\\x90\\x80\\x80")", R"(\xf4\x90\x80\x80)",
         R"(\xf4\x90\x80\x80)"},
        {"byte 0 and controls", std::string("a\0b\x01\x1f", 5), R"("a\u0000b\u0001\u001f")", R"(a\x00b\x01\x1f)",
         R"(a\x00b\x01\x1f)"},
        {"line ends and tab", "a\tb\nc\rd", R"("a\u0009b\u000ac\u000dd")", "a&#9;b&#10;c&#13;d", R"(a\x09b\x0ac\x0dd)"},
        {"markup", "<a href=\"x\">&amp;</a>", R"("<a href=\"x\">&amp;</a>")",
         "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;", "<a href=\"x\">&amp;</a>"},
        {"backslash", "a\\b", R"("a\\b")", R"(a\b)", R"(a\b)"},
        {"not XML characters", "\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd\"",
         "\\xef\\xbf\\xbe\\xef\\xbf\\xbf\xef\xbf\xbd", "\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd"},
        // A terminal's escape sequences: ESC, DEL and the C1 controls (CSI among them).
        {"terminal controls", "\x1b[2J\x7f\xc2\x80\xc2\x9b\xc2\xa0", "\"\\u001b[2J\x7f\xc2\x80\xc2\x9b\xc2\xa0\"",
         "\\x1b[2J\x7f\xc2\x80\xc2\x9b\xc2\xa0", R"(\x1b[2J\x7f\xc2\x80\xc2\x9b)" "\xc2\xa0"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(QOVA::jsonString(c.text), c.json) << c.name;
        EXPECT_EQ(QOVA::xmlText(c.text), c.xml) << c.name;
        EXPECT_EQ(QOVA::terminalText(c.text), c.terminal) << c.name;
    }
}

// Whatever bytes a plug-in's name holds, its text is UTF-8 without a control
// character: nothing in it moves the cursor or starts an escape sequence.
TEST(HostText, TerminalTextOfAnyBytesHoldsNoControlCharacter)
{
    for (const std::string &text : sweep())
    {
        const std::string shown = QOVA::terminalText(text);
        ASSERT_TRUE(validOutput(shown, false)) << testing::PrintToString(text) << " -> " << shown;
        for (size_t at = 0; at < shown.size(); ++at)
        {
            const unsigned char c = static_cast<unsigned char>(shown[at]);
            const unsigned char next = at + 1 < shown.size() ? static_cast<unsigned char>(shown[at + 1]) : 0;
            ASSERT_FALSE(c == 0x7f || (c == 0xc2 && next >= 0x80 && next < 0xa0))
                << testing::PrintToString(text) << " -> " << shown;
        }
    }
}

} // namespace
