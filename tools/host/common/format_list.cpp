// The list of sample formats.
#include "common/format_list.h"

#include "common/sample_format.h"
#include "common/text_format.h"
#include "qova_format_table.h"

namespace QOVA
{

namespace
{

// "0", "2 x channels", "36 x channels per 64 frames", "1": from the format table the plug-in
// sizes its ring by.
std::string bytesPerFrame(const FormatLayout &row)
{
    std::string text = std::to_string(row.unitBytes);
    if (row.unitBytes != 0 && row.perChannel)
        text += " x channels";
    if (row.unitFrames != 1)
        text += " per " + std::to_string(row.unitFrames) + " frames";
    return text;
}

} // namespace

std::string formatListText()
{
    std::string text = formatText("%-8s %-9s %-28s %s\n", "format", "ALSA", "bytes per frame", "samples");
    for (int f = 0; f <= QOVA_SOUND_FORMAT_MAX; ++f)
    {
        const QOVA_SOUND_FORMAT format = static_cast<QOVA_SOUND_FORMAT>(f);
        const char *alsa = alsaFormatName(format);
        text += formatText("%-8s %-9s %-28s %s\n", formatName(format), alsa ? alsa : "-",
                           bytesPerFrame(*formatLayout(f)).c_str(), formatSamples(format));
    }
    return text;
}

} // namespace QOVA
