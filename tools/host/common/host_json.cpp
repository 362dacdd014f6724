// The shared parts of qova-host's JSON.
#include "common/host_json.h"

#include "common/text_format.h"

namespace QOVA
{

// Builds JSON as plain text. The head leaves its object open, so whoever calls it must add the
// closing brace, as errorJson does after its own keys.
std::string jsonHead(bool ok)
{
    return formatText("{\"schema\": %d, \"host_version\": \"%s\", \"ok\": %s", kJsonSchema, QOVA_HOST_VERSION,
                      ok ? "true" : "false");
}

std::string errorJson(const std::string &kind, const std::string &message)
{
    return jsonHead(false) + ", \"error_kind\": " + jsonString(kind) + ", \"error\": " + jsonString(message) + "}\n";
}

std::string jsonStringList(const std::vector<std::string> &items)
{
    std::string json = "[";
    // The comma precedes every item but the first, so an empty list gives "[]".
    for (size_t i = 0; i < items.size(); ++i)
        json += (i ? ", " : "") + jsonString(items[i]);
    return json + "]";
}

} // namespace QOVA
