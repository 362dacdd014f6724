// A file that a report is written into whole at the end of the work it reports on
// (the chart of a run, a JUnit file), but opened before it, so that a path that
// cannot be written fails at once rather than after a long run.
#ifndef QOVA_HOST_REPORT_FILE_H
#define QOVA_HOST_REPORT_FILE_H

#include <stdio.h>

#include <string>

namespace QOVA
{

class ReportFile
{
  public:
    ReportFile() {}
    ~ReportFile();
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    // Creates the file, or truncates it ("-": standard output). False with the
    // reason in *message.
    bool open(const std::string &path, std::string *message);

    // Writes `text` and closes the file (standard output is flushed, not closed).
    // Returns the reason of a failure, or empty; once written, or never opened:
    // nothing is written and the result is empty.
    std::string write(const std::string &text);

    const std::string &path() const { return mPath; }

  private:
    std::string mPath;
    FILE *mFile = nullptr;
};

} // namespace QOVA

#endif
