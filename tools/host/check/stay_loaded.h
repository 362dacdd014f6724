// What in a library's file keeps it loaded after its last dlclose, for the reload
// check to say why a plug-in stays: the flag that marks it to stay (linked with
// -z nodelete), or a unique symbol it defines (STB_GNU_UNIQUE, which C++ compilers
// give the static variables of inline functions and templates), which the loader
// never unloads once bound.
#ifndef QOVA_HOST_STAY_LOADED_H
#define QOVA_HOST_STAY_LOADED_H

#include <string>

namespace QOVA
{

// The reason in words ("it is marked to stay loaded (DF_1_NODELETE)", "it defines
// unique symbols (STB_GNU_UNIQUE), such as X, which the loader never unloads"), or
// empty when its file gives none (or cannot be read as an ELF file of this program's
// class). Reads the file at `path`; every offset and size in it is checked against
// the file's length.
std::string whyItStaysLoaded(const std::string &path);

} // namespace QOVA

#endif
