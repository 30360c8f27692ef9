// The process's surroundings: standard streams made safe before the first word,
// and the cores it may run on.
#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// output file is ever opened on one of them (a progress line or a library
// message would then land inside a picture). False when /dev/null cannot be opened.
bool ensure_standard_streams();

// The cores this process may run on (its CPU affinity), at least 1.
int available_cores();
