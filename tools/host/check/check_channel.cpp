// Frames of the report channel, written and checked.
#include "check/check_channel.h"

#include <string.h>

#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Builds the bytes of a report frame and, on the reading side, cuts incoming bytes back into
// checked messages. The sender cleans and shortens a detail before framing it, so its frames meet
// the rules the reader enforces. In the reader, take() adds bytes and next() is called until it
// returns false. The first broken rule is stored in mViolation, which both functions test first,
// so the reader stays stopped from then on.
static_assert(sizeof(ChannelHeader) == 20, "a frame's header is five 32-bit words");

const char kCutMark[] = "...";

std::string frame(ChannelKind kind, size_t index, CheckOutcome outcome, const std::string &detail)
{
    ChannelHeader header;
    memcpy(header.mark, kChannelMark, sizeof(header.mark));
    header.kind = kind;
    header.index = static_cast<unsigned int>(index);
    header.outcome = static_cast<unsigned int>(outcome);
    header.detailBytes = static_cast<unsigned int>(detail.size());
    return std::string(reinterpret_cast<const char *>(&header), sizeof(header)) + detail;
}

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// `text` as channel text, cut to kMaxDetailBytes.
std::string channelText(const std::string &text)
{
    std::string out;
    for (unsigned char c : utf8Escaped(text))
    {
        if (c == '\t' || c == '\n' || c == '\r')
            out += ' ';
        else if (isControl(c))
            out += formatText("\\x%02x", c);
        else
            out += static_cast<char>(c);
    }
    if (out.size() <= kMaxDetailBytes)
        return out;
    // The dropped part begins at out[end], so stepping back to a byte that starts a character
    // keeps the kept part whole. A three-byte character at 65532 to 65534 makes end go from 65533
    // to 65532, and the result is 65535 bytes long.
    size_t end = kMaxDetailBytes - (sizeof(kCutMark) - 1);
    while ((static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) // a continuation byte: inside a character
        --end;
    return out.substr(0, end) + kCutMark;
}

} // namespace

std::string beginFrame(size_t index)
{
    // Relies on CHECK_PASSED being 0, since headerValid rejects a begin with another outcome.
    return frame(CHANNEL_BEGIN, index, CHECK_PASSED, std::string());
}

std::string resultFrame(size_t index, CheckOutcome outcome, const std::string &detail)
{
    return frame(CHANNEL_RESULT, index, outcome, channelText(detail));
}

void ChannelReader::take(const char *bytes, size_t length)
{
    if (!mViolation.empty())
        return;
    // next() only moves mAt forward; the consumed bytes are removed here, once per read.
    mBuffer.erase(0, mAt);
    mAt = 0;
    mBuffer.append(bytes, length);
}

bool ChannelReader::next(ChannelMessage *message)
{
    ChannelHeader header;
    if (!mViolation.empty() || mBuffer.size() - mAt < sizeof(header))
        return false;
    memcpy(&header, mBuffer.data() + mAt, sizeof(header));
    // The header is judged before its detail has arrived, so an oversized detailBytes is refused
    // at once instead of being waited for. While the detail is incomplete mAt stays put, and the
    // next call reads the same header again.
    if (!headerValid(header) || mBuffer.size() - mAt - sizeof(header) < header.detailBytes)
        return false;
    std::string detail = mBuffer.substr(mAt + sizeof(header), header.detailBytes);
    if (!detailValid(detail))
        return false;
    // A begin followed by a result with the detail "ab" moves mAt from 0 to 20 and then to 42.
    mAt += sizeof(header) + header.detailBytes;
    message->kind = static_cast<ChannelKind>(header.kind);
    message->index = header.index;
    message->outcome = static_cast<CheckOutcome>(header.outcome);
    message->detail.swap(detail);
    return true;
}

bool ChannelReader::broken(const std::string &why)
{
    mViolation = why;
    return false;
}

bool ChannelReader::headerValid(const ChannelHeader &header)
{
    if (memcmp(header.mark, kChannelMark, sizeof(header.mark)) != 0)
        return broken("bytes that are no message (no mark where a message begins)");
    if (header.kind != CHANNEL_BEGIN && header.kind != CHANNEL_RESULT)
        return broken(formatText("a message of the unknown kind %u", header.kind));
    if (header.index >= mCheckCount)
        return broken(formatText("check index %u, past the table's %zu checks", header.index, mCheckCount));
    if (header.kind == CHANNEL_BEGIN && (header.outcome != 0 || header.detailBytes != 0))
        return broken("a begin with an outcome or a detail");
    if (header.outcome > CHECK_SKIPPED)
        return broken(formatText("an outcome of %u, outside 0 to %d", header.outcome, CHECK_SKIPPED));
    if (header.detailBytes > kMaxDetailBytes)
        return broken(formatText("a detail of %u bytes, more than the %zu a message may hold", header.detailBytes,
                                 kMaxDetailBytes));
    return true;
}

bool ChannelReader::detailValid(const std::string &detail)
{
    for (size_t at = 0; at < detail.size();)
    {
        const unsigned char c = static_cast<unsigned char>(detail[at]);
        // A length of 0 must end the loop, as at would no longer advance.
        const size_t length = utf8SequenceLength(detail, at);
        if (length == 0)
            return broken(formatText("a detail that is not UTF-8 (byte 0x%02x at %zu)", c, at));
        if (isControl(c))
            return broken(formatText("a detail with the control character 0x%02x at %zu", c, at));
        at += length;
    }
    return true;
}

} // namespace QOVA
