// The engine clock as the C plug-in reads it for its position.
#ifndef C_PLUGIN_CLOCK_H
#define C_PLUGIN_CLOCK_H

// Whole milliseconds since the start of the second of the process's first reading,
// from the time of day: the 32-bit count of microseconds at millisecond resolution,
// which wraps every 2^32 us, divided by 1000, so it restarts at 0 there and never
// passes 4,294,967. The first reading records its second once, also when two threads
// make it at the same moment.
unsigned int engineMilliseconds(void);

#endif
