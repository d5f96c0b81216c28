#pragma once

// The core's C functions as one table, so the client can run on the real library or, in
// tests and benchmarks, on a fake with the same contract. The program does not link the
// library: it loads it when the client is made, so a missing or broken libvelk_core.so gives
// the core-unavailable state with the loader's reason instead of an exit before the window.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/api/velk_core.h"

namespace velk::app {

struct CoreFunctions {
  CoreHandle (*create)(const char* database_path, char** err_out);
  void (*destroy)(CoreHandle handle);
  void (*freeBuffer)(uint8_t* ptr, size_t len);
  void (*freeError)(char* error);
  int32_t (*ingestObservation)(CoreHandle handle, const uint8_t* bytes, size_t len, char** err_out);
  bool (*snapshot)(CoreHandle handle, int64_t since_unix_ms, size_t flow_limit,
                   size_t finding_limit, uint8_t** output, size_t* output_len, char** err_out);
  bool (*updateBlockList)(CoreHandle handle, const uint8_t* bytes, size_t len, char** err_out);
  bool (*updateRuleSetting)(CoreHandle handle, const uint8_t* bytes, size_t len, char** err_out);
  bool (*updateTrustList)(CoreHandle handle, const uint8_t* bytes, size_t len, char** err_out);
  bool (*setPaused)(CoreHandle handle, bool paused, char** err_out);
  bool (*setDatabaseLimit)(CoreHandle handle, uint64_t limit_bytes, char** err_out);
  bool (*clearLocalData)(CoreHandle handle, char** err_out);
  // Indexed by AiCoreOperation: command, prepare request, ingest response.
  bool (*ai[3])(CoreHandle handle, const uint8_t* input, size_t input_len, uint8_t** output,
                size_t* output_len, char** err_out);
  bool (*openLocationDatabases)(CoreHandle handle, const char* city_path, const char* asn_path,
                                char** err_out);
  bool (*locateAddress)(CoreHandle handle, const char* ip_address, const char* language,
                        uint8_t** output, size_t* output_len, char** err_out);
  bool (*readLocationDatabase)(const char* path, int kind, uint64_t* build_epoch_out,
                               char** err_out);
  bool (*installLocationDatabase)(const char* source_path, const char* destination_path, int kind,
                                  uint64_t* build_epoch_out, char** err_out);
};

// The core library beside the program: <prefix>/lib/velk/libvelk_core.so for a program in
// <prefix>/bin (the build's stage alike); nothing when the program's own path is unknown.
std::optional<std::filesystem::path> defaultCoreLibraryPath();

// Loads the core library at `file` and looks up every function of the table. The table, or the
// loader's reason (the dynamic loader's own text: a missing file, a file that is no library, a
// function it lacks). A loaded library stays loaded for the life of the process, and loading
// the same file again gives the same table.
std::variant<const CoreFunctions*, std::string> loadCoreFunctions(
    const std::filesystem::path& file);

}  // namespace velk::app
