// Reading one option's value, as the table's row says, into its field of
// HostSettings. Numbers are decimal only: counts are digits, --seconds digits with an
// optional fraction and exponent; a leading space or plus sign, hexadecimal, "inf"
// and "nan" are refused (a minus is read, to be refused as out of range, but where a
// number takes either sign). An event (--clock-step-at T:S, --stall-at T:MS) is T,
// seconds as --seconds takes them, a colon and its value; each one given is added
// to HostSettings::events in the order of their times.
#ifndef QOVA_HOST_OPTION_VALUES_H
#define QOVA_HOST_OPTION_VALUES_H

#include <string>

#include "common/option_table.h"

namespace QOVA
{

// Reads `value` (null for a row without one) into the field of `o`. False with one
// line in *message: a number that does not parse or lies out of range, an empty
// file name, an unknown format, pool or clock.
bool readOptionValue(const HostOption &o, const char *value, HostSettings *s, std::string *message);

} // namespace QOVA

#endif
