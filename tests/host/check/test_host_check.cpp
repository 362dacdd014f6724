// qova-host --check run as a child process against our plug-in and against test
// plug-ins each broken in one way (test_plugin_broken.cpp): each fails exactly the
// check meant for its fault, the others pass or are skipped for a need that failed;
// ours passes every check. Then the exit status, a plug-in that cannot be loaded,
// and the JSON and JUnit forms of the same results.
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"
#include "readme_block.h"

namespace
{

// name -> "pass", "FAIL" or "skip", from the text report's check lines.
std::map<std::string, std::string> outcomes(const std::string &report)
{
    std::map<std::string, std::string> result;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
    {
        const std::string word = line.substr(0, 4);
        if ((word == "pass" || word == "FAIL" || word == "skip") && line.size() > 6)
        {
            const std::string rest = line.substr(6);
            result[rest.substr(0, rest.find(' '))] = word;
        }
    }
    return result;
}

// The detail printed for a check.
std::string detailOf(const std::string &report, const std::string &name)
{
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > 6 && line.compare(6, name.size() + 1, name + " ") == 0)
            return line.substr(6 + name.size());
    return "";
}

const char *const kAllChecks[] = {
    "load.symbols",     "load.entry-point",     "record.same-address", "record.name",         "record.sizes",
    "record.callbacks", "drivers.count",        "drivers.names",       "drivers.caps",
    "ownership.host-part", "ownership.out-parameters", "init.formats", "init.release",
    "init.close-twice", "init.refusing-pool",   "lock.regions",        "position.before-init",
    "position.rate",    "position.restarts",    "threads.none",        "cycles.init-close",
    "cycles.reload",
};

struct BrokenCase
{
    const char *name;     // the test's
    const char *plugin;   // path of the build
    const char *fails;    // the one check it must fail; null: none
    const char *seen;     // a phrase the failure's detail must hold
};

class CheckTable : public testing::TestWithParam<BrokenCase>
{
};

TEST_P(CheckTable, FailsExactlyTheCheckMeantForItsFault)
{
    const BrokenCase &c = GetParam();
    const HostExit run = runHost({"--check", "--plugin", c.plugin});
    ASSERT_TRUE(run.exited) << run.err;
    const bool loads = !c.fails || std::string(c.fails).compare(0, 5, "load.") != 0;
    EXPECT_EQ(run.code, !c.fails ? 0 : loads ? 3 : 1) << run.out << run.err;
    const std::map<std::string, std::string> seen = outcomes(run.out);
    ASSERT_EQ(seen.size(), sizeof(kAllChecks) / sizeof(kAllChecks[0])) << run.out;
    for (const char *name : kAllChecks)
    {
        ASSERT_EQ(seen.count(name), 1u) << name << " missing from\n" << run.out;
        if (c.fails && std::string(name) == c.fails)
            EXPECT_EQ(seen.at(name), "FAIL") << name << "\n" << run.out;
        else if (c.fails)
            EXPECT_NE(seen.at(name), "FAIL") << name << "\n" << run.out;
        else
            EXPECT_EQ(seen.at(name), "pass") << name << "\n" << run.out;
    }
    if (c.fails)
    {
        EXPECT_NE(detailOf(run.out, c.fails).find(c.seen), std::string::npos) << run.out;
    }
}

#define BROKEN(fault) #fault, QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_" #fault ".so"

