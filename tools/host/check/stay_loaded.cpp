// What in a library's file keeps it loaded.
#include "check/stay_loaded.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/text_format.h"

namespace QOVA
{

namespace
{

const int kOwnClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
const size_t kLongestSymbolShown = 256;

// A file read by entries, every read inside its length.
class ElfFile
{
  public:
    explicit ElfFile(const std::string &path) : mFd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat info;
        mBytes = mFd >= 0 && fstat(mFd, &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
    }
    ~ElfFile()
    {
        if (mFd >= 0)
            close(mFd);
    }
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;

    // `count` entries at `offset` into *out; false when they pass the file's end or
    // cannot be read.
    template <typename T> bool read(unsigned long long offset, unsigned long long count, std::vector<T> *out) const
    {
        if (count > mBytes / sizeof(T) || offset > mBytes - count * sizeof(T))
            return false;
        out->resize(static_cast<size_t>(count));
        const size_t bytes = static_cast<size_t>(count) * sizeof(T);
        return bytes == 0 || pread(mFd, out->data(), bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
    }

  private:
    int mFd;
    unsigned long long mBytes;
};

// The ELF header, when the file is one of this program's class whose tables can be
// read as arrays of this program's entries.
bool readHeader(const ElfFile &file, ElfW(Ehdr) *header)
{
    std::vector<ElfW(Ehdr)> read;
    if (!file.read(0, 1, &read) || memcmp(read[0].e_ident, ELFMAG, SELFMAG) != 0 ||
        read[0].e_ident[EI_CLASS] != kOwnClass || read[0].e_phentsize != sizeof(ElfW(Phdr)) ||
        (read[0].e_shnum != 0 && read[0].e_shentsize != sizeof(ElfW(Shdr))))
        return false;
    *header = read[0];
    return true;
}

// DF_1_NODELETE in the dynamic segment's flags.
bool markedToStay(const ElfFile &file, const ElfW(Ehdr) &header)
{
    std::vector<ElfW(Phdr)> programs;
    if (!file.read(header.e_phoff, header.e_phnum, &programs))
        return false;
    for (const ElfW(Phdr) &program : programs)
    {
        std::vector<ElfW(Dyn)> dynamic;
        if (program.p_type != PT_DYNAMIC || !file.read(program.p_offset, program.p_filesz / sizeof(ElfW(Dyn)), &dynamic))
            continue;
        for (const ElfW(Dyn) &entry : dynamic)
        {
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NODELETE))
                return true;
        }
    }
    return false;
}

// The name of the symbol at `offset` of the string table `names`, cut to what is shown.
std::string symbolName(const ElfFile &file, const ElfW(Shdr) &names, unsigned long long offset)
{
    std::vector<char> text;
    const unsigned long long room = offset < names.sh_size ? names.sh_size - offset : 0;
    if (!file.read(names.sh_offset + offset, room < kLongestSymbolShown ? room : kLongestSymbolShown, &text))
        return "one";
    return escapedText(std::string(text.data(), strnlen(text.data(), text.size())));
}

// The name of a unique symbol the file defines in its dynamic symbol table, or empty.
std::string uniqueSymbol(const ElfFile &file, const ElfW(Ehdr) &header)
{
    std::vector<ElfW(Shdr)> sections;
    if (!file.read(header.e_shoff, header.e_shnum, &sections))
        return std::string();
    for (const ElfW(Shdr) &section : sections)
    {
        std::vector<ElfW(Sym)> symbols;
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size() ||
            !file.read(section.sh_offset, section.sh_size / sizeof(ElfW(Sym)), &symbols))
            continue;
        for (const ElfW(Sym) &symbol : symbols)
            if (ELF32_ST_BIND(symbol.st_info) == STB_GNU_UNIQUE && symbol.st_shndx != SHN_UNDEF) // either class
                return symbolName(file, sections[section.sh_link], symbol.st_name);
    }
    return std::string();
}

} // namespace

std::string whyItStaysLoaded(const std::string &path)
{
    const ElfFile file(path);
    ElfW(Ehdr) header;
    if (!readHeader(file, &header))
        return std::string();
    if (markedToStay(file, header))
        return "it is marked to stay loaded (DF_1_NODELETE)";
    const std::string unique = uniqueSymbol(file, header);
    if (!unique.empty())
        return "it defines unique symbols (STB_GNU_UNIQUE), such as " + unique + ", which the loader never unloads";
    return std::string();
}

} // namespace QOVA
