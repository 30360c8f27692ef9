// Words as a person types them again at a shell prompt: advice such as "write
// ./my photo.jpg" is only good advice when it can be pasted as it is.
#pragma once

#include <string>
#include <string_view>

// The word itself when a POSIX shell takes it as one word unchanged, else the word
// in single quotes (a quote inside it written '\''). "./a.jpg" stays as it is;
// "./my photo.jpg" becomes './my photo.jpg'.
std::string shell_quoted(std::string_view word);
