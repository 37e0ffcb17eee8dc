#pragma once

namespace zintu_main {

/// The program: reads the argument vector once and returns the exit status (0, 1 or 2).
int run(int argc, char** argv);

}  // namespace zintu_main
