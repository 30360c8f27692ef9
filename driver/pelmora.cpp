// pelmora: smooths every picture named on the command line with the options before it.
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/settings.h"

int main(int argc, char** argv) {
  if (argc <= 1) help_msg();
  init_conditions();
  for (int n = 1; n < argc; ++n) check_arg(argv, &n, argc);
  clean_up();
  return 1;  // a completed run ends with status 1
}
