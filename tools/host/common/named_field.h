// A named field of an output and what it holds: a column of the trace, a member of
// the JSON summary. The outputs list theirs, and the manual page prints those lists.
#ifndef QOVA_HOST_NAMED_FIELD_H
#define QOVA_HOST_NAMED_FIELD_H

namespace QOVA
{

struct NamedField
{
    const char *name;    // as the output writes it
    const char *meaning; // one phrase, no line end
};

} // namespace QOVA

#endif
