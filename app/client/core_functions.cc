#include "app/client/core_functions.h"

namespace velk::app {

const CoreFunctions& realCoreFunctions() {
  static const CoreFunctions functions = {
      .create = velk_core_create,
      .destroy = velk_core_destroy,
      .freeBuffer = velk_core_bytes_free,
      .freeError = velk_core_string_free,
      .ingestObservation = velk_core_ingest_protobuf,
      .snapshot = velk_core_snapshot_protobuf,
      .updateBlockList = velk_core_update_block_protobuf,
      .updateRuleSetting = velk_core_update_rule_protobuf,
      .updateTrustList = velk_core_update_trust_protobuf,
      .setPaused = velk_core_set_paused,
      .setDatabaseLimit = velk_core_set_database_limit,
      .clearLocalData = velk_core_clear,
      .ai = {velk_core_ai_command, velk_core_ai_prepare_request, velk_core_ai_ingest_response},
      .openLocationDatabases = velk_core_open_geoip,
      .locateAddress = velk_core_locate_protobuf,
      .readLocationDatabase = velk_core_geoip_build_epoch,
      .installLocationDatabase = velk_core_geoip_install_gzip,
  };
  return functions;
}

}  // namespace velk::app
