// A report written whole into a file opened early.
#include "common/report_file.h"

#include <errno.h>

#include "common/text_format.h"

namespace QOVA
{

// Holds one stream from open to write: write clears mFile when done, so a second call does
// nothing, and this destructor closes only a file never written.
ReportFile::~ReportFile()
{
    if (mFile && mFile != stdout)
        fclose(mFile);
}

bool ReportFile::open(const std::string &path, std::string *message)
{
    mPath = path;
    mFile = path == "-" ? stdout : fopen(path.c_str(), "w");
    if (!mFile)
        *message = writeError(path, errno);
    return mFile != nullptr;
}

std::string ReportFile::write(const std::string &text)
{
    if (!mFile)
        return std::string();
    errno = 0;
    bool ok = fwrite(text.data(), 1, text.size(), mFile) == text.size();
    // The flush comes before `ok` in the condition so that it runs even after a short write.
    ok = fflush(mFile) == 0 && ok;
    // Saved before fclose can change errno.
    int error = errno;
    if (mFile != stdout && fclose(mFile) != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    mFile = nullptr;
    return ok ? std::string() : writeError(mPath, error ? error : EIO);
}

} // namespace QOVA
