/* Times commands run in turn, one run of each per round, so that a change in
 * the machine's load during the measurement falls on all of them alike: for
 * runs of a few milliseconds, timing one command's runs after the other's
 * measures the machine as much as the commands. Standard output and error go
 * to /dev/null; a command that fails stops the measurement.
 *
 *   alternate WARMUP RUNS OUT.json NAME -- CMD ARG... [-- NAME -- CMD ARG...]...
 *
 * OUT.json has hyperfine's shape for what bench/run.sh reads:
 * {"results": [{"command": NAME, "mean": s, "stddev": s, "median": s}, ...]}
 */
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCommands = 8 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Less(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Seconds one run of argv took, or a negative number when it failed. */
static double RunOnce(char **argv, int devnull) {
  double start = Now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  double took = Now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

/* The JSON string of s (names are plain text). */
static void PutString(FILE *out, const char *s) {
  fputc('"', out);
  for (; *s; ++s) {
    if (*s == '"' || *s == '\\') fputc('\\', out);
    if ((unsigned char)*s < 0x20) continue;
    fputc(*s, out);
  }
  fputc('"', out);
}

int main(int argc, char **argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: alternate WARMUP RUNS OUT.json NAME -- CMD ARG... [-- NAME -- CMD ARG...]...\n");
    return 2;
  }
  int warmup = atoi(argv[1]), runs = atoi(argv[2]);
  const char *outPath = argv[3];
  if (warmup < 0 || runs < 2) {
    fprintf(stderr, "alternate: WARMUP must be 0 or more and RUNS 2 or more\n");
    return 2;
  }
  const char *names[kMaxCommands];
  char **commands[kMaxCommands];
  int n = 0;
  for (int i = 4; i < argc;) {
    if (n == kMaxCommands || i + 2 >= argc || strcmp(argv[i + 1], "--") != 0) {
      fprintf(stderr, "alternate: expected NAME -- CMD ARG... at argument %d\n", i);
      return 2;
    }
    names[n] = argv[i];
    commands[n] = &argv[i + 2];
    int end = i + 2;
    while (end < argc && strcmp(argv[end], "--") != 0) ++end;
    argv[end < argc ? end : argc] = NULL; /* argv[argc] is NULL already */
    ++n;
    i = end + 1;
  }
  int devnull = open("/dev/null", O_WRONLY);
  double *times = calloc((size_t)n * (size_t)runs, sizeof *times);
  if (devnull < 0 || !times) {
    perror("alternate");
    return 1;
  }
  for (int round = -warmup; round < runs; ++round) {
    for (int c = 0; c < n; ++c) {
      double took = RunOnce(commands[c], devnull);
      if (took < 0) {
        fprintf(stderr, "alternate: %s failed\n", names[c]);
        return 1;
      }
      if (round >= 0) times[c * runs + round] = took;
    }
  }
  FILE *out = fopen(outPath, "w");
  if (!out) {
    perror(outPath);
    return 1;
  }
  fprintf(out, "{\"results\": [");
  for (int c = 0; c < n; ++c) {
    double *t = &times[c * runs], sum = 0, squares = 0;
    for (int r = 0; r < runs; ++r) sum += t[r];
    double mean = sum / runs;
    for (int r = 0; r < runs; ++r) squares += (t[r] - mean) * (t[r] - mean);
    qsort(t, (size_t)runs, sizeof *t, Less);
    double median = runs % 2 ? t[runs / 2] : (t[runs / 2 - 1] + t[runs / 2]) / 2;
    fprintf(out, "%s{\"command\": ", c ? ", " : "");
    PutString(out, names[c]);
    fprintf(out, ", \"mean\": %.6f, \"stddev\": %.6f, \"median\": %.6f}", mean,
            sqrt(squares / (runs - 1)), median);
    printf("%-45s %7.2f ms ± %.2f (median %.2f ms)\n", names[c], mean * 1e3,
           sqrt(squares / (runs - 1)) * 1e3, median * 1e3);
  }
  fprintf(out, "]}\n");
  return fclose(out) == 0 ? 0 : 1;
}
