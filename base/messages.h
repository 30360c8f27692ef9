// The debug level and the gated message printer that every part of pelmora reads.
#pragma once

extern int debugging;  // raised by one for every `debug` word

// Prints message and a newline when debugging >= msg_level.
void prt_message(int msg_level, const char* message);
