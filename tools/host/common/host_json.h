// The parts every JSON object of qova-host shares: its head (schema, version, ok),
// the object of an error, and a list of strings.
#ifndef QOVA_HOST_HOST_JSON_H
#define QOVA_HOST_HOST_JSON_H

#include <string>
#include <vector>

namespace QOVA
{

// The version of the JSON objects' shape: raised when a key changes meaning or goes.
const int kJsonSchema = 4;

// The opening of every object, up to "ok" and without the closing brace:
// {"schema": 4, "host_version": "...", "ok": true
std::string jsonHead(bool ok);

// A load or usage error as one JSON object and a line end: "ok" false and the
// message under "error", `kind` ("usage", "plugin" or "output") under "error_kind".
std::string errorJson(const std::string &kind, const std::string &message);

// ["a", "b"]: each item a JSON string.
std::string jsonStringList(const std::vector<std::string> &items);

} // namespace QOVA

#endif
