# Batched compilation for VELK_UNITY. A source that defines a file-local name (a helper in an
# anonymous namespace, an alias, a using declaration) which another source of its target
# defines too cannot share a batch with it; those sources are listed here, by their path in
# the repository, and compile alone. The build stops on a clash, naming both files: add the
# later one here (or give the names apart).
set(VELK_UNITY_ALONE
  app/ai/ai_device_key.cc
  app/ai/ai_request_signing.cc
  app/ai/ai_transport_test.cc
  app/client/velk_core_client_test.cc
  app/collection/real_network_flow_provider.cc
  app/screens/ai/ai_views_presenters.cc
  app/screens/ai/ai_views_settings_presenter.cc
  app/screens/applications/destination_list_model.cc
  app/screens/settings/settings.cc
  app/ui/svg_path_test.cc
  app/viewmodel/dashboard_location_test.cc
  app/viewmodel/dashboard_view_model_state_test.cc
  app/viewmodel/dashboard_view_model_test.cc
  core/ai/case_document.cc
  core/ai/endpoint_test.cc
  core/ai/lead_batch_test.cc
  core/ai/novelty_digest_test.cc
  core/ai/profile_cache_test.cc
  core/ai/public_profile_catalog_test.cc
  core/ai/remote_job_test.cc
  core/ai/session_state_test.cc
  core/ai/stored_records_test.cc
  core/api/ai_exchange_test.cc
  core/api/ai_host_candidates_test.cc
  core/api/findings_evaluation_test.cc
  core/api/host_inventory_test.cc
  core/api/ingest_test.cc
  core/api/location_test.cc
  core/api/platform_test.cc
  core/api/restore_test.cc
  core/api/snapshot_test.cc
  core/catalog/domain_name.cc
  core/records/json_writer_test.cc
  core/records/uuid_test.cc
  core/risk/geoip_test.cc
  core/risk/host_assessment_test.cc
  core/risk/host_rule_engine_test.cc
  core/risk/host_rules_apps.cc
  core/risk/host_rules_process_test.cc
  core/risk/host_rules_system_test.cc
  core/risk/normalize_test.cc
  core/risk/risk_engine_test.cc
  core/risk/windows_app_id_test.cc
  core/store/record_texts_test.cc
  network-filter/flow_ipc_listener_test.cc
  network-filter/flow_ipc_server_test.cc
  platform/inventory/system_extension_listing_test.cc
)

# Source properties belong to the folder that defines the target, so each listed source is
# marked in every folder.
function(velk_unity_apply)
  velk_collect_directories(${PROJECT_SOURCE_DIR} dirs)
  list(TRANSFORM VELK_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  if(files)
    set_source_files_properties(${files} DIRECTORY ${dirs}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
