/*
 * Writes a blank line and three fixed lines through console_out, and releases no resources.
 */
#include "driver/banner.h"

#include "base/console.h"

void clean_up() {
  console_out("\npelmora - centre-weighted smoothing of JPEG, GIF, BMP and Targa pictures\n");
  console_out("Copyright (c) the pelmora developers; free to use, copy and change.\n");
  console_out("JPEG coding by libjpeg-turbo.\n");
}
