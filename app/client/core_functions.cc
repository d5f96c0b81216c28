#include "app/client/core_functions.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/bundle/bundle.h"

namespace velk::app {
namespace {

// The loader's text for the last failure of this thread, or a plain one when it has none.
std::string loaderReason(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

template <class Function>
bool lookUp(void* library, const char* name, Function& slot, std::string& reason) {
  ::dlerror();
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    reason = loaderReason(name);
    return false;
  }
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

std::optional<std::filesystem::path> defaultCoreLibraryPath() {
  std::optional<std::filesystem::path> exe = platform::own_executable();
  if (!exe) return std::nullopt;
  return exe->parent_path().parent_path() / "lib" / "velk" / "libvelk_core.so";
}

std::variant<const CoreFunctions*, std::string> loadCoreFunctions(
    const std::filesystem::path& file) {
  // Tables of the libraries loaded so far, by file: never unloaded, since a client and the
  // location updater may hold a table until the process ends.
  static std::mutex mutex;
  static auto* loaded = new std::map<std::filesystem::path, std::unique_ptr<CoreFunctions>>();
  std::lock_guard lock(mutex);
  if (auto it = loaded->find(file); it != loaded->end()) return it->second.get();

  ::dlerror();
  // RTLD_NOW: a library that lacks a symbol it needs fails here, not in the middle of a call.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return loaderReason("the core library could not be loaded");
  auto table = std::make_unique<CoreFunctions>();
  std::string reason;
  const bool complete =
      lookUp(library, "velk_core_create", table->create, reason) &&
      lookUp(library, "velk_core_destroy", table->destroy, reason) &&
      lookUp(library, "velk_core_bytes_free", table->freeBuffer, reason) &&
      lookUp(library, "velk_core_string_free", table->freeError, reason) &&
      lookUp(library, "velk_core_ingest_protobuf", table->ingestObservation, reason) &&
      lookUp(library, "velk_core_snapshot_protobuf", table->snapshot, reason) &&
      lookUp(library, "velk_core_update_block_protobuf", table->updateBlockList, reason) &&
      lookUp(library, "velk_core_update_rule_protobuf", table->updateRuleSetting, reason) &&
      lookUp(library, "velk_core_update_trust_protobuf", table->updateTrustList, reason) &&
      lookUp(library, "velk_core_set_paused", table->setPaused, reason) &&
      lookUp(library, "velk_core_set_database_limit", table->setDatabaseLimit, reason) &&
      lookUp(library, "velk_core_clear", table->clearLocalData, reason) &&
      lookUp(library, "velk_core_ai_command", table->ai[0], reason) &&
      lookUp(library, "velk_core_ai_prepare_request", table->ai[1], reason) &&
      lookUp(library, "velk_core_ai_ingest_response", table->ai[2], reason) &&
      lookUp(library, "velk_core_open_geoip", table->openLocationDatabases, reason) &&
      lookUp(library, "velk_core_locate_protobuf", table->locateAddress, reason) &&
      lookUp(library, "velk_core_geoip_build_epoch", table->readLocationDatabase, reason) &&
      lookUp(library, "velk_core_geoip_install_gzip", table->installLocationDatabase, reason);
  if (!complete) {
    ::dlclose(library);
    return reason;
  }
  const CoreFunctions* functions = table.get();
  loaded->emplace(file, std::move(table));
  return functions;
}

}  // namespace velk::app
