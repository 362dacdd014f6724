// qova-host runs the plug-in it is given, not its own copy of the library: a plug-in
// built from our own sources with one change, whose names all collide with the
// support layer the program carries, shows its change in every mode. The program's
// dynamic symbol table holds the time of day and nothing of the support layer, so
// nothing of a plug-in can bind to the program's copy.
#include <stdio.h>

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host_process.h"

namespace
{

const char kRenamed[] = QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_ours_renamed.so";

TEST(ForeignPlugin, ItsOwnDriverNameShowsInInfoInARunAndInTheChecks)
{
    const HostExit info = runHost({"--info", "--plugin", kRenamed});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("driver 0: Renamed Driver, caps"), std::string::npos) << info.out;

    const HostExit run = runHost({"--plugin", kRenamed, "--seconds", "0.05", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"driver_name\": \"Renamed Driver\""), std::string::npos) << run.out;

    const HostExit check = runHost({"--check", "--plugin", kRenamed});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("pass  drivers.names             \"Renamed Driver\""), std::string::npos) << check.out;
}

// A plug-in's names are its own to choose, bytes that clear a terminal and no UTF-8
// among them: once --info and a run printed them as they came (this one's driver
// name cleared the screen it was shown on). Each control character and each byte
// that is not UTF-8 shows as \xNN.
TEST(ForeignPlugin, ItsNamesCannotDriveTheTerminalTheyArePrintedOn)
{
    const char oddNames[] = QOVA_BROKEN_PLUGIN_DIR "/libtest_plugin_hostile_odd_names.so";
    const HostExit info = runHost({"--info", "--plugin", oddNames});
    const HostExit run = runHost({"--plugin", oddNames, "--seconds", "0.05"});
    for (const HostExit *shown : {&info, &run})
    {
        EXPECT_EQ(shown->code, 0) << shown->err;
        EXPECT_NE(shown->out.find("\noutput    Hostile \\xff\\x01<&\"> Output, version "), std::string::npos)
            << shown->out;
        EXPECT_NE(shown->out.find("\ndrivers   1; driver 0: Driver \\xc0\\xaf\\x1b[2J<&\"\\xff, caps "),
                  std::string::npos)
            << shown->out;
        for (const unsigned char c : shown->out)
            ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c) << " in " << shown->out;
    }
}

// The defined symbols of the program's dynamic symbol table, as readelf lists them.
std::set<std::string> exportedSymbols()
{
    std::set<std::string> names;
    FILE *listing = popen(QOVA_READELF " --dyn-syms -W " QOVA_HOST_PATH, "r");
    EXPECT_NE(listing, nullptr);
    if (!listing)
        return names;
    char line[4096];
    while (fgets(line, sizeof(line), listing))
    {
        std::istringstream fields(line);
        std::string number, value, size, type, bind, visibility, section, name;
        if (fields >> number >> value >> size >> type >> bind >> visibility >> section >> name &&
            section != "UND" && section != "Ndx" && (type == "FUNC" || type == "OBJECT"))
            names.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(pclose(listing), 0);
    return names;
}

TEST(ForeignPlugin, TheProgramExportsTheTimeOfDayAndNothingOfTheLibrary)
{
    const std::set<std::string> names = exportedSymbols();
    EXPECT_EQ(names.count("gettimeofday"), 1u);
    for (const std::string &name : names)
    {
        EXPECT_EQ(name.find("QOVA"), std::string::npos) << name;
        EXPECT_NE(name, "gGlobal");
        EXPECT_NE(name, "gMemoryCrit");
    }
}

} // namespace
