// A documentation page's example of a command's output, for tests that compare it with
// what the program prints: the lines after "$ COMMAND" up to the end of its fenced block.
#ifndef QOVA_TESTS_DOC_EXAMPLE_H
#define QOVA_TESTS_DOC_EXAMPLE_H

#include <fstream>
#include <iterator>
#include <string>

// Empty when the page has no such example.
inline std::string docExampleOf(const std::string &page, const std::string &command)
{
    std::ifstream file(page);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string head = "\n$ " + command + "\n";
    const size_t start = text.find(head);
    if (start == std::string::npos)
        return "";
    const size_t from = start + head.size();
    const size_t end = text.find("```", from);
    return end == std::string::npos ? "" : text.substr(from, end - from);
}

// `text` with every `from` replaced by `to`.
inline std::string replacedIn(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

#endif
