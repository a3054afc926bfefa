#include <malloc.h>

#include "commands/commands.h"

int main(int argc, char** argv) {
  // Every worker thread would otherwise get a malloc arena of its own and
  // keep what it freed: two arenas hold the peak of a large apply at about
  // four fifths, at no measurable cost in time.
  mallopt(M_ARENA_MAX, 2);
  cairn_lite::Options options;
  int exit_code = 0;
  if (!cairn_lite::ParseCommandLine(argc, argv, options, exit_code)) return exit_code;
  return cairn_lite::RunCommand(options);
}
