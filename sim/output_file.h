#pragma once
// Writing the simulator's output files (the report, the port file) so that a
// path given on the command line can never be used to overwrite something
// else. A regular file (or a new path) is replaced as a whole: the text goes
// to a fresh temporary file beside it, made exclusively and never through a
// link, which is then renamed onto the path. Anything else that already
// exists there (a device, a FIFO, /dev/stdout) is opened for writing as it is:
// never created, truncated or replaced.

#include <string>
#include <string_view>

namespace sim {

// False with `error` set when the text could not be written.
bool WriteOutputFile(const std::string& path, std::string_view text, std::string* error);

}  // namespace sim