INSTANTIATE_TEST_SUITE_P(
    Plugins, CheckTable,
    testing::Values(
        BrokenCase{"ours", QOVA_PLUGIN_PATH, nullptr, nullptr}, BrokenCase{BROKEN(none), nullptr, nullptr},
        BrokenCase{BROKEN(odd_output), nullptr, nullptr},
        // The time of day read through clock_gettime, and with 64-bit time on the
        // 32-bit target: the simulated clock reaches every entry.
        BrokenCase{BROKEN(none_clock_gettime), nullptr, nullptr},
#if defined(__i386__)
        BrokenCase{BROKEN(none_time64), nullptr, nullptr},
        BrokenCase{BROKEN(none_clock_gettime_time64), nullptr, nullptr},
#endif
        // Our own plug-in with another driver name: its names collide with the
        // support layer the program carries, and its own code runs.
        BrokenCase{"ours_renamed", QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_ours_renamed.so", nullptr, nullptr},
        BrokenCase{BROKEN(unresolved_symbol), "load.symbols", "cannot be loaded with every symbol bound"},
        BrokenCase{BROKEN(null_record), "load.entry-point", "QOVAGetOutputDescriptionEx returned no record"},
        BrokenCase{BROKEN(new_record), "record.same-address", "the interface requires the same record each time"},
        BrokenCase{BROKEN(unnamed), "record.name", "the name is null"},
        BrokenCase{BROKEN(small_instance), "record.sizes", "instance 100 bytes; the instance must hold the host's"},
        BrokenCase{BROKEN(missing_callback), "record.callbacks", "missing: getDriverCaps"},
        BrokenCase{BROKEN(no_drivers), "drivers.count", "0 drivers; the host needs at least one"},
        BrokenCase{BROKEN(name_past_length), "drivers.names", "length 1) wrote byte 1, outside the 1 bytes given"},
        BrokenCase{BROKEN(caps_error), "drivers.caps", "getDriverCaps(0) returned QOVA_ERR_INVALID_ARG"},
        BrokenCase{BROKEN(host_part), "ownership.host-part", "after getPosition, byte "},
        BrokenCase{BROKEN(caps_as_64_bits), "ownership.out-parameters",
                   "getDriverCaps wrote beside its out parameter caps"},
        BrokenCase{BROKEN(malloc_fallback), "init.refusing-pool", "init returned OK under a pool that refuses"},
        BrokenCase{BROKEN(leaked_ring), "init.release", "stay allocated in the host's pool"},
        BrokenCase{BROKEN(second_close_fails), "init.close-twice", "a second close QOVA_ERR_INVALID_ARG"},
        BrokenCase{BROKEN(region_past_ring), "lock.regions", "past the ring's"},
        BrokenCase{BROKEN(crash_in_lock), "lock.regions", "crashed with SIGSEGV during this check"},
        BrokenCase{BROKEN(lock_ignores_offset), "lock.regions", "gave a first region at ring offset 0; it must start at 537"},
        BrokenCase{BROKEN(no_position_before_init), "position.before-init",
                   "getPosition before init returned QOVA_ERR_INVALID_ARG"},
        BrokenCase{BROKEN(other_clock), "position.rate", "does not follow the simulated time of day"},
        BrokenCase{BROKEN(fast_clock), "position.rate", "frames off, where a millisecond clock allows"},
        BrokenCase{BROKEN(backwards), "position.restarts", "back to"},
        BrokenCase{BROKEN(wide_position), "position.restarts", "past the 32-bit product's highest, 4294967"},
        BrokenCase{BROKEN(thread), "threads.none", "after init the process has "},
        BrokenCase{BROKEN(thread_at_load), "threads.none", "after loading the library the process has "},
        BrokenCase{BROKEN(descriptor_per_init), "cycles.init-close", "1000 init and close cycles: threads "},
        BrokenCase{BROKEN(mapping_per_load), "cycles.reload", "100 unload and reload cycles: threads "}),
    [](const testing::TestParamInfo<BrokenCase> &info) { return std::string(info.param.name); });

// What the process holds depends on where it runs (descriptors it inherits, the
// libraries mapped): the cycle lines' numbers as N.
std::string withoutProcessCounts(const std::string &report)
{
    std::istringstream lines(report);
    std::string out;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.compare(0, 13, "pass  cycles.") == 0)
        {
            std::string masked;
            for (size_t i = 0; i < line.size(); ++i)
                if (!isdigit(static_cast<unsigned char>(line[i])))
                    masked += line[i];
                else if (i == 0 || !isdigit(static_cast<unsigned char>(line[i - 1])))
                    masked += 'N';
            line = masked;
        }
        out += line + "\n";
    }
    return out;
}

// The README's example is this program's output, on the target's layout.
TEST(Check, TheReadmeShowsWhatTheProgramPrints)
{
    if (sizeof(void *) != 4)
        GTEST_SKIP() << "the README shows the 32-bit target's sizes";
    const HostExit run = runHost({"--check"});
    const std::string shown = readmeOutputOf(QOVA_README_PATH, "build/i386/qova-host --check");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(withoutProcessCounts(replacedIn(shown, "/path/to/repo/build/i386/", QOVA_BUILD_DIR "/")),
              withoutProcessCounts(run.out));
}

