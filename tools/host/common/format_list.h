// --list-formats: every sample format the host drives, by its name here and in ALSA,
// with the bytes a frame takes and what its samples are.
#ifndef QOVA_HOST_FORMAT_LIST_H
#define QOVA_HOST_FORMAT_LIST_H

#include <string>

namespace QOVA
{

// The list as text: a heading line, then one line per format in the engine's order
// (its number), ALSA's name "-" where it has none.
std::string formatListText();

} // namespace QOVA

#endif
