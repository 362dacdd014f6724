// qova-host's command line: getopt_long over the option table.
#include "common/host_options.h"

#include <getopt.h>
#include <string.h>

#include "common/option_table.h"
#include "common/option_values.h"
#include "common/options_together.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// getopt_long's value of the table's row i, above every short option's character.
const int kFirstLongId = 256;

const HostOption *optionById(int id)
{
    if (id >= kFirstLongId && static_cast<size_t>(id - kFirstLongId) < optionTable().size())
        return &optionTable()[static_cast<size_t>(id - kFirstLongId)];
    for (const HostOption &o : optionTable())
        if (o.shortName && o.shortName == id)
            return &o;
    return nullptr;
}

// getopt_long's view of the table, built once: a row's alias has the row's value.
const std::vector<struct option> &getoptTable()
{
    static const std::vector<struct option> table = [] {
        std::vector<struct option> t;
        for (size_t i = 0; i < optionTable().size(); ++i)
        {
            const HostOption &o = optionTable()[i];
            const int hasArgument = o.valueName ? required_argument : no_argument;
            t.push_back({o.name, hasArgument, nullptr, kFirstLongId + static_cast<int>(i)});
            if (o.alias)
                t.push_back({o.alias, hasArgument, nullptr, kFirstLongId + static_cast<int>(i)});
        }
        t.push_back({nullptr, 0, nullptr, 0});
        return t;
    }();
    return table;
}

std::string shortOptions()
{
    std::string text = ":"; // a missing value is reported as ':'
    for (const HostOption &o : optionTable())
        if (o.shortName)
            text += std::string(1, o.shortName) + (o.valueName ? ":" : "");
    return text;
}

// What getopt_long stopped at, as the user wrote it.
std::string offendingOption(char **argv)
{
    const HostOption *option = optionById(optopt);
    if (option && optopt < kFirstLongId)
        return std::string("-") + option->shortName;
    if (option)
        return dashed(*option);
    if (optopt)
        return std::string("-") + static_cast<char>(optopt);
    return argv[optind - 1];
}

HostCommand parseAll(int argc, char **argv, HostSettings *settings, std::string *message)
{
    *settings = HostSettings();
    message->clear();
    optind = 0; // a full re-initialisation of getopt's state
    opterr = 0; // the messages are ours

    const std::string shortText = shortOptions();
    std::vector<const HostOption *> given;
    int id;
    while ((id = getopt_long(argc, argv, shortText.c_str(), getoptTable().data(), nullptr)) != -1)
    {
        const HostOption *option = optionById(id);
        if (id == ':')
        {
            *message = "option " + quoted(offendingOption(argv)) + " needs a value";
            return HOST_USAGE_ERROR;
        }
        if (!option)
        {
            // getopt_long names a known option in optopt when it was given a value
            // it does not take.
            *message = (optionById(optopt) ? "option " : "unknown option ") + quoted(offendingOption(argv)) +
                       (optionById(optopt) ? " takes no value" : "");
            return HOST_USAGE_ERROR;
        }
        if (option->kind == VALUE_COMMAND)
            return option->command;
        if (!readOptionValue(*option, optarg, settings, message))
            return HOST_USAGE_ERROR;
        given.push_back(option);
    }
    if (optind < argc)
    {
        *message = "unexpected argument " + quoted(argv[optind]);
        return HOST_USAGE_ERROR;
    }
    return checkTogether(*settings, given, message) ? HOST_RUN : HOST_USAGE_ERROR;
}

} // namespace

HostCommand parseHostOptions(int argc, char **argv, HostSettings *settings, std::string *message)
{
    const HostCommand command = parseAll(argc, argv, settings, message);
    // --json anywhere asks for the error as JSON too, also after the option that failed.
    if (command == HOST_USAGE_ERROR)
        for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
            settings->json = settings->json || strcmp(argv[i], "--json") == 0;
    return command;
}

} // namespace QOVA
