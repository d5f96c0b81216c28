#include "platform/identity/process_hardening.h"

#include <elf.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace velk::platform::identity {

const std::vector<std::string_view>& code_loading_environment_variables() {
  static const std::vector<std::string_view> kNames = {
      // The dynamic loader (ignored in secure mode; gone for the programs we start too).
      "LD_PRELOAD",
      "LD_LIBRARY_PATH",
      "LD_AUDIT",
      "GCONV_PATH",
      // Qt: plugin folders, QML import folders, style and configuration files naming them,
      // and the folder of compiled QML it would load instead of ours.
      "QT_PLUGIN_PATH",
      "QT_QPA_PLATFORM_PLUGIN_PATH",
      "QML_IMPORT_PATH",
      "QML2_IMPORT_PATH",
      "QT_QUICK_CONTROLS_STYLE_PATH",
      "QT_QUICK_CONTROLS_CONF",
      "QML_DISK_CACHE_PATH",
      // Graphics drivers and their loaders (Mesa, libglvnd, Vulkan).
      "LIBGL_DRIVERS_PATH",
      "LIBGL_DRIVERS_DIR",
      "GBM_BACKENDS_PATH",
      "__EGL_VENDOR_LIBRARY_DIRS",
      "__EGL_VENDOR_LIBRARY_FILENAMES",
      "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS",
      "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES",
      "VK_ICD_FILENAMES",
      "VK_DRIVER_FILES",
      "VK_ADD_DRIVER_FILES",
      "VK_LAYER_PATH",
      "VK_ADD_LAYER_PATH",
      "VK_IMPLICIT_LAYER_PATH",
      // GTK and GIO modules, which a desktop's Qt platform theme may load.
      "GTK_PATH",
      "GTK_MODULES",
      "GTK3_MODULES",
      "GTK_EXE_PREFIX",
      "GTK_IM_MODULE_FILE",
      "GDK_PIXBUF_MODULE_FILE",
      "GDK_PIXBUF_MODULEDIR",
      "GIO_EXTRA_MODULES",
      "GIO_MODULE_DIR",
      // OpenSSL's configuration, providers and engines.
      "OPENSSL_CONF",
      "OPENSSL_MODULES",
      "OPENSSL_ENGINES",
  };
  return kNames;
}

namespace {

// Empties every capability set. A user's window holds only what the installed file granted,
// so that the loader would run in secure mode; nothing of ours needs it.
bool drop_capabilities() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capset, &header, data) == 0;
}

// The loader ran in secure mode and honoured no loader variable; that is done by now. GLib
// reads the same flag later to refuse a session bus named by the environment (it takes any
// such process for a setuid one), which would leave the window without the Secret Service.
// Once the capability is dropped the window holds no more rights than its user, and the
// variables that load code are removed below, so the flag is cleared in our own copy of the
// loader vector. The kernel's copy, which the root programs read, keeps the truth. The copy
// is found on the start-up stack, after the environment's pointers, by its AT_RANDOM entry,
// whose value is an address no environment pointer has. Must run before the environment is
// changed, while `environ` still points into that stack.
bool clear_secure_flag_of_own_loader_vector() {
  const unsigned long random = getauxval(AT_RANDOM);
  if (getauxval(AT_SECURE) != 1 || random == 0 || environ == nullptr) return false;
  char** end = environ;
  while (*end != nullptr) ++end;
  auto* word = reinterpret_cast<unsigned long*>(end + 1);
  for (int i = 0; i < 4096; ++i, ++word) {
    if (word[0] != AT_RANDOM || word[1] != random) continue;
    for (int pair = -64; pair < 64; ++pair) {
      unsigned long* entry = word + 2 * pair;
      if (entry[0] == AT_SECURE && entry[1] == 1) {
        entry[1] = 0;
        return getauxval(AT_SECURE) == 0;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

HardeningOutcome harden_this_process() {
  HardeningOutcome outcome;
  outcome.non_dumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  if (getuid() != 0) clear_secure_flag_of_own_loader_vector();
  // Root keeps its rights: dropping them would change what a root window may do, and root
  // is trusted anyway.
  outcome.capabilities_dropped = getuid() == 0 || drop_capabilities();
  for (std::string_view name : code_loading_environment_variables()) {
    const std::string key(name);
    if (std::getenv(key.c_str()) == nullptr) continue;
    unsetenv(key.c_str());
    outcome.cleared.push_back(key);
  }
  // A style named by a path is code from that path; a name is looked up in Qt's own folders.
  for (const char* name : {"QT_QUICK_CONTROLS_STYLE", "QT_QUICK_CONTROLS_FALLBACK_STYLE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && std::strchr(value, '/') != nullptr) {
      unsetenv(name);
      outcome.cleared.emplace_back(name);
    }
  }
  // Compiled QML from the user's cache folder would be code from a file the user writes.
  setenv("QML_DISABLE_DISK_CACHE", "1", 1);
  return outcome;
}

}  // namespace velk::platform::identity
