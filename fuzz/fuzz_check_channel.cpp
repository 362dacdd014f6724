// The runner's side of a check process's report channel, fed whatever a plug-in may
// write onto it, in pieces of any length. The reader never holds more than one frame
// can be, and every message it gives is one a check process could have sent: its
// index below the table's size, its outcome one a check process reports, a begin
// without a detail, and a detail that is channel text, which sent again reads back
// the same. Once it finds a violation it gives nothing more.
//
// Input: a byte that chooses the length of the pieces (1 to 64), then the bytes of the
// channel.
#include <string>

#include "check/check_channel.h"
#include "check/check_table.h"
#include "fuzz_support.h"

namespace
{

// The bound of every index, as the runner has it: the table's size.
size_t checkCount()
{
    return QOVA::checkTable().size();
}

// The message, sent again as a check process sends it, read back the same.
bool readsBackTheSame(const QOVA::ChannelMessage &message)
{
    const std::string frame = message.kind == QOVA::CHANNEL_BEGIN
                                  ? QOVA::beginFrame(message.index)
                                  : QOVA::resultFrame(message.index, message.outcome, message.detail);
    QOVA::ChannelReader reader(checkCount());
    reader.take(frame.data(), frame.size());
    QOVA::ChannelMessage again;
    return reader.next(&again) && !reader.partial() && again.kind == message.kind && again.index == message.index &&
           again.outcome == message.outcome && again.detail == message.detail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const size_t piece = input.byte() % 64 + 1;
    QOVA::ChannelReader reader(checkCount());
    bool broken = false;
    for (size_t at = 1; at < size; at += piece)
    {
        reader.take(reinterpret_cast<const char *>(data) + at, size - at < piece ? size - at : piece);
        QOVA::ChannelMessage message;
        while (reader.next(&message))
        {
            FUZZ_CHECK(!broken);
            FUZZ_CHECK(message.index < checkCount());
            FUZZ_CHECK(message.outcome <= QOVA::CHECK_SKIPPED);
            FUZZ_CHECK(message.detail.size() <= QOVA::kMaxDetailBytes);
            FUZZ_CHECK(message.kind == QOVA::CHANNEL_RESULT || message.detail.empty());
            FUZZ_CHECK(readsBackTheSame(message));
        }
        broken = !reader.violation().empty();
    }
    return 0;
}
