// Started by cairn-lite in place of the plug-in during the apply benchmark:
// runs the real plug-in (BENCH_REAL_PLUGIN) on the same standard streams and
// writes its CPU time, peak RSS and context switches to BENCH_PLUGIN_USAGE, so host and plug-in
// are measured apart. Written in C++ so that the stand-in itself starts in
// about a millisecond and does not distort the wall time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
  const char* real = std::getenv("BENCH_REAL_PLUGIN");
  const char* usage_path = std::getenv("BENCH_PLUGIN_USAGE");
  if (real == nullptr || usage_path == nullptr) {
    std::fprintf(stderr, "plugin_usage: set BENCH_REAL_PLUGIN and BENCH_PLUGIN_USAGE\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execl(real, real, static_cast<char*>(nullptr));
    std::perror(real);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (FILE* f = std::fopen(usage_path, "w")) {
    std::fprintf(f,
                 "{\"cpu\": %.6f, \"maxrss_kb\": %ld, \"voluntary_switches\": %ld, "
                 "\"involuntary_switches\": %ld}\n",
                 cpu, usage.ru_maxrss, usage.ru_nvcsw, usage.ru_nivcsw);
    std::fclose(f);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
