// --help, from the option table.
#include "common/option_help.h"

#include "common/help_words.h"
#include "common/option_table.h"

namespace QOVA
{

namespace
{

const size_t kHelpColumn = 22;
const size_t kHelpWidth = 79;

// `text` broken into lines of at most `width` characters at spaces.
std::vector<std::string> wrap(const std::string &text, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width)
        {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string paragraph(const std::string &text, size_t indent)
{
    std::string out;
    for (const std::string &line : wrap(text, kHelpWidth - indent))
        out += std::string(indent, ' ') + line + "\n";
    return out;
}

// An option's lines: its head, and its text in the column beside it, two spaces
// after the head at least (or under it, when the head comes closer to the column).
std::string optionLines(const HostOption &o)
{
    std::string text;
    const std::string head = "  " + optionHead(o);
    const std::vector<std::string> lines = wrap(optionText(o), kHelpWidth - kHelpColumn);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const std::string left = i == 0 ? head : std::string();
        const bool ownLine = i == 0 && left.size() + 2 > kHelpColumn;
        if (ownLine)
            text += left + "\n";
        text += (ownLine ? std::string(kHelpColumn, ' ') : left + std::string(kHelpColumn - left.size(), ' ')) +
                lines[i] + "\n";
    }
    return text;
}

} // namespace

std::string hostUsage(const char *program)
{
    const std::string name = program;
    std::string text = "Usage: " + name + " [OPTION]...\n" + "  or:  " + name + " --info [OPTION]...\n" + "  or:  " +
                       name + " --check [--plugin PATH] [--json] [--junit FILE]\n";
    for (const char *mode : kHelpModes)
        text += "\n" + paragraph(mode, 0);
    const char *group = nullptr;
    for (const HostOption &o : optionTable())
    {
        if (group != o.group)
        {
            group = o.group;
            text += std::string("\n") + group + ":\n";
        }
        text += optionLines(o);
    }
    return text + "\n" + paragraph(kHelpRingNote, 0) + "\n" +
           paragraph(std::string("Exit status: ") + kHelpExitStatus, 0);
}

} // namespace QOVA