// A need that failed skips what depends on it, with the reason.
TEST(Check, SkipsTheChecksWhoseNeedsFailed)
{
    const HostExit run = runHost({"--check", "--plugin", QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_leaked_ring.so"});
    const std::map<std::string, std::string> seen = outcomes(run.out);
    EXPECT_EQ(seen.at("cycles.init-close"), "skip");
    EXPECT_EQ(seen.at("cycles.reload"), "skip");
    EXPECT_NE(detailOf(run.out, "cycles.init-close").find("needs init.release, which did not pass"),
              std::string::npos)
        << run.out;
    EXPECT_NE(detailOf(run.out, "cycles.reload").find("needs cycles.init-close, which did not pass"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("checks    22: 18 passed, 1 failed, 3 skipped"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verdict   checks failed"), std::string::npos) << run.out;
}

// A plug-in that hangs: SIGINT (or SIGTERM) ends the check in progress and the run at
// once, with the report; a check run is never left to its children's time limit.
TEST(Check, AnInterruptedRunReportsTheCheckItStopped)
{
    for (int signal : {SIGINT, SIGTERM})
    {
        HostProcess host({"--check", "--plugin", QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_hang_in_lock.so"});
        sleep(2); // the groups before lock take milliseconds; lock.regions hangs
        host.signal(signal);
        const HostExit run = host.finish();
        EXPECT_EQ(run.code, 3) << run.out << run.err;
        const std::map<std::string, std::string> seen = outcomes(run.out);
        EXPECT_EQ(seen.at("init.refusing-pool"), "pass") << run.out;
        EXPECT_EQ(seen.at("lock.regions"), "FAIL") << run.out;
        EXPECT_NE(detailOf(run.out, "lock.regions").find("interrupted during this check"), std::string::npos)
            << run.out;
        EXPECT_EQ(seen.at("cycles.reload"), "skip") << run.out;
        EXPECT_NE(detailOf(run.out, "cycles.reload").find("not run: the check run was interrupted"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("verdict   interrupted"), std::string::npos) << run.out;
    }
}

// A file that is not a library, a library without the entry point, one of the other
// ELF class: exit 1, the rest skipped.
TEST(Check, APlugInThatCannotBeLoadedExitsWithOne)
{
    const struct
    {
        const char *plugin;
        const char *failing;
        const char *seen;
    } cases[] = {
        {"/dev/null", "load.symbols", "cannot be loaded with every symbol bound"},
        {"/nonexistent/libnothing.so", "load.symbols", "No such file"},
        {QOVA_TEST_MODULE_PATH, "load.entry-point", "QOVAGetOutputDescriptionEx is not exported"},
        // The C library of the other word size, which multiarch installs beside ours:
        // named as such, with the program that checks it.
        {sizeof(void *) == 4 ? "/lib/x86_64-linux-gnu/libc.so.6" : "/lib/i386-linux-gnu/libc.so.6", "load.symbols",
         sizeof(void *) == 4 ? "is a 64-bit library (ELFCLASS64); this qova-host is 32-bit and loads ELFCLASS32 only: "
                               "run it with the x86_64 build's qova-host"
                             : "is a 32-bit library (ELFCLASS32); this qova-host is 64-bit and loads ELFCLASS64 only: "
                               "run it with the i386 build's qova-host"},
    };
    for (const auto &c : cases)
    {
        const HostExit run = runHost({"--check", "--plugin", c.plugin});
        EXPECT_EQ(run.code, 1) << c.plugin << "\n" << run.out << run.err;
        const std::map<std::string, std::string> seen = outcomes(run.out);
        EXPECT_EQ(seen.at(c.failing), "FAIL") << run.out;
        EXPECT_EQ(seen.at("cycles.reload"), "skip") << run.out;
        EXPECT_NE(detailOf(run.out, c.failing).find(c.seen), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("verdict   cannot be loaded"), std::string::npos) << run.out;
    }
}

// The same verdict as JSON, and as JUnit XML beside the text.
TEST(Check, JsonAndJunitCarryTheSameResults)
{
    const std::string junit = "/tmp/qova-host-check-" + std::to_string(getpid()) + ".xml";
    const HostExit run = runHost({"--check", "--json", "--junit", junit, "--plugin",
                                  QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_crash_in_lock.so"});
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.out.find("{\"schema\": 1, \"plugin\": "), 0u) << run.out;
    EXPECT_NE(run.out.find("\"ok\": false, \"status\": 3, \"verdict\": \"checks failed\""), std::string::npos);
    EXPECT_NE(run.out.find("\"passed\": 21, \"failed\": 1, \"skipped\": 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"output_failure\": null"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("{\"name\": \"lock.regions\", \"group\": \"lock\", \"result\": \"fail\", \"detail\": "
                           "\"the plug-in crashed with SIGSEGV during this check\""),
              std::string::npos)
        << run.out;

    std::ifstream file(junit);
    const std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(junit.c_str());
    EXPECT_NE(xml.find("<testsuites name=\"qova-host --check\" tests=\"22\" failures=\"1\" skipped=\"0\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"qova-host.check.lock\" name=\"lock.regions\""), std::string::npos);
    EXPECT_NE(xml.find("<failure message=\"the plug-in crashed with SIGSEGV during this check\">"), std::string::npos)
        << xml;
    size_t cases = 0;
    for (size_t at = 0; (at = xml.find("<testcase ", at)) != std::string::npos; ++at)
        ++cases;
    EXPECT_EQ(cases, 22u);
}

// What a plug-in prints goes to standard error, and the bytes of its names outside
// printable ASCII are shown escaped, so that the report stays one valid object.
TEST(Check, APlugInsOwnOutputAndOddNamesLeaveTheReportIntact)
{
    const HostExit run =
        runHost({"--check", "--json", "--plugin", QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_odd_output.so"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("{\"schema\": 1, "), 0u) << run.out;
    EXPECT_EQ(run.out.find("init said this"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("init said this"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(R"("detail": "\"Broken \\xff\\x5c Output\"")"), std::string::npos) << run.out;
    for (unsigned char c : run.out)
        ASSERT_LT(c, 0x80) << run.out;
}

// A JUnit file that cannot be written fails the report's verdict and status as well
// as the exit status: once the JSON said "ok": true, "status": 0 while the program
// exited 1. One that cannot be created fails before the checks.
TEST(Check, AJunitFileThatCannotBeWrittenFailsTheVerdictEverywhere)
{
    const std::string reason = "cannot write '/dev/full': No space left on device";
    HostExit run = runHost({"--check", "--json", "--junit", "/dev/full"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.out.find("\"ok\": false, \"status\": 1, \"verdict\": \"output failed\", \"output_failure\": \"" +
                           reason + "\", \"passed\": 22, \"failed\": 0"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "qova-host: " + reason + "\n");

    run = runHost({"--check", "--junit", "/dev/full"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.out.find("\nverdict   output failed\n  " + reason + "\n"), std::string::npos) << run.out;

    run = runHost({"--check", "--json", "--junit", "/nonexistent-dir/x.xml"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.out.find("{\"schema\": 4, "), 0u) << run.out;
    EXPECT_NE(run.out.find("\"ok\": false, \"error_kind\": \"output\", \"error\": \"cannot write "
                           "'/nonexistent-dir/x.xml': No such file or directory\"}\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\"checks\""), std::string::npos) << "the checks ran: " << run.out;
}

TEST(Check, OptionsThatDoNothingThereAreRefused)
{
    const struct
    {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--info", "--junit", "x.xml"}, "--junit does nothing with --info"},
        {{"--check", "--seconds", "3"}, "--seconds does nothing with --check"},
        {{"--check", "--clock", "simulated"}, "--clock does nothing with --check"},
        {{"--check", "--info"}, "--info and --check are two modes; choose one"},
        {{"--check", "--junit", "-"}, "--junit needs a file: standard output takes the report"},
        {{"--check", "--plugin", "p.so", "--junit", "./p.so"},
         "--plugin and --junit both name 'p.so'; the output would overwrite the plug-in"},
    };
    for (const auto &c : cases)
    {
        const HostExit run = runHost(c.args);
        EXPECT_EQ(run.code, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

} // namespace
