// The values of qova-host's JSON objects as tests read them, by key: the summary's
// values are flat but for the plug-in object, whose keys do not repeat outside it,
// and the events at the end, whose keys do (see jsonObjects).
#ifndef QOVA_TESTS_JSON_FIELDS_H
#define QOVA_TESTS_JSON_FIELDS_H

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

// The number after the first "key": in `json`; NaN, and a failure, when there is none.
inline double jsonNumber(const std::string &json, const std::string &key)
{
    const std::string tag = "\"" + key + "\": ";
    const size_t at = json.find(tag);
    EXPECT_NE(at, std::string::npos) << key << " in " << json;
    return at == std::string::npos ? NAN : strtod(json.c_str() + at + tag.size(), nullptr);
}

// The text of the value after the first "key": in `json`, up to the next comma or
// closing brace.
inline std::string jsonText(const std::string &json, const std::string &key)
{
    const std::string tag = "\"" + key + "\": ";
    const size_t at = json.find(tag);
    EXPECT_NE(at, std::string::npos) << key << " in " << json;
    if (at == std::string::npos)
        return "";
    const size_t start = at + tag.size();
    return json.substr(start, json.find_first_of(",}", start) - start);
}

// The flat objects of the list under "key": each one's text, braces included.
inline std::vector<std::string> jsonObjects(const std::string &json, const std::string &key)
{
    std::vector<std::string> objects;
    const std::string tag = "\"" + key + "\": [";
    const size_t at = json.find(tag);
    EXPECT_NE(at, std::string::npos) << key << " in " << json;
    if (at == std::string::npos)
        return objects;
    const size_t end = json.find(']', at);
    for (size_t open = json.find('{', at); open < end; open = json.find('{', open + 1))
        objects.push_back(json.substr(open, json.find('}', open) + 1 - open));
    return objects;
}

#endif
