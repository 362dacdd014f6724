// The plug-in's description as qova-host prints it.
#include "common/plugin_report.h"

#include "common/host_json.h"
#include "common/text_format.h"

namespace QOVA
{

namespace
{

// Turns an already filled PluginInfo, the host settings and the ring results into strings; it
// writes to no stream and asks nothing of the plug-in. The text forms start from pluginLines,
// which ends with the driver line. The JSON forms embed pluginJson, which returns a bare object
// without a line end so that infoJson can nest it. Numbers go through formatText, which cuts its
// result at 511 bytes, so the plug-in's path and names are concatenated around it.
std::string driverLine(const PluginInfo &plugin)
{
    // This is the count the plug-in gave, while the list stops at a bound, so the line can
    // announce more drivers than it goes on to name.
    std::string text = formatText("drivers   %d", plugin.drivers);
    // A semicolon leads in the first driver and a comma the others: two drivers with driver 1
    // opened give "drivers   2; driver 0: A, caps 0x00000001, driver 1: B, caps 0x00000002
    // (opened)". A single driver gets no mark, there being nothing to tell it from.
    for (size_t i = 0; i < plugin.driverList.size(); ++i)
        text += formatText("%s driver %zu: ", i ? "," : ";", i) + terminalText(plugin.driverList[i].name) +
                formatText(", caps 0x%08x", plugin.driverList[i].caps) +
                (static_cast<int>(i) == plugin.driver && plugin.driverList.size() > 1 ? " (opened)" : "");
    return text + "\n";
}

} // namespace

std::string pluginLines(const PluginInfo &plugin)
{
    // Texts of unknown length are joined, not formatted.
    return "plug-in   " + plugin.path + "\n" + "output    " + terminalText(plugin.name) +
           formatText(", version 0x%08x, output type %d, instance %u bytes\n", plugin.version, plugin.outputType,
                      plugin.instanceSize) +
           driverLine(plugin);
}

std::string pluginJson(const PluginInfo &plugin)
{
    std::string json = "{\"path\": " + jsonString(plugin.path);
    json += ", \"name\": " + jsonString(plugin.name);
    // The version is a JSON string because JSON numbers have no hexadecimal form; the caps below
    // are strings for the same reason.
    json += formatText(", \"version\": \"0x%08x\", \"output_type\": %d, \"instance_size\": %u, \"drivers\": %d",
                       plugin.version, plugin.outputType, plugin.instanceSize, plugin.drivers);
    json += ", \"driver\": " + std::to_string(plugin.driver);
    // With an empty list even driver 0 is past the end, so a default DriverInfo stands in and
    // gives an empty name and caps 0.
    const DriverInfo opened = plugin.driver < static_cast<int>(plugin.driverList.size())
                                  ? plugin.driverList[static_cast<size_t>(plugin.driver)]
                                  : DriverInfo();
    json += ", \"driver_name\": " + jsonString(opened.name);
    json += formatText(", \"driver_caps\": \"0x%08x\"", opened.caps);
    json += ", \"driver_list\": [";
    for (size_t i = 0; i < plugin.driverList.size(); ++i)
        json += std::string(i ? ", " : "") + "{\"index\": " + std::to_string(i) +
                ", \"name\": " + jsonString(plugin.driverList[i].name) +
                formatText(", \"caps\": \"0x%08x\"}", plugin.driverList[i].caps);
    return json + "]}";
}

std::string infoText(const PluginInfo &plugin, const HostSettings &settings, const std::vector<FormatRing> &rings)
{
    std::string text = pluginLines(plugin);
    text += formatText("ring      %d channel%s, %d x %d frames, as init of driver %d takes it from a heap pool:\n",
                       settings.channels, settings.channels == 1 ? "" : "s", settings.buffers, settings.bufferFrames,
                       plugin.driver);
    for (const FormatRing &ring : rings)
        text += formatText("  %-8s ", ring.format.c_str()) +
                (ring.accepted ? formatText("%llu bytes", ring.ringBytes) : "refused: " + ring.refusal) + "\n";
    return text;
}

std::string infoJson(const PluginInfo &plugin, const HostSettings &settings, const std::vector<FormatRing> &rings)
{
    // The text of jsonHead is continued with a comma and closed by the last line here, so it must
    // leave its object open after a member.
    std::string json = jsonHead(true) + ", \"plugin\": " + pluginJson(plugin);
    json += formatText(", \"channels\": %d, \"buffer_frames\": %d, \"buffers\": %d", settings.channels,
                       settings.bufferFrames, settings.buffers);
    json += ", \"formats\": [";
    for (size_t i = 0; i < rings.size(); ++i)
    {
        json += std::string(i ? ", " : "") + "{\"format\": " + jsonString(rings[i].format);
        // Both keys appear in every entry, null on the side that does not apply, so a reader can
        // test the value instead of the key's presence.
        json += rings[i].accepted ? formatText(", \"ring_bytes\": %llu, \"refused\": null}", rings[i].ringBytes)
                                  : ", \"ring_bytes\": null, \"refused\": " + jsonString(rings[i].refusal) + "}";
    }
    return json + "]}\n";
}

} // namespace QOVA
