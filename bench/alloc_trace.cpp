// Reading a recorded allocation sequence: the events decoded, every slot checked for
// being live where it is used, and the figures a replay sizes its pools by.
#include "alloc_trace.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace alloctrace
{

namespace
{

// The recorder writes these same eight bytes one by one with no terminator, so sizeof(kMagic) is
// exactly the header's length.
const char kMagic[8] = {'Q', 'O', 'V', 'A', 'T', 'R', 'C', '1'};
const uint32_t kLargestSize = 0x7fffffffu - 16; // the pool takes less than this with its header
const uint8_t kThreadTag = 4;

// A cursor over the file's bytes that starts just past the magic. The caller must have checked
// that the header is there: atEnd tests for equality, which a cursor beyond the end would never
// meet. The bytes are held by reference and must outlive the reader.
class Reader
{
  public:
    explicit Reader(const std::vector<unsigned char> &bytes) : mBytes(bytes), mAt(sizeof(kMagic)) {}

    bool atEnd() const
    {
        return mAt == mBytes.size();
    }

    bool byte(uint8_t *value)
    {
        if (atEnd())
            return false;
        *value = mBytes[mAt++];
        return true;
    }

    // Adds seven bits a byte, low group first, until a byte without the top bit: 0xAC 0x02 gives
    // 0x2C + (2 << 7) = 300. False when the bytes run out or a tenth byte still asks for more;
    // *value then holds a partial sum.
    bool number(uint64_t *value)
    {
        *value = 0;
        for (unsigned int shift = 0; shift < 64; shift += 7)
        {
            uint8_t b;
            if (!byte(&b))
                return false;
            *value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

  private:
    const std::vector<unsigned char> &mBytes;
    size_t mAt;
};

bool readFile(const std::string &path, std::vector<unsigned char> *bytes)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    // fread returns 0 at the end and on an error alike; only the stream's error flag tells them
    // apart, and it must be read before fclose.
    const bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// The trace files of one directory, sorted by name.
std::vector<std::string> traceFiles(const std::string &directory)
{
    std::vector<std::string> files;
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return files;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            files.push_back(directory + "/" + entry->d_name);
    closedir(dir);
    // readdir promises no order, so sorting keeps the order of the traces the same from run to
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> traceDirectories(const char *defaultDirectory)
{
    std::vector<std::string> directories;
    const char *named = getenv("QOVA_TRACES");
    const std::string list = named ? named : defaultDirectory;
    size_t from = 0;
    while (from < list.size())
    {
        // Without a further colon, find gives npos, which min turns into the list's length; from
        // then passes the end and the loop stops. Empty pieces are skipped: "a::b" gives a and b.
        const size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from)
            directories.push_back(list.substr(from, colon - from));
        from = colon + 1;
    }
    return directories;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

uint64_t Trace::peakBlocks(unsigned int blockSize) const
{
    std::vector<uint32_t> live(slots, 0);
    uint64_t blocks = 0;
    uint64_t peak = 0;
    for (const Op &op : ops)
    {
        blocks -= live[op.slot];
        // Rounds size plus header up to whole blocks: with 64-byte blocks, 48 bytes take (48 + 79)
        // / 64 = 1 and 49 take 2. A resized object's old blocks are taken off first, so the two
        // are never counted together.
        live[op.slot] = op.kind == kFree ? 0 : (op.size + 16 + blockSize - 1) / blockSize;
        blocks += live[op.slot];
        if (blocks > peak)
            peak = blocks;
    }
    return peak;
}

// Expects a fresh Trace: ops and peakBytes are added to, not reset. After a failure it may be
// partly filled.
bool readTrace(const std::string &path, Trace *trace, std::string *error)
{
    std::vector<unsigned char> bytes;
    if (!readFile(path, &bytes))
    {
        *error = "cannot read " + path;
        return false;
    }
    if (bytes.size() < sizeof(kMagic) || memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
    {
        *error = path + " is not an allocation trace";
        return false;
    }
    Reader in(bytes);
    // The offset lets a live object of size 0 differ from an empty slot.
    std::vector<uint32_t> liveSize; // + 1, 0 for a slot not live
    uint64_t liveBytes = 0;
    uint8_t thread = 0;
    trace->perThread.assign(1, {});
    bool whole = true;
    while (!in.atEnd())
    {
        // Stays false if the loop is left by a break, which the check after the loop reports.
        whole = false;
        uint8_t tag;
        uint64_t value;
        if (!in.byte(&tag) || !in.number(&value))
            break;
        if (tag == kThreadTag)
        {
            if (value > 255)
            {
                *error = path + " has more than 256 threads";
                return false;
            }
            thread = static_cast<uint8_t>(value);
            if (trace->perThread.size() <= thread)
                trace->perThread.resize(thread + 1u);
            whole = true;
            continue;
        }
        // The highest 32-bit value is refused as a slot so that slot + 1 still fits in 32 bits.
        if (tag > kFree || value >= 0xffffffffu)
            break;
        Op op{static_cast<uint32_t>(value), 0, tag, thread};
        if (op.slot >= liveSize.size())
            liveSize.resize(op.slot + 1u, 0);
        const bool live = liveSize[op.slot] != 0;
        // Realloc and free need a live slot, malloc and calloc one that is not.
        if (live != (tag == kRealloc || tag == kFree))
        {
            *error = path + ": slot " + std::to_string(op.slot) + (live ? " is live" : " is not live");
            return false;
        }
        if (tag != kFree)
        {
            if (!in.number(&value))
                break;
            if (value >= kLargestSize)
            {
                *error = path + ": a size of " + std::to_string(value) + " bytes, more than the pool can take";
                return false;
            }
            op.size = static_cast<uint32_t>(value);
        }
        if (live)
            liveBytes -= liveSize[op.slot] - 1;
        liveSize[op.slot] = tag == kFree ? 0 : op.size + 1;
        if (tag != kFree)
            liveBytes += op.size;
        if (liveBytes > trace->peakBytes)
            trace->peakBytes = liveBytes;
        // Taken before the push, the count of ops is the index this one will get.
        trace->perThread[thread].push_back(static_cast<uint32_t>(trace->ops.size()));
        trace->ops.push_back(op);
        whole = true;
    }
    if (!whole)
    {
        *error = path + " ends inside an event";
        return false;
    }
    trace->slots = static_cast<uint32_t>(liveSize.size());
    return true;
}

bool readTraces(const char *defaultDirectory, std::vector<Trace> *traces, std::string *error)
{
    for (const std::string &directory : traceDirectories(defaultDirectory))
    {
        for (const std::string &path : traceFiles(directory))
        {
            Trace trace;
            if (!readTrace(path, &trace, error))
                return false;
            trace.name = baseName(path);
            traces->push_back(std::move(trace));
        }
    }
    return true;
}

} // namespace alloctrace
