// The manual page, from the option table.
#include "common/help_words.h"
#include "common/option_help.h"
#include "common/option_table.h"

namespace QOVA
{

namespace
{

// What the outputs are, before their fields.
const char kOutputFiles[] =
    "--wav writes a RIFF WAVE file (a stream with the largest sizes on a pipe or FIFO), --chart an SVG file, --junit "
    "(with --check) JUnit XML, and --trace one CSV line a reading, under a header line of the column names. --json "
    "prints one object on standard output. The plug-in loaded by default is libqova_output_nosound.so beside the "
    "program, or in the library directory of its prefix.";

// man(7) text: backslashes and minus signs escaped, no line starting with a control
// character.
std::string roff(const std::string &text)
{
    std::string out;
    for (char c : text)
    {
        // Each character is escaped on its own, so the text handed in must be plain words: markup
        // in it would be printed, not obeyed. "--wav" becomes "\-\-wav".
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // The zero-width "\&" prints nothing but keeps the character off the start of the line. Only
    // the start of the whole string is guarded, so the text must hold no line ends.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

// The forms are spelled out here, not taken from the option table, so a change to what --check
// takes has to be made here and in hostUsage.
std::string synopsis(const std::string &program)
{
    const std::string name = ".B " + roff(program) + "\n";
    const std::string options = "[\\fIOPTION\\fR]...\n";
    return ".SH SYNOPSIS\n" + name + options + ".br\n" + name + "\\fB\\-\\-info\\fR " + options + ".br\n" + name +
           "\\fB\\-\\-check\\fR [\\fB\\-\\-plugin\\fR \\fIPATH\\fR] [\\fB\\-\\-json\\fR] "
           "[\\fB\\-\\-junit\\fR \\fIFILE\\fR]\n.br\n" +
           name + "\\fB\\-\\-list\\-formats\\fR | \\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
}

std::string options()
{
    std::string page = ".SH OPTIONS\n";
    const char *group = nullptr;
    for (const HostOption &o : optionTable())
    {
        // Headings are compared by address, and the null start makes the first row open one. This
        // needs the rows of a group to be adjacent and to share one array.
        if (group != o.group)
        {
            group = o.group;
            page += ".SS \"" + roff(group) + "\"\n";
        }
        // .TP takes the next input line as its tag, so the names and the value stay on one line
        // and the help text follows on its own.
        page += ".TP\n\\fB" + roff(optionNames(o)) + "\\fR";
        if (o.valueName)
            page += " \\fI" + roff(o.valueName) + "\\fR";
        page += "\n" + roff(optionText(o)) + "\n";
    }
    return page;
}

std::string files(const std::vector<ManFileFields> &lists)
{
    std::string page = ".SH FILES\n" + roff(kOutputFiles) + "\n";
    for (const ManFileFields &list : lists)
    {
        page += ".SS \"" + roff(list.heading) + "\"\n";
        for (const NamedField &field : list.fields)
            page += ".TP\n\\fB" + roff(field.name) + "\\fR\n" + roff(field.meaning) + "\n";
    }
    return page;
}

std::string examples()
{
    std::string page = ".SH EXAMPLES\n";
    for (const HelpExample &example : helpExamples())
        page += ".TP\n\\fB" + roff(example.command) + "\\fR\n" + roff(example.does) + "\n";
    return page;
}

} // namespace

std::string hostManPage(const char *program, const char *version, const std::vector<ManFileFields> &lists)
{
    std::string upper = program;
    for (char &c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The third argument, the date, is empty, so the page depends only on the arguments and the
    // tables.
    std::string page = ".TH " + roff(upper) + " 1 \"\" \"" + roff(program) + " " + version + "\" \"User Commands\"\n";
    page += ".nh\n.ad l\n"; // no hyphenation, no justification: options stay whole
    page += ".SH NAME\n" + roff(program) + " \\- " + roff(kHelpSummary) + "\n";
    page += synopsis(program);
    page += ".SH DESCRIPTION\n";
    // The first mode follows the section heading directly; each later one gets .PP to open a new
    // paragraph.
    for (const char *mode : kHelpModes)
        page += std::string(mode == kHelpModes[0] ? "" : ".PP\n") + roff(mode) + "\n";
    page += options();
    page += ".SH \"EXIT STATUS\"\n" + roff(kHelpExitStatus) + "\n";
    page += files(lists);
    page += ".SH NOTES\n" + roff(kHelpRingNote) + "\n";
    return page + examples();
}

} // namespace QOVA
