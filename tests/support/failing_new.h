// A test's way to make one allocation fail: the global operator new of the test
// program counts the allocations of every thread and throws std::bad_alloc (or
// returns null, for the nothrow forms) at the chosen one.
#pragma once

// Arms the failure: the allocation `count` allocations from now fails (0: the
// next one). Only one allocation fails.
void fail_allocation_after(long count);
// Disarms it. True when the failure happened since it was armed.
bool stop_failing_allocations();
