// The length an ELF file's headers call for.
#include "common/elf_length.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

namespace QOVA
{

namespace
{

const unsigned char kMagic[4] = {0x7F, 'E', 'L', 'F'};
const int kClass64 = 2;
const int kBigEndian = 2;
const unsigned int kExtendedPhnum = 0xFFFF; // the count is in section 0's sh_info

// Where the fields lie for one class of file.
struct ElfFields
{
    unsigned int headerBytes;
    unsigned int word; // bytes of an offset or size: 4 or 8
    unsigned int phoff, shoff, phentsize, phnum, shentsize, shnum;
    unsigned int pOffset, pFilesz, phdrBytes;  // in a program header
    unsigned int shSize, shInfo, shdrBytes;    // in section header 0
};

const ElfFields kElf32 = {52, 4, 28, 32, 42, 44, 46, 48, 4, 16, 32, 20, 28, 40};
const ElfFields kElf64 = {64, 8, 32, 40, 54, 56, 58, 60, 8, 32, 56, 32, 44, 64};

class Reader
{
  public:
    Reader(int fd, bool bigEndian) : mFd(fd), mBig(bigEndian) {}

    // `bytes` (1 to 8) at `at` of buf as an unsigned number.
    unsigned long long field(const unsigned char *buf, unsigned int at, unsigned int bytes) const
    {
        unsigned long long value = 0;
        for (unsigned int i = 0; i < bytes; ++i)
            value |= static_cast<unsigned long long>(buf[at + i]) << (8 * (mBig ? bytes - 1 - i : i));
        return value;
    }

    bool read(unsigned long long offset, unsigned char *buf, unsigned int bytes) const
    {
        return pread(mFd, buf, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
    }

  private:
    int mFd;
    bool mBig;
};

// a + b * c, or all ones where that passes 64 bits.
unsigned long long extent(unsigned long long a, unsigned long long b, unsigned long long c)
{
    const unsigned long long all = ~0ull;
    if (c != 0 && b > all / c)
        return all;
    return b * c > all - a ? all : a + b * c;
}

// The length the headers call for; 0 when they cannot be read far enough to say
// (the file is then left to the loader), or the first length found past fileBytes.
unsigned long long requiredLength(const Reader &r, const ElfFields &f, const unsigned char *header,
                                  unsigned long long fileBytes)
{
    const unsigned long long phoff = r.field(header, f.phoff, f.word);
    const unsigned long long shoff = r.field(header, f.shoff, f.word);
    const unsigned int phentsize = static_cast<unsigned int>(r.field(header, f.phentsize, 2));
    unsigned long long phnum = r.field(header, f.phnum, 2);
    const unsigned int shentsize = static_cast<unsigned int>(r.field(header, f.shentsize, 2));
    unsigned long long shnum = r.field(header, f.shnum, 2);

    if ((phnum != 0 && phentsize < f.phdrBytes) || (shoff != 0 && shentsize < f.shdrBytes))
        return 0;
    if (shoff != 0 && (shnum == 0 || phnum == kExtendedPhnum))
    {
        // Counts too large for the header are kept in section 0.
        unsigned char section[64];
        if (extent(shoff, 1, f.shdrBytes) > fileBytes)
            return extent(shoff, 1, f.shdrBytes);
        if (!r.read(shoff, section, f.shdrBytes))
            return 0;
        if (shnum == 0)
            shnum = r.field(section, f.shSize, f.word);
        if (phnum == kExtendedPhnum)
            phnum = r.field(section, f.shInfo, 4);
    }

    unsigned long long need = f.headerBytes;
    const unsigned long long sections = shoff != 0 ? extent(shoff, shnum, shentsize) : 0;
    const unsigned long long programs = phnum != 0 ? extent(phoff, phnum, phentsize) : 0;
    need = sections > need ? sections : need;
    need = programs > need ? programs : need;
    if (need > fileBytes)
        return need;

    // The program headers are all inside the file: each segment's extent.
    unsigned char entry[56];
    for (unsigned long long i = 0; i < phnum; ++i)
    {
        if (!r.read(phoff + i * phentsize, entry, f.phdrBytes))
            return 0;
        const unsigned long long end =
            extent(r.field(entry, f.pOffset, f.word), 1, r.field(entry, f.pFilesz, f.word));
        if (end > need)
            need = end;
        if (need > fileBytes)
            return need;
    }
    return need;
}

} // namespace

bool elfLengthIsWhole(const std::string &path, std::string *message)
{
    if (path.find('/') == std::string::npos)
        return true;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat info;
    unsigned char header[64] = {};
    const ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? pread(fd, header, sizeof(header), 0) : -1;
    bool whole = true;
    if (got >= static_cast<ssize_t>(sizeof(kMagic)) && memcmp(header, kMagic, sizeof(kMagic)) == 0)
    {
        const ElfFields &fields = header[4] == kClass64 ? kElf64 : kElf32;
        const Reader reader(fd, header[5] == kBigEndian);
        const unsigned long long fileBytes = static_cast<unsigned long long>(info.st_size);
        const unsigned long long need =
            fileBytes < fields.headerBytes ? fields.headerBytes : requiredLength(reader, fields, header, fileBytes);
        if (need > fileBytes)
        {
            *message = "'" + path + "' is truncated: its ELF headers call for " + std::to_string(need) +
                       " bytes, the file holds " + std::to_string(fileBytes);
            whole = false;
        }
    }
    close(fd);
    return whole;
}

} // namespace QOVA
