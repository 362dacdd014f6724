// What qova-host prints of the plug-in it loaded: the lines that open a run and
// --info, and the plug-in's JSON member; --info whole, as text or one JSON object.
#ifndef QOVA_HOST_PLUGIN_REPORT_H
#define QOVA_HOST_PLUGIN_REPORT_H

#include <string>
#include <vector>

#include "common/format_rings.h"
#include "common/host_settings.h"
#include "common/plugin_loader.h"

namespace QOVA
{

// "plug-in   PATH", "output    NAME, version ...", "drivers   N; driver 0: ...",
// each with its line end; the names the plug-in gives as terminalText makes them, so
// that they cannot drive the terminal they are printed on.
std::string pluginLines(const PluginInfo &plugin);

// The plug-in as a JSON object: path, name, version, output type, instance size, the
// drivers and the one opened.
std::string pluginJson(const PluginInfo &plugin);

// --info: the plug-in, its drivers, the settings and each format's ring, as text
// lines or as one JSON object and a line end.
std::string infoText(const PluginInfo &plugin, const HostSettings &settings, const std::vector<FormatRing> &rings);
std::string infoJson(const PluginInfo &plugin, const HostSettings &settings, const std::vector<FormatRing> &rings);

} // namespace QOVA

#endif
