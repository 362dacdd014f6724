// --help and the manual page, from the option table.
#include "common/host_options.h"

#include "common/option_table.h"

namespace QOVA
{

namespace
{

const size_t kHelpColumn = 22;
const size_t kHelpWidth = 79;

// The paragraphs around the options, shared by --help and the manual page.
const char kSummary[] = "drive the no-sound output plug-in in real time, as a sound engine would";
const char kDescription[] =
    "Loads the no-sound output plug-in and drives it in real time, as a sound engine's mixer would: every period "
    "it reads the play position, records what was played (with --wav) and writes a test tone into the ring buffer "
    "ahead of it. The summary compares the frames the position advanced with what the monotonic clock calls for, "
    "counts restarts, underruns and stale frames, and ends with the verdict.";
const char kRingNote[] = "The ring buffer (buffer frames x buffers) must hold more than one period, or the device "
                         "plays past what was written (an underrun) on every pass.";
const char kExitStatus[] =
    "0 on success (also when ended by SIGINT or SIGTERM); 1 when the plug-in cannot be loaded or refuses, or an "
    "output (the WAV file, the trace, the chart or standard output) cannot be written, is cut short or loses its "
    "reader (SIGPIPE and SIGXFSZ end that output, not the program: the summary is still printed); 2 for bad usage; "
    "3 when the run broke a limit and nothing else failed. With --check: 0 when every check passed, 3 when one "
    "failed, did not finish or was skipped, 1 when the plug-in cannot be loaded or the JUnit file cannot be written.";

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

// The help text of an option with its default.
std::string optionText(const HostOption &o)
{
    const std::string value = shownDefault(o);
    return std::string(o.help) + (value.empty() ? "" : " (default " + value + ")");
}

// "-v, --verbose", "--rate".
std::string optionNames(const HostOption &o)
{
    return (o.shortName ? std::string("-") + o.shortName + ", " : std::string()) + dashed(o);
}

std::string optionHead(const HostOption &o)
{
    return optionNames(o) + (o.valueName ? std::string(" ") + o.valueName : std::string());
}

// man(7) text: backslashes and minus signs escaped, no line starting with a control
// character.
std::string roff(const std::string &text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

} // namespace

std::string hostUsage(const char *program)
{
    std::string text = std::string("Usage: ") + program + " [OPTION]...\n" + paragraph(kDescription, 0);
    const char *group = nullptr;
    for (const HostOption &o : optionTable())
    {
        if (group != o.group)
        {
            group = o.group;
            text += std::string("\n") + group + ":\n";
        }
        const std::string head = "  " + optionHead(o);
        const std::vector<std::string> lines = wrap(optionText(o), kHelpWidth - kHelpColumn);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const std::string left = i == 0 ? head : std::string();
            const bool ownLine = i == 0 && left.size() + 1 > kHelpColumn;
            if (ownLine)
                text += left + "\n";
            text += (ownLine ? std::string(kHelpColumn, ' ') : left + std::string(kHelpColumn - left.size(), ' ')) +
                    lines[i] + "\n";
        }
    }
    return text + "\n" + paragraph(kRingNote, 0) + "\n" + paragraph(std::string("Exit status: ") + kExitStatus, 0);
}

std::string hostManPage(const char *program, const char *version)
{
    std::string upper = program;
    for (char &c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string page = ".TH " + roff(upper) + " 1 \"\" \"" + roff(program) + " " + version + "\" \"User Commands\"\n";
    page += ".nh\n.ad l\n"; // no hyphenation, no justification: options stay whole
    page += ".SH NAME\n" + roff(program) + " \\- " + roff(kSummary) + "\n";
    page += ".SH SYNOPSIS\n.B " + roff(program) + "\n[\\fIOPTION\\fR]...\n";
    page += ".SH DESCRIPTION\n" + roff(kDescription) + "\n";
    page += ".SH OPTIONS\n";
    const char *group = nullptr;
    for (const HostOption &o : optionTable())
    {
        if (group != o.group)
        {
            group = o.group;
            page += ".SS \"" + roff(group) + "\"\n";
        }
        page += ".TP\n\\fB" + roff(optionNames(o)) + "\\fR";
        if (o.valueName)
            page += " \\fI" + roff(o.valueName) + "\\fR";
        page += "\n" + roff(optionText(o)) + "\n";
    }
    page += ".SH NOTES\n" + roff(kRingNote) + "\n";
    page += ".SH \"EXIT STATUS\"\n" + roff(kExitStatus) + "\n";
    return page;
}

} // namespace QOVA
