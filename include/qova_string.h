// Byte-string and memory helpers, exported under plain names.
//
// Characters are compared and converted as signed 8-bit values, so bytes 128-255
// order below 1-127. No helper checks its pointers unless it says so.
#ifndef QOVA_STRING_H
#define QOVA_STRING_H

extern "C" {

// Copies bytes one at a time until `count` bytes are copied or the byte just copied
// was the terminator. Never pads and adds no terminator of its own: a source of
// `count` bytes or more gives exactly `count` bytes and no terminator. A count of 0
// or less writes nothing. Returns dest.
char *QOVA_strncpy(char *dest, const char *src, int count);

}

#endif
