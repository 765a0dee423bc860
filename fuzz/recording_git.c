/* Stand-in for git in the command-table fuzz target: appends one record per
 * run to $VANTROPE_FUZZ_GIT_LOG (argument count, then each argument as a
 * length and its bytes) and succeeds at once; for "rev-parse" it prints its
 * working folder, as git prints the top-level folder. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* log = getenv("VANTROPE_FUZZ_GIT_LOG");
  size_t size = 4;
  for (int i = 1; i < argc; ++i)
    size += 4 + strlen(argv[i]);
  char* record = malloc(size);
  if (log == NULL || record == NULL)
    return 2;
  uint32_t count = (uint32_t)(argc - 1);
  memcpy(record, &count, 4);
  size_t at = 4;
  for (int i = 1; i < argc; ++i) {
    uint32_t length = (uint32_t)strlen(argv[i]);
    memcpy(record + at, &length, 4);
    memcpy(record + at + 4, argv[i], length);
    at += 4 + length;
  }
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0 || write(fd, record, size) != (ssize_t)size)
    return 2;
  close(fd);
  if (argc > 1 && strcmp(argv[1], "rev-parse") == 0) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL)
      return 2;
    printf("%s\n", cwd);
  }
  return 0;
}
