// The versions of the format libraries pelmora was built with, for --version.
#pragma once

#include <string>

// One line a library, "name major.minor.patch", each ended by a line end; the JPEG
// library first.
std::string library_versions();
