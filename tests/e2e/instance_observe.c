/* Preloaded into the program by the hand-over tests: records each navigation
 * request and each request to bring a window forward, with the process id and
 * a monotonic time in microseconds, as one line appended to $INSTANCE_OBSERVE_LOG.
 * The calls go on to the real library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void record(const char* what, const char* detail) {
  const char* path = getenv("INSTANCE_OBSERVE_LOG");
  if (path == NULL) {
    return;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[8192];
  int n = snprintf(line, sizeof line, "%ld %lld %s %s\n", (long)getpid(),
                   (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000, what,
                   detail != NULL ? detail : "-");
  if (n <= 0 || n >= (int)sizeof line) {
    return;
  }
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t written = write(fd, line, (size_t)n); /* one write: lines never interleave */
    (void)written;
    close(fd);
  }
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  static void (*real)(void*, const char*);
  if (real == NULL) {
    *(void**)&real = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  }
  record("load_uri", uri);
  real(view, uri);
}

void gtk_window_present(void* window) {
  static void (*real)(void*);
  if (real == NULL) {
    *(void**)&real = dlsym(RTLD_NEXT, "gtk_window_present");
  }
  record("present", NULL);
  real(window);
}
