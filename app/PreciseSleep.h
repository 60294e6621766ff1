#pragma once

// Blocks the calling thread for ms milliseconds on the monotonic clock (the
// viewers' frame pacing). True when the wait ended within 2 x ms; false for
// ms < 1, which waits not at all (a zero-length one-shot timer cannot be
// set). Any thread.
bool preciseSleep(int ms);
