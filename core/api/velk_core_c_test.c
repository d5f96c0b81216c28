/* The public header compiled as C, driving the shared library the way the application does:
 * create, a few calls with their error strings, release functions, destroy. */

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/api/velk_core.h"

static int failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* Checks the error string, then releases it the way the caller must. */
static void check_error(char* error, const char* expected) {
  if (error == NULL || strcmp(error, expected) != 0) {
    fprintf(stderr, "error: expected \"%s\", got \"%s\"\n", expected, error ? error : "(null)");
    ++failures;
  }
  velk_core_string_free(error);
}

int main(int argc, char** argv) {
  char dir[4096];
  snprintf(dir, sizeof dir, "%s/velk-c-XXXXXX", argc > 1 ? argv[1] : "/tmp");
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  char path[4200];
  snprintf(path, sizeof path, "%s/core.sqlite", dir);

  char* error = (char*)"stale";
  VelkCoreHandle handle = velk_core_create(path, &error);
  CHECK(handle != NULL);
  CHECK(error == NULL);

  CHECK(velk_core_set_paused(handle, true, &error));
  CHECK(error == NULL);

  /* An address with no databases open: success, nothing handed out. */
  uint8_t* output = (uint8_t*)&error;
  size_t output_len = 7;
  CHECK(velk_core_locate_protobuf(handle, "2001:db8::1", "zh-CN", &output, &output_len, &error));
  CHECK(output == NULL && output_len == 0 && error == NULL);
  velk_core_bytes_free(output, output_len);

  CHECK(!velk_core_locate_protobuf(handle, "2001:db8::1%lo", "en", &output, &output_len, &error));
  check_error(error, "schema.invalid_ip: 2001:db8::1%lo: invalid IP address syntax");

  CHECK(!velk_core_set_database_limit(handle, 1024, &error));
  check_error(error,
              "core.invalid_storage_limit: the database limit must be between 10485760 and "
              "2147483648 bytes");

  const uint8_t empty = 0;
  CHECK(velk_core_ingest_protobuf(handle, &empty, 0, &error) == 0);
  check_error(error, "ffi.empty_input: observation protobuf must not be empty");
  CHECK(velk_core_ingest_protobuf(NULL, &empty, 1, &error) == -1);
  check_error(error, "ffi.null_handle: Velk Core handle is null");

  uint64_t epoch = 5;
  CHECK(!velk_core_geoip_build_epoch("/nowhere.mmdb", -1, &epoch, &error));
  check_error(error, "ffi.invalid_argument: unknown database kind -1");
  CHECK(epoch == 5);
  CHECK(VELK_CORE_LOCATION_KIND_CITY == 0 && VELK_CORE_LOCATION_KIND_ASN == 1);
  CHECK(!velk_core_geoip_build_epoch("/nowhere.mmdb", VELK_CORE_LOCATION_KIND_ASN + 1, &epoch,
                                     &error));
  check_error(error, "ffi.invalid_argument: unknown database kind 2");

  /* A NULL string is refused by name, never read as an empty text. */
  CHECK(!velk_core_geoip_build_epoch(NULL, VELK_CORE_LOCATION_KIND_CITY, &epoch, &error));
  check_error(error, "ffi.null_pointer: path is null");
  CHECK(!velk_core_locate_protobuf(handle, "192.0.2.1", NULL, &output, &output_len, &error));
  check_error(error, "ffi.null_pointer: language is null");
  CHECK(velk_core_create(NULL, &error) == NULL);
  check_error(error, "ffi.null_pointer: database_path is null");

  /* The shorter spelling names the same type. */
  CoreHandle same = handle;
  CHECK(same == handle);

  /* Without an error variable the result alone reports the failure. */
  CHECK(!velk_core_set_paused(NULL, false, NULL));

  velk_core_string_free(NULL);
  velk_core_bytes_free(NULL, 0);
  velk_core_destroy(handle);
  velk_core_destroy(NULL);

  /* Clean up the database and its write-ahead files. */
  const char* suffixes[] = {"", "-wal", "-shm"};
  for (size_t i = 0; i < sizeof suffixes / sizeof suffixes[0]; ++i) {
    char file[4300];
    snprintf(file, sizeof file, "%s%s", path, suffixes[i]);
    unlink(file);
  }
  rmdir(dir);

  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  return 0;
}
