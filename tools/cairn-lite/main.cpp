#include "commands.h"

int main(int argc, char** argv) {
  cairn_lite::Options options;
  int exit_code = 0;
  if (!cairn_lite::ParseCommandLine(argc, argv, options, exit_code)) return exit_code;
  return cairn_lite::RunCommand(options);
}
