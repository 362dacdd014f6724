// qova-host --check run as a child process against our plug-in and against test
// plug-ins each broken in one way (test_plugin_broken.cpp, our own plug-in with one
// change, the C plug-in with one planted fault): each fails exactly the check meant
// for its fault, the others pass or are skipped for a need that failed; ours and the
// C plug-in pass every check, with --strict. Then the exit status, a plug-in that
// cannot be loaded, and the JSON and JUnit forms of the same results.
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doc_example.h"
#include "host_process.h"

namespace
{

// name -> "pass", "FAIL", "ERR " or "skip", from the text report's check lines.
std::map<std::string, std::string> outcomes(const std::string &report)
{
    std::map<std::string, std::string> result;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
    {
        const std::string word = line.substr(0, 4);
        if ((word == "pass" || word == "FAIL" || word == "ERR " || word == "skip") && line.size() > 6)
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
    "load.symbols",        "load.entry-point",         "record.same-address", "record.name",
    "record.sizes",        "record.callbacks",         "record.own-code",     "drivers.count",
    "drivers.names",       "drivers.caps",             "ownership.host-part", "ownership.out-parameters",
    "init.formats",        "init.release",             "init.close-twice",    "init.refusing-pool",
    "init.counters",       "init.block-pool",          "init.pool-lock",      "lock.regions",
    "position.before-init", "position.rate",           "position.restarts",   "threads.none",
    "cycles.init-close",   "cycles.reload",            "process.state",       "process.memory",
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
    const HostExit run = runHost({"--check", "--strict", "--plugin", c.plugin});
    ASSERT_TRUE(run.exited) << run.err;
    const bool loads = !c.fails || std::string(c.fails).compare(0, 5, "load.") != 0;
    EXPECT_EQ(run.code, !c.fails ? 0 : loads ? 3 : 1) << run.out << run.err;
    const std::map<std::string, std::string> seen = outcomes(run.out);
    ASSERT_EQ(seen.size(), sizeof(kAllChecks) / sizeof(kAllChecks[0])) << run.out;
    for (const char *name : kAllChecks)
    {
        ASSERT_EQ(seen.count(name), 1u) << name << " missing from\n" << run.out;
        // A failure, or an error for a fault that crashes.
        const bool failed = seen.at(name) == "FAIL" || seen.at(name) == "ERR ";
        if (c.fails && std::string(name) == c.fails)
            EXPECT_TRUE(failed) << name << "\n" << run.out;
        else if (c.fails)
            EXPECT_FALSE(failed) << name << "\n" << run.out;
        else
            EXPECT_EQ(seen.at(name), "pass") << name << "\n" << run.out;
    }
    if (c.fails)
    {
        EXPECT_NE(detailOf(run.out, c.fails).find(c.seen), std::string::npos) << run.out;
    }
}

#define BROKEN(fault) #fault, QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_" #fault ".so"
#define OURS(change) "ours_" #change, QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_ours_" #change ".so"
#define C_PLUGIN(build) "c_" #build, QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_c_" #build ".so"

INSTANTIATE_TEST_SUITE_P(
    Plugins, CheckTable,
    testing::Values(
        BrokenCase{"ours", QOVA_PLUGIN_PATH, nullptr, nullptr}, BrokenCase{BROKEN(none), nullptr, nullptr},
        BrokenCase{BROKEN(odd_output), nullptr, nullptr},
        // The time of day read through clock_gettime, and with 64-bit time on the
        // 32-bit target: the simulated clock reaches every entry.
        BrokenCase{BROKEN(none_clock_gettime), nullptr, nullptr},
        // Kept loaded at unload, for reasons of its own file.
        BrokenCase{BROKEN(none_nodelete), nullptr, nullptr}, BrokenCase{BROKEN(none_unique), nullptr, nullptr},
#if defined(__i386__)
        BrokenCase{BROKEN(none_time64), nullptr, nullptr},
        BrokenCase{BROKEN(none_clock_gettime_time64), nullptr, nullptr},
#endif
        // Our own plug-in with another driver name: its names collide with the
        // support layer the program carries, and its own code runs.
        BrokenCase{OURS(renamed), nullptr, nullptr},
        // A second correct plug-in, written in C from the interface alone, with its own
        // pool code on the host's record (tests/plugins/c_plugin).
        BrokenCase{"c_plugin", QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_c.so", nullptr, nullptr},
        // Its ring's state in a 16-byte block of the pool beside the ring: a design of
        // its own, which the checks find the ring in through lock.
        BrokenCase{C_PLUGIN(state_block), nullptr, nullptr},
        BrokenCase{C_PLUGIN(ring_not_zero_filled), "init.formats", "of its ring is 0xa5; the ring must be zero-filled"},
        BrokenCase{C_PLUGIN(counter_not_updated), "init.counters",
                   "the counter registered for the calling thread holds 0, a paused one 0 and another thread's 0; "
                   "they must hold 16384"},
        BrokenCase{C_PLUGIN(block_ring_from_libc), "init.block-pool",
                   "returned OK under a block-mode pool, but its 16384-byte ring lies outside the pool's block area"},
        BrokenCase{C_PLUGIN(pool_lock_not_taken), "init.pool-lock",
                   "calls of its heap callbacks came while no thread held the lock, the first in init"},
        BrokenCase{C_PLUGIN(frames_rounded_down), "init.formats",
                   "init(adpcm14, 1 ch, 1 x 1 frames, 8000 Hz) returned OK, but lock(0, 1) gave regions of 0 and 0 "
                   "bytes (null and null), not the ring's first byte; the ring must hold the 8 bytes"},
        BrokenCase{OURS(ring_fewer_channels), "init.formats",
                   "init(bits8, 6 ch, 1 x 1 frames, 8000 Hz) returned OK, but its block of the host's pool holds 2 "
                   "bytes from where lock(0, 1) puts the ring's start; the ring must hold the 6 bytes"},
        BrokenCase{OURS(ring_one_buffer), "init.formats",
                   "init(bits8, 1 ch, 256 x 2 frames, 8000 Hz) returned OK, but its block of the host's pool holds "
                   "256 bytes"},
        BrokenCase{OURS(init_refuses_format), "init.formats",
                   "36 of 396 settings refused while the pool served every request: every adpcm28 setting "
                   "(QOVA_ERR_INVALID_ARG); with --strict"},
        BrokenCase{OURS(init_refuses_rate), "init.formats",
                   "132 of 396 settings refused while the pool served every request: every setting at 192000 Hz "
                   "(QOVA_ERR_INVALID_ARG)"},
        BrokenCase{BROKEN(unresolved_symbol), "load.symbols", "cannot be loaded with every symbol bound"},
        BrokenCase{BROKEN(null_record), "load.entry-point", "QOVAGetOutputDescriptionEx returned no record"},
        BrokenCase{BROKEN(new_record), "record.same-address", "the interface requires the same record each time"},
        BrokenCase{BROKEN(unnamed), "record.name", "the name is null"},
        BrokenCase{BROKEN(small_instance), "record.sizes", "instance 100 bytes; the instance must hold the host's"},
        BrokenCase{BROKEN(missing_callback), "record.callbacks", "missing: getDriverCaps"},
        // A callback that blocks, timed: init's 30 s are not waited for.
        BrokenCase{OURS(init_stalls), "record.callbacks",
                   "init did not return within 1 s; an engine waits at most 1 s for init, close or a driver query"},
        BrokenCase{OURS(position_blocks), "record.callbacks",
                   "getPosition took more than 10 ms in each of 3 rounds ("},
        // The issue's own case: a callback bound to another copy of the library.
        BrokenCase{BROKEN(foreign_callback), "record.own-code",
                   "/libqova_output_nosound.so', not in the plug-in's file: an engine would run that object's code"},
        // The support layer's names used without linking it: only a host that put its
        // own copy in the global scope would let it load.
        BrokenCase{BROKEN(unlinked), "load.symbols", "cannot be loaded with every symbol bound: "},
        BrokenCase{BROKEN(no_drivers), "drivers.count", "0 drivers; the host needs at least one"},
        BrokenCase{BROKEN(name_past_length), "drivers.names", "length 1) wrote byte 1, outside the 1 bytes given"},
        BrokenCase{OURS(name_whatever_length), "drivers.names",
                   "getDriverName(0, length 0) wrote byte 0, outside the 0 bytes given"},
        BrokenCase{BROKEN(caps_error), "drivers.caps", "getDriverCaps(0) returned QOVA_ERR_INVALID_ARG"},
        BrokenCase{OURS(caps_overwrite_the_hosts), "drivers.caps",
                   "getDriverCaps(0) on a word holding 0xffffffff left 0x000000fc; it must set its own bits "
                   "(0x000000fc on a word of 0) and keep the host's: 0xffffffff"},
        BrokenCase{OURS(caps_past_the_guard), "ownership.out-parameters",
                   "getDriverCaps wrote beside its out parameter caps"},
        BrokenCase{BROKEN(host_part), "ownership.host-part", "after getPosition, byte "},
        BrokenCase{BROKEN(caps_as_64_bits), "ownership.out-parameters",
                   "getDriverCaps wrote beside its out parameter caps"},
        BrokenCase{BROKEN(malloc_fallback), "init.refusing-pool", "init returned OK under a pool that refuses"},
        BrokenCase{BROKEN(leaked_ring), "init.release", "stay allocated in the host's pool"},
        BrokenCase{BROKEN(second_close_fails), "init.close-twice", "a second close QOVA_ERR_INVALID_ARG"},
        BrokenCase{BROKEN(region_past_ring), "lock.regions",
                   "gave a first region of 16383 bytes at ring offset 268, past the ring's 16384 bytes"},
        BrokenCase{OURS(lock_offset_past_twice), "lock.regions",
                   "lock(offset 32768, length 0) of the 16384-byte ring (bits16, 2 ch, 1024 x 4 frames) gave a first "
                   "region at ring offset 16384; it must start at 0"},
        BrokenCase{OURS(lock_halves_what_fits), "lock.regions",
                   "split a request that fits before the ring's end into regions of 2731 and 2730 bytes"},
        BrokenCase{OURS(lock_host_part_on_wrap), "lock.regions",
                   "after lock(offset 268, length 16383) of the 16384-byte ring (bits16, 2 ch, 1024 x 4 frames), byte "
                   "0 of the host's"},
        BrokenCase{BROKEN(crash_in_lock), "lock.regions", "crashed with SIGSEGV during this check"},
        BrokenCase{BROKEN(lock_ignores_offset), "lock.regions",
                   "gave a first region at ring offset 0; it must start at 268"},
        BrokenCase{BROKEN(no_position_before_init), "position.before-init",
                   "getPosition before init returned QOVA_ERR_INVALID_ARG"},
        BrokenCase{BROKEN(other_clock), "position.rate", "does not follow the simulated time of day"},
        BrokenCase{BROKEN(fast_clock), "position.rate", "frames off, where a millisecond clock allows"},
        BrokenCase{BROKEN(wide_position), "position.rate", "past the 32-bit product's highest, 4294967"},
        // Our own plug-in with a fault of its position that short spans, or one rate,
        // do not show.
        BrokenCase{OURS(wraps_only_at_48k), "position.rate", "at 8000 Hz, 536.876 s into the simulated time, the "
                                                               "position was 4295000, past the 32-bit product's highest"},
        BrokenCase{OURS(jumps_ahead), "position.rate", "at 8000 Hz, 70.009 s into the simulated time, the position "
                                                         "was 560088 where the rate times the clock calls for "
                                                         "560071.8: +16.2 frames off"},
        BrokenCase{OURS(150_ppm_fast), "position.rate", "frames off, where a millisecond clock allows 9.0"},
        BrokenCase{BROKEN(backwards), "position.restarts", "back to"},
        BrokenCase{BROKEN(thread), "threads.none", "after init the process has "},
        BrokenCase{BROKEN(thread_at_load), "threads.none", "after loading the library the process has "},
        BrokenCase{BROKEN(descriptor_per_init), "cycles.init-close", "descriptors went from"},
        BrokenCase{BROKEN(descriptor_per_refused_init), "cycles.init-close",
                   "after 1000 cycles of init and close (a refused and a failed init in each): descriptors went from"},
        BrokenCase{OURS(heap_per_init), "cycles.init-close", "the heap's bytes in use"},
        BrokenCase{BROKEN(mapping_per_load), "cycles.reload",
                   "the loader unloaded the library, but 1 mapping of its file stays"},
        BrokenCase{BROKEN(pinned_at_load), "cycles.reload",
                   "after its last dlclose the library stays loaded, and nothing in its file marks it to"},
        BrokenCase{BROKEN(chdir_in_init), "process.state", "init changed the working directory from '"},
        BrokenCase{BROKEN(umask_in_init), "process.state", "init changed the umask from "},
        BrokenCase{BROKEN(setenv_in_init), "process.state",
                   "init changed the environment (\"QOVA_BROKEN_PLUGIN=was here\" added)"},
        BrokenCase{BROKEN(signal_at_load), "process.state",
                   "loading the library changed the disposition of SIGCHLD from the default to ignored"},
        BrokenCase{BROKEN(flush_to_zero_in_init), "process.state", "init changed the floating-point control from"},
        BrokenCase{BROKEN(gib_per_init), "process.memory",
                   "init takes 1024.0 MiB outside the host's pool (heap and mappings), more than 1 MiB"}),
    [](const testing::TestParamInfo<BrokenCase> &info) { return std::string(info.param.name); });

// What the process holds depends on where it runs (descriptors it inherits, the
// libraries mapped, what its allocator maps for itself): the numbers of the cycle
// lines and of the memory line as N.
std::string withoutProcessCounts(const std::string &report)
{
    std::istringstream lines(report);
    std::string out;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.compare(0, 13, "pass  cycles.") == 0 || line.compare(0, 20, "pass  process.memory") == 0)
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

// The page's example is this program's output, on the target's layout.
TEST(Check, ThePageShowsWhatTheProgramPrints)
{
    if (sizeof(void *) != 4)
        GTEST_SKIP() << "the page shows the 32-bit target's sizes";
    const HostExit run = runHost({"--check"});
    const std::string shown = docExampleOf(QOVA_DOC_PAGE, "build/i386/qova-host --check");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(withoutProcessCounts(replacedIn(shown, "/path/to/repo/build/i386/", QOVA_BUILD_DIR "/")),
              withoutProcessCounts(run.out));
}

// The reload check sees the library go at each unload, or says what in its file keeps
// it loaded.
TEST(Check, TheReloadCheckSaysWhyALibraryStaysLoaded)
{
    const struct
    {
        const char *plugin;
        const char *seen;
    } cases[] = {
        {QOVA_PLUGIN_PATH, "100 unload and reload cycles, the library's mappings gone at each unload: "},
        {QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_none_nodelete.so",
         "100 unload and reload cycles (it stays loaded at unload: it is marked to stay loaded (DF_1_NODELETE)): "},
        {QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_none_unique.so",
         "(it stays loaded at unload: it defines unique symbols (STB_GNU_UNIQUE), such as \"_ZZ9initCountvE5count\", "
         "which the loader never unloads): "},
    };
    for (const auto &c : cases)
    {
        const HostExit run = runHost({"--check", "--plugin", c.plugin});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(detailOf(run.out, "cycles.reload").find(c.seen), std::string::npos) << run.out;
    }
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
    EXPECT_NE(run.out.find("checks    28: 21 passed, 1 failed, 0 in error, 6 skipped"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("verdict   checks failed"), std::string::npos) << run.out;
}

// Without --strict a setting init refuses passes, and the detail names every one.
TEST(Check, WithoutStrictARefusalPassesNamed)
{
    const struct
    {
        const char *plugin;
        const char *named;
    } cases[] = {
        {QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_ours_init_refuses_format.so",
         "396 settings: 360 accepted, each with a zero-filled ring of the bytes it needs in the host's pool; 36 "
         "refused: every adpcm28 setting (QOVA_ERR_INVALID_ARG)"},
        {QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_ours_init_refuses_rate.so",
         "264 accepted, each with a zero-filled ring of the bytes it needs in the host's pool; 132 refused: every "
         "setting at 192000 Hz (QOVA_ERR_INVALID_ARG)"},
    };
    for (const auto &c : cases)
    {
        const HostExit run = runHost({"--check", "--plugin", c.plugin});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(outcomes(run.out).at("init.formats"), "pass") << run.out;
        EXPECT_NE(detailOf(run.out, "init.formats").find(c.named), std::string::npos) << run.out;
    }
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
        EXPECT_EQ(seen.at("lock.regions"), "ERR ") << run.out;
        EXPECT_NE(detailOf(run.out, "lock.regions").find("interrupted during this check"), std::string::npos)
            << run.out;
        EXPECT_EQ(seen.at("cycles.reload"), "skip") << run.out;
        EXPECT_NE(detailOf(run.out, "cycles.reload").find("not run: the check run was interrupted"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("verdict   interrupted"), std::string::npos) << run.out;
    }
}

// True once process `pid` is gone (or only its exit status is left, for whoever
// adopted it to collect); waits up to 5 s for SIGKILL to take effect.
bool processGone(pid_t pid)
{
    for (int waited = 0; waited < 5000; waited += 10)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.compare(line.rfind(')'), 3, ") Z") == 0)
            return true;
        usleep(10000);
    }
    return false;
}

// A plug-in whose lock forks a process, which holds every descriptor of the check
// process, the report channel among them, and then hangs: SIGINT and SIGTERM still
// end the run at once, and so does the time limit, with the whole report and the
// JUnit file; and the forked process is gone with its check process's group.
TEST(Check, AProcessThePlugInForkedHoldsNothingBack)
{
    const std::string junit = "/tmp/qova-host-check-fork-" + std::to_string(getpid()) + ".xml";
    for (int signal : {SIGINT, SIGTERM, 0})
    {
        HostProcess host({"--check", "--check-timeout", signal ? "60" : "1", "--junit", junit, "--plugin",
                          QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_hostile_fork_then_hang.so"});
        const std::string said = "hostile: forked process ";
        ASSERT_TRUE(host.waitForOutput(said, 20000, true)) << "lock.regions was not reached";
        if (signal)
            host.signal(signal);
        const HostExit run = host.finish();
        EXPECT_EQ(run.code, 3) << run.out << run.err;
        EXPECT_EQ(outcomes(run.out).at("lock.regions"), "ERR ") << run.out;
        const std::string detail = signal ? "interrupted during this check" : "did not finish within 1 s";
        EXPECT_NE(detailOf(run.out, "lock.regions").find(detail), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(signal ? "\nverdict   interrupted\n" : "\nverdict   checks failed\n"), std::string::npos);

        std::ifstream file(junit);
        const std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(xml.find("name=\"lock.regions\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("<error message=\"" + (signal ? detail : "this check " + detail)), std::string::npos) << xml;
        EXPECT_EQ(xml.substr(xml.size() - 14), "</testsuites>\n") << xml;

        const size_t at = run.err.find(said);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_TRUE(processGone(static_cast<pid_t>(atoi(run.err.c_str() + at + said.size()))));
    }
    unlink(junit.c_str());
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
        {QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_unlinked.so", "load.symbols", "undefined symbol: "},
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
    EXPECT_EQ(run.out.find("{\"schema\": 2, \"plugin\": "), 0u) << run.out;
    EXPECT_NE(run.out.find("\"ok\": false, \"status\": 3, \"verdict\": \"checks failed\""), std::string::npos);
    EXPECT_NE(run.out.find("\"passed\": 27, \"failed\": 0, \"errors\": 1, \"skipped\": 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"output_failure\": null"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("{\"name\": \"lock.regions\", \"group\": \"lock\", \"result\": \"error\", \"detail\": "
                           "\"the plug-in crashed with SIGSEGV during this check\""),
              std::string::npos)
        << run.out;

    std::ifstream file(junit);
    const std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(junit.c_str());
    EXPECT_NE(xml.find("<testsuites name=\"qova-host --check\" tests=\"28\" failures=\"0\" errors=\"1\" skipped=\"0\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"qova-host.check.lock\" name=\"lock.regions\""), std::string::npos);
    EXPECT_NE(xml.find("<error message=\"the plug-in crashed with SIGSEGV during this check\">"), std::string::npos)
        << xml;
    size_t cases = 0;
    for (size_t at = 0; (at = xml.find("<testcase ", at)) != std::string::npos; ++at)
        ++cases;
    EXPECT_EQ(cases, 28u);
}

// What a plug-in prints goes to standard error, and the bytes of its names outside
// printable ASCII are shown escaped, so that the report stays one valid object.
TEST(Check, APlugInsOwnOutputAndOddNamesLeaveTheReportIntact)
{
    const HostExit run =
        runHost({"--check", "--json", "--plugin", QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_odd_output.so"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("{\"schema\": 2, "), 0u) << run.out;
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
                           reason + "\", \"passed\": 28, \"failed\": 0"),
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

// A JUnit file whose name holds a byte that is not UTF-8 (a link to /dev/full, which
// opens and then refuses every write): the text report names it escaped, as it does a
// plug-in's path, and stays UTF-8.
TEST(Check, AJunitFileThatCannotBeWrittenIsNamedInUtf8)
{
    const std::string junit = "/tmp/qova-host-check-\xff-" + std::to_string(getpid()) + ".xml";
    ASSERT_EQ(symlink("/dev/full", junit.c_str()), 0);
    const HostExit run = runHost({"--check", "--only", "load.symbols", "--junit", junit});
    unlink(junit.c_str());
    EXPECT_EQ(run.code, 1) << run.err;
    const std::string shown = "/tmp/qova-host-check-\\xff-" + std::to_string(getpid()) + ".xml";
    EXPECT_NE(run.out.find("\nverdict   output failed\n  cannot write '" + shown + "': No space left on device\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find('\xff'), std::string::npos) << run.out;
}

// The names of the checks a report or the list shows, in its order.
std::vector<std::string> namesIn(const std::string &report, bool list)
{
    std::vector<std::string> names;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
    {
        if (list)
            names.push_back(line.substr(0, line.find(' ')));
        else if (outcomes(line + "\n").size() == 1)
            names.push_back(outcomes(line + "\n").begin()->first);
    }
    return names;
}

// --check --list: every check of the table in order, each with the line on what it
// requires (a row without one would show here) and the checks it needs.
TEST(Check, TheListNamesEveryCheckWithWhatItRequiresAndNeeds)
{
    const HostExit run = runHost({"--check", "--list"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(namesIn(run.out, true), std::vector<std::string>(std::begin(kAllChecks), std::end(kAllChecks)));
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t text = line.find_first_not_of(' ', line.find(' '));
        ASSERT_NE(text, std::string::npos) << line;
        EXPECT_GT(line.find("; needs ", text) == std::string::npos ? line.size() : line.find("; needs ", text),
                  text + 10)
            << "too short a requirement: " << line;
        EXPECT_EQ(line.find("(no requirement given)"), std::string::npos) << line;
    }
    EXPECT_NE(run.out.find("\ncycles.init-close         1000 init and close cycles, refused and failed inits among them, "
                           "leave the pool, the heap, threads, descriptors and mappings as they were; needs "
                           "init.release, threads.none\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("load.symbols              the file is whole by its ELF headers and loads with every symbol "
                           "bound at once\n"),
              0u)
        << run.out;
}

// The page's example of the list is this program's output.
TEST(Check, ThePageShowsTheListOfWhatOneCheckNeeds)
{
    const std::string command = "build/i386/qova-host --check --list --only lock.regions";
    const std::string shown = docExampleOf(QOVA_DOC_PAGE, command);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown, runHost({"--check", "--list", "--only", "lock.regions"}).out);
}

// --only runs the checks named (by commas, or the option repeated) and what they
// need, through their needs' needs, and nothing else, in the table's order, in the
// list as in the run; the report and the status are theirs.
TEST(Check, OnlyRunsTheChecksNamedAndWhatTheyNeed)
{
    const std::vector<std::string> needed = {"load.symbols",     "load.entry-point", "record.sizes", "record.callbacks",
                                             "drivers.count",    "drivers.caps",     "init.formats", "lock.regions"};
    for (const std::vector<std::string> &only :
         {std::vector<std::string>{"--only", "lock.regions,drivers.caps"},
          std::vector<std::string>{"--only", "drivers.caps", "--only", "lock.regions", "--only", "drivers.caps"}})
    {
        std::vector<std::string> args = {"--check", "--plugin",
                                         QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_broken_crash_in_lock.so"};
        args.insert(args.end(), only.begin(), only.end());
        const HostExit run = runHost(args);
        EXPECT_EQ(run.code, 3) << run.out << run.err;
        EXPECT_EQ(namesIn(run.out, false), needed) << run.out;
        EXPECT_EQ(outcomes(run.out).at("lock.regions"), "ERR ") << run.out;
        EXPECT_NE(run.out.find("checks    8: 7 passed, 0 failed, 1 in error, 0 skipped\n"), std::string::npos) << run.out;

        args.insert(args.begin() + 1, "--list");
        args.erase(args.begin() + 2, args.begin() + 4); // the list loads no plug-in
        EXPECT_EQ(namesIn(runHost(args).out, true), needed);
    }
    const HostExit ours = runHost({"--check", "--only", "position.before-init"});
    EXPECT_EQ(ours.code, 0) << ours.out << ours.err;
    EXPECT_NE(ours.out.find("checks    5: 5 passed, 0 failed, 0 in error, 0 skipped\nverdict   ok\n"), std::string::npos)
        << ours.out;
}

TEST(Check, OptionsThatDoNothingThereAreRefused)
{
    const struct
    {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--info", "--junit", "x.xml"}, "--junit does nothing with --info"},
        {{"--info", "--strict"}, "--strict does nothing with --info"},
        {{"--check", "--seconds", "3"}, "--seconds does nothing with --check"},
        {{"--check", "--clock", "simulated"}, "--clock does nothing with --check"},
        {{"--check", "--info"}, "--info and --check are two modes; choose one"},
        {{"--check", "--junit", "-"}, "--junit needs a file: standard output takes the report"},
        {{"--check", "--plugin", "p.so", "--junit", "./p.so"},
         "--plugin and --junit both name 'p.so'; the output would overwrite the plug-in"},
        {{"--check-timeout", "3"}, "--check-timeout acts only with --check"},
        {{"--check", "--check-timeout", "0"}, "--check-timeout must lie above 0 and at most 86400 s, not 0"},
        {{"--check", "--check-timeout", "86401"}, "--check-timeout must lie above 0 and at most 86400 s, not 86401"},
        {{"--check", "--check-timeout", "-1"}, "--check-timeout: '-1' is not a number of 0 or more"},
        {{"--list"}, "--list acts only with --check"},
        {{"--only", "lock.regions"}, "--only acts only with --check"},
        {{"--info", "--list"}, "--list does nothing with --info"},
        {{"--check", "--list", "--json"}, "--json does nothing with --check --list"},
        {{"--check", "--list", "--junit", "x.xml"}, "--junit does nothing with --check --list"},
        {{"--check", "--list", "--plugin", "p.so"}, "--plugin does nothing with --check --list"},
        {{"--check", "--list", "--check-timeout", "5"}, "--check-timeout does nothing with --check --list"},
        {{"--check", "--only", "lock.region"},
         "--only: no check is named 'lock.region' (qova-host --check --list names them)"},
        {{"--check", "--list", "--only", "lock"}, "--only: no check is named 'lock'"},
        {{"--check", "--only", ""}, "--only needs a name"},
        {{"--check", "--only", "lock.regions,"}, "--only: 'lock.regions,' holds an empty name"},
    };
    for (const auto &c : cases)
    {
        const HostExit run = runHost(c.args);
        EXPECT_EQ(run.code, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

} // namespace
