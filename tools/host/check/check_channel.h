// The report channel of a check process: a pipe the check process writes and the
// runner reads, one frame a message. The plug-in runs in the check process: it can
// write to the pipe too, or corrupt what the check process sends, so the runner takes
// nothing from the channel unchecked. A frame that breaks a rule below is a
// violation, which the reader reports as such and after which it gives nothing more.
//
// A frame is a ChannelHeader, in the byte order of the machine both ends run on, and
// then `detailBytes` bytes of detail:
//   - the mark "QCK1";
//   - the kind: CHANNEL_BEGIN as a check starts, CHANNEL_RESULT as it ends;
//   - the check's row in the table, below the table's size;
//   - a result's outcome, CHECK_PASSED, CHECK_FAILED or CHECK_SKIPPED (an error is the
//     runner's finding, never a check process's); 0 in a begin;
//   - the detail's length: at most kMaxDetailBytes, and 0 in a begin;
//   - the detail: channel text, UTF-8 without control characters (bytes below 0x20
//     and 0x7F).
// The order of the messages is the runner's to check (check_progress.h).
#ifndef QOVA_HOST_CHECK_CHANNEL_H
#define QOVA_HOST_CHECK_CHANNEL_H

#include <stddef.h>

#include <string>

#include "check/check_result.h"

namespace QOVA
{

const char kChannelMark[4] = {'Q', 'C', 'K', '1'};
// The longest detail a frame carries; a longer one is cut by its sender.
const size_t kMaxDetailBytes = 65536;

enum ChannelKind
{
    CHANNEL_BEGIN = 'B',
    CHANNEL_RESULT = 'R'
};

struct ChannelHeader
{
    char mark[4];
    unsigned int kind;
    unsigned int index;
    unsigned int outcome;
    unsigned int detailBytes;
};

struct ChannelMessage
{
    ChannelKind kind = CHANNEL_BEGIN;
    size_t index = 0;
    CheckOutcome outcome = CHECK_PASSED;
    std::string detail;
};

// The frame of a check's start.
std::string beginFrame(size_t index);

// The frame of a check's end. The detail is made channel text: tab, line feed and
// carriage return as spaces, every other control character and each byte that is not
// UTF-8 as \xNN; one longer than kMaxDetailBytes is cut at the end of a character and
// ends in "...".
std::string resultFrame(size_t index, CheckOutcome outcome, const std::string &detail);

// Cuts the runner's side of the channel into messages as its bytes arrive.
class ChannelReader
{
  public:
    // `checkCount`: the table's size, the bound of every index.
    explicit ChannelReader(size_t checkCount) : mCheckCount(checkCount) {}

    // Appends bytes read from the pipe.
    void take(const char *bytes, size_t length);

    // The next whole message, checked: true with it in *message; false when no frame
    // is whole yet, or the channel is broken (see violation()).
    bool next(ChannelMessage *message);

    // Why the channel is broken, for a report ("an outcome of 7, outside 0 to 2"), or
    // empty while it is not.
    const std::string &violation() const { return mViolation; }

    // True when bytes of a frame not yet whole are held: at the channel's end, a frame
    // cut short.
    bool partial() const { return mAt < mBuffer.size(); }

  private:
    bool broken(const std::string &why);
    bool headerValid(const ChannelHeader &header);
    bool detailValid(const std::string &detail);

    size_t mCheckCount;
    std::string mBuffer; // bytes taken and not yet cut into messages, from mAt on
    size_t mAt = 0;
    std::string mViolation;
};

} // namespace QOVA

#endif
