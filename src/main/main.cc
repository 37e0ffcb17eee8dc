/*
 * Hands the argument vector to zintu_main::run and returns its exit status.
 */
#include "main/cli.h"

int main(int argc, char** argv) { return zintu_main::run(argc, argv); }
