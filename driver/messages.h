// The debug level, the gated message printer and the closing banner.
#pragma once

extern int debugging;  // raised by one for every `debug` word

// Prints message and a newline when debugging >= msg_level.
void prt_message(int msg_level, const char* message);
// The closing banner of a completed run.
void clean_up();
