/* A library that hides its own loading: once the loader has run it, its constructor renames
   LD_PRELOAD in the process's environment block, so that /proc/<pid>/environ no longer shows
   it. The peer tests preload it to show that the environment alone proves nothing. */

#include <string.h>

extern char** environ;

__attribute__((constructor)) static void hide_preload(void) {
  for (char** entry = environ; *entry != 0; ++entry) {
    if (strncmp(*entry, "LD_PRELOAD=", 11) == 0) memcpy(*entry, "XX", 2);
  }
}

/* Something to look up, so that a test may tell the library was loaded. */
int velk_test_hidden_library_marker(void) { return 7; }
