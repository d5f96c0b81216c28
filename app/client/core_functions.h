#pragma once

// The core's C functions as one table, so the client can run on the real library or, in
// tests and benchmarks, on a fake with the same contract.

#include <cstddef>
#include <cstdint>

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

// The functions of the linked core library.
const CoreFunctions& realCoreFunctions();

}  // namespace velk::app
