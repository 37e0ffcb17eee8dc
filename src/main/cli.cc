#include "main/cli.h"

namespace zintu_main {

int run(int, char**) { return 2; }

}  // namespace zintu_main
