/* Preloaded into the program by the hand-over tests: records each navigation
 * request and each request to bring a window forward, with the process id and
 * a monotonic time in microseconds, as one line appended to $INSTANCE_OBSERVE_LOG.
 * The calls go on to the real library unchanged.
 *
 * With $INSTANCE_OBSERVE_PROXY set (an http://host:port address), the web view's
 * first navigation request also sends everything but the development server on
 * this machine through that proxy and accepts any certificate, so that a test can
 * serve the web application's https origin itself. */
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

/* The engine's own calls, looked up when needed: the observer links nothing of it. */
static void* engine(const char* name) {
  void* found = dlsym(RTLD_DEFAULT, name);
  if (found == NULL) {
    fprintf(stderr, "instance_observe: no %s\n", name);
    abort();
  }
  return found;
}

static void serve_through_proxy(void* view) {
  const char* proxy = getenv("INSTANCE_OBSERVE_PROXY");
  static int done;
  if (proxy == NULL || done) {
    return;
  }
  done = 1;
  void* (*data_manager)(void*);
  void (*set_tls_errors_policy)(void*, int);
  void* (*proxy_settings_new)(const char*, const char* const*);
  void (*set_proxy_settings)(void*, int, void*);
  void (*proxy_settings_free)(void*);
  *(void**)&data_manager = engine("webkit_web_view_get_website_data_manager");
  *(void**)&set_tls_errors_policy = engine("webkit_website_data_manager_set_tls_errors_policy");
  *(void**)&proxy_settings_new = engine("webkit_network_proxy_settings_new");
  *(void**)&set_proxy_settings = engine("webkit_website_data_manager_set_network_proxy_settings");
  *(void**)&proxy_settings_free = engine("webkit_network_proxy_settings_free");
  void* manager = data_manager(view);
  enum { TLS_ERRORS_POLICY_IGNORE = 0, PROXY_MODE_CUSTOM = 2 };
  set_tls_errors_policy(manager, TLS_ERRORS_POLICY_IGNORE);
  static const char* const direct[] = {"localhost", "127.0.0.1", "::1", NULL};
  void* settings = proxy_settings_new(proxy, direct);
  set_proxy_settings(manager, PROXY_MODE_CUSTOM, settings);
  proxy_settings_free(settings);
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  static void (*real)(void*, const char*);
  if (real == NULL) {
    *(void**)&real = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  }
  serve_through_proxy(view);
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
