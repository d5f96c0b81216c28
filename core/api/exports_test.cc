// The shared library exactly as the application links it: the nineteen C functions are its
// only exported symbols, and every one of them resolves.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "core/api/velk_core.h"

namespace {

const std::set<std::string> kExports = {
    "velk_core_create",
    "velk_core_destroy",
    "velk_core_bytes_free",
    "velk_core_string_free",
    "velk_core_ingest_protobuf",
    "velk_core_snapshot_protobuf",
    "velk_core_update_block_protobuf",
    "velk_core_update_rule_protobuf",
    "velk_core_update_trust_protobuf",
    "velk_core_set_paused",
    "velk_core_set_database_limit",
    "velk_core_clear",
    "velk_core_ai_command",
    "velk_core_ai_prepare_request",
    "velk_core_ai_ingest_response",
    "velk_core_open_geoip",
    "velk_core_locate_protobuf",
    "velk_core_geoip_build_epoch",
    "velk_core_geoip_install_gzip",
};

TEST(SharedLibrary, ExportsExactlyTheNineteenFunctions) {
  ASSERT_EQ(kExports.size(), 19u);
  // Defined dynamic symbols only; undefined ones are what the library itself imports.
  const std::string command =
      std::string("nm -D --defined-only --format=posix '") + VELK_CORE_LIBRARY + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << command;

  std::set<std::string> defined;
  std::istringstream lines(listing);
  std::string name, type;
  std::string rest;
  while (lines >> name >> type) {
    std::getline(lines, rest);
    defined.insert(name);
  }
  EXPECT_EQ(defined, kExports);
}

TEST(SharedLibrary, EveryExportResolvesAndInternalsDoNot) {
  void* library = dlopen(VELK_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const std::string& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  // Internal C++ functions are inside the library but stay hidden.
  for (const char* internal :
       {"_ZN4velk3api17clock_now_unix_msEv",
        "_ZN4velk5store11SqliteStore4openESt17basic_string_viewIcSt11char_traitsIcEE"}) {
    EXPECT_EQ(dlsym(library, internal), nullptr) << internal;
  }

  // One whole lifecycle through the resolved pointers.
  // The pointers take the header's own types: calling through any other function type is
  // undefined, and UBSan's function check refuses it.
  using Create = decltype(&velk_core_create);
  using Destroy = decltype(&velk_core_destroy);
  using StringFree = decltype(&velk_core_string_free);
  auto create = reinterpret_cast<Create>(dlsym(library, "velk_core_create"));
  auto destroy = reinterpret_cast<Destroy>(dlsym(library, "velk_core_destroy"));
  auto string_free = reinterpret_cast<StringFree>(dlsym(library, "velk_core_string_free"));
  char* error = nullptr;
  EXPECT_EQ(create(nullptr, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "ffi.null_pointer: database_path is null");
  string_free(error);
  destroy(nullptr);
  dlclose(library);
}

}  // namespace
