// The page's recipe for running an engine faster than real time: libfaketime,
// preloaded, scales the time of day the plug-in's position follows, the monotonic
// clock the host paces by and its sleeps alike, so a run of 20 s of output ends in
// about 2 s with the verdict ok. Skipped, saying why, where libfaketime for this
// build's architecture is not installed (scripts/setup installs it).
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "doc_example.h"
#include "host_process.h"

namespace
{

const char kLibFaketime[] = "/usr/lib/" QOVA_LIBRARY_ARCHITECTURE "/faketime/libfaketime.so.1";

double monotonicSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The page's command line that starts with "$ faketime ", without the "$ ".
std::string recipe()
{
    std::ifstream file(QOVA_DOC_PAGE);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\n$ faketime ");
    return at == std::string::npos ? std::string() : text.substr(at + 3, text.find('\n', at + 1) - at - 3);
}

} // namespace

TEST(HostFaketime, ThePagesRecipeRunsTwentySecondsOfOutputInAboutTwo)
{
    if (access(QOVA_FAKETIME, X_OK) != 0 || access(kLibFaketime, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed for " QOVA_LIBRARY_ARCHITECTURE " (" << QOVA_FAKETIME << ", "
                     << kLibFaketime << "); scripts/setup installs faketime and libfaketime:i386";
    const std::string command = recipe();
    ASSERT_EQ(command.rfind("faketime -f '+0 x10' ", 0), 0u) << "no recipe on the page: " << command;
    ASSERT_NE(command.find("build/i386/qova-host --seconds 20"), std::string::npos) << command;

    const double start = monotonicSeconds();
    const HostExit run = runShell(replacedIn(command, "build/i386/qova-host", "QOVA_HOST"));
    const double realSeconds = monotonicSeconds() - start;
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nsummary: 20.0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  underruns            0, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  verdict              ok\n"), std::string::npos) << run.out;
    // Not a speed figure: a run that was not accelerated at all would take 20 s.
    EXPECT_LT(realSeconds, 10) << "20 s of output took " << realSeconds << " s of real time";

    // The page's output is a run of this recipe.
    const std::string shown = docExampleOf(QOVA_DOC_PAGE, command);
    EXPECT_NE(shown.find("summary: 20.0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\n  verdict              ok\n"), std::string::npos) << shown;
}
