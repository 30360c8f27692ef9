/*
 * Prints a message only if the debug level reaches its own; level 0 passes at the default.
 */
#include "base/messages.h"

#include "base/console.h"

int debugging = 0;

void prt_message(int msg_level, const char* message) {
  if (debugging >= msg_level) console_out("%s\n", message);
}
