// How long a plug-in's callbacks take, against what an engine can wait for each: the
// driver queries, init and close 1 s; getPosition and lock, which run on the mixing
// path, 10 ms.
//
// The callbacks run in a child of the check process, one call of each in callEach's
// order (check_support.h), each timed as it returns; one that has not returned after
// 1 s is not waited for: the child is ended with SIGKILL and the callback named. A
// callback over its bound brings on another round of all seven, up to three in all,
// and fails only when it was over in every one, so that a loaded machine that
// deschedules the child for a moment does not fail a plug-in.
#ifndef QOVA_HOST_CALLBACK_TIMING_H
#define QOVA_HOST_CALLBACK_TIMING_H

#include <string>

#include "check/check_target.h"

namespace QOVA
{

// True when every callback returned within its bound. False with, in *detail, the
// callback and its times against its bound, or the callback that did not return
// within 1 s, or how the child ended in it (a crash). Needs the target prepared and
// every callback present.
bool callbacksReturnInTime(CheckTarget &target, std::string *detail);

} // namespace QOVA

#endif
