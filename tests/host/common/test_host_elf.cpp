// qova-host's check of a library's length against its ELF headers: truncated copies
// of the built plug-in, and headers made up here for the cases a linker rarely
// writes (the other byte order, counts kept in section 0).
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_length.h"

namespace
{

std::vector<unsigned char> readAll(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ElfFile
{
  public:
    explicit ElfFile(const std::vector<unsigned char> &bytes)
    {
        mPath = "/tmp/qova-host-elf-" + std::to_string(getpid()) + "-" + std::to_string(++sCount) + ".so";
        FILE *f = fopen(mPath.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!bytes.empty())
        {
            EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        fclose(f);
    }
    ~ElfFile() { unlink(mPath.c_str()); }
    const std::string &path() const { return mPath; }

  private:
    static int sCount;
    std::string mPath;
};

int ElfFile::sCount = 0;

// Stores `bytes` (1 to 8) of value at `at`, in either byte order.
void put(std::vector<unsigned char> &b, size_t at, unsigned long long value, int bytes, bool big)
{
    for (int i = 0; i < bytes; ++i)
        b[at + (big ? bytes - 1 - i : i)] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

TEST(ElfLength, TruncatedCopiesOfThePlugInAreRefusedAndTheWholeOneIsNot)
{
    const std::vector<unsigned char> whole = readAll(QOVA_PLUGIN_PATH);
    ASSERT_GT(whole.size(), 4096u);
    struct Case
    {
        const char *what;
        size_t keep;
        bool refused;
    } cases[] = {
        {"whole", whole.size(), false},
        {"one byte short: the section header table's end", whole.size() - 1, true},
        {"half", whole.size() / 2, true},
        {"a page", 4096, true},
        {"inside the program header table", 100, true},
        {"inside the ELF header", 40, true},
        {"the magic alone", 4, true},
        {"not even the magic: the loader's to refuse", 3, false},
        {"empty: the loader's to refuse", 0, false},
    };
    for (const Case &c : cases)
    {
        const ElfFile file(std::vector<unsigned char>(whole.begin(), whole.begin() + c.keep));
        std::string why;
        EXPECT_EQ(QOVA::elfLengthIsWhole(file.path(), &why), !c.refused) << c.what;
        if (c.refused)
        {
            EXPECT_EQ(why.find("'" + file.path() + "' is truncated: its ELF headers call for "), 0u) << why;
            EXPECT_NE(why.find(" bytes, the file holds " + std::to_string(c.keep)), std::string::npos) << why;
        }
    }
}

TEST(ElfLength, NotElfMissingOrSearchedForIsLeftToTheLoader)
{
    std::string why;
    EXPECT_TRUE(QOVA::elfLengthIsWhole("/nonexistent/lib.so", &why));
    EXPECT_TRUE(QOVA::elfLengthIsWhole("libqova_output_nosound.so", &why)); // searched for, not read
    EXPECT_TRUE(QOVA::elfLengthIsWhole("/tmp", &why));
    const ElfFile text(std::vector<unsigned char>(200, 'x'));
    EXPECT_TRUE(QOVA::elfLengthIsWhole(text.path(), &why));
    EXPECT_EQ(why, "");
}

TEST(ElfLength, MadeUpHeadersOfBothClassesAndByteOrders)
{
    // A header, two program headers after it, the section header table, and a
    // segment that reaches the end of the file; the counts either in the header or
    // (phnum 0xFFFF, shnum 0) in section 0.
    struct Layout
    {
        bool is64;
        bool big;
        bool extended;
    } layouts[] = {{false, false, false}, {true, false, false}, {false, true, true}, {true, true, true}};
    for (const Layout &l : layouts)
    {
        const size_t ehdr = l.is64 ? 64 : 52, phdr = l.is64 ? 56 : 32, shdr = l.is64 ? 64 : 40;
        const int word = l.is64 ? 8 : 4;
        const size_t shoff = 400, sections = 3;
        const size_t segment = 1000, segmentBytes = 3000, total = 4000;
        std::vector<unsigned char> b(total, 0);
        b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
        b[4] = l.is64 ? 2 : 1;
        b[5] = l.big ? 2 : 1;
        put(b, l.is64 ? 32 : 28, ehdr, word, l.big);                    // e_phoff
        put(b, l.is64 ? 40 : 32, shoff, word, l.big);                   // e_shoff
        put(b, l.is64 ? 54 : 42, phdr, 2, l.big);                       // e_phentsize
        put(b, l.is64 ? 56 : 44, l.extended ? 0xFFFF : 2, 2, l.big);    // e_phnum
        put(b, l.is64 ? 58 : 46, shdr, 2, l.big);                       // e_shentsize
        put(b, l.is64 ? 60 : 48, l.extended ? 0 : sections, 2, l.big); // e_shnum
        for (size_t i = 0; i < 2; ++i)
        {
            const size_t at = ehdr + i * phdr;
            put(b, at, 1, 4, l.big); // PT_LOAD
            put(b, at + (l.is64 ? 8 : 4), i ? segment : 0, word, l.big);
            put(b, at + (l.is64 ? 32 : 16), i ? segmentBytes : 400, word, l.big);
        }
        if (l.extended)
        {
            put(b, shoff + (l.is64 ? 32 : 20), sections, word, l.big); // sh_size: the section count
            put(b, shoff + (l.is64 ? 44 : 28), 2, 4, l.big);           // sh_info: the program header count
        }
        const std::string what = std::string(l.is64 ? "64" : "32") + (l.big ? " big" : " little") +
                                 (l.extended ? " extended" : "");

        std::string why;
        EXPECT_TRUE(QOVA::elfLengthIsWhole(ElfFile(b).path(), &why)) << what << ": " << why;
        // The segment one byte short; only its program header tells.
        std::vector<unsigned char> cut(b.begin(), b.end() - 1);
        EXPECT_FALSE(QOVA::elfLengthIsWhole(ElfFile(cut).path(), &why)) << what;
        EXPECT_NE(why.find("call for 4000 bytes, the file holds 3999"), std::string::npos) << what << ": " << why;
        // Inside the section header table.
        cut.assign(b.begin(), b.begin() + shoff + 2 * shdr);
        EXPECT_FALSE(QOVA::elfLengthIsWhole(ElfFile(cut).path(), &why)) << what;
        EXPECT_NE(why.find("call for " + std::to_string(shoff + 3 * shdr) + " bytes"), std::string::npos)
            << what << ": " << why;

        // An extent past 64 bits is past the file, not a small wrapped number.
        put(b, ehdr + phdr + (l.is64 ? 8 : 4), l.is64 ? ~0ull : 0xFFFFFFFFull, word, l.big);
        EXPECT_FALSE(QOVA::elfLengthIsWhole(ElfFile(b).path(), &why)) << what;
    }
}
