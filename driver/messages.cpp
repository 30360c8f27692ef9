/*
 * Prints to standard output through printf; a counter that options.cpp raises gates the messages,
 * but not the banner.
 */
#include "driver/messages.h"

#include <cstdio>

int debugging = 0;

void prt_message(int msg_level, const char* message) {
  // With debugging at 1, levels 0 and 1 print and level 2 does not.
  if (debugging >= msg_level) std::printf("%s\n", message);
}

void clean_up() {
  std::printf("\npelmora - centre-weighted smoothing of JPEG, GIF, BMP and Targa pictures\n");
  std::printf("Copyright (c) the pelmora developers; free to use, copy and change.\n");
  std::printf("JPEG coding by libjpeg-turbo.\n");
}
