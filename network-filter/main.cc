// velk-network-filter: reports every connection on this machine to the application and
// refuses the connections of blocked programs. Runs as root (see velk-network-filter.service).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "network-filter/block_list.h"
#include "network-filter/code_facts.h"
#include "network-filter/descriptor_limit.h"
#include "network-filter/enforcement_policy_store.h"
#include "network-filter/filter_data_provider.h"
#include "network-filter/flow_ipc_listener.h"
#include "network-filter/flow_ipc_server.h"
#include "network-filter/options.h"
#include "network-filter/proc_fs.h"
#include "network-filter/service_socket.h"
#include "network-filter/source_process_resolver.h"
#include "network-filter/task_runner.h"
#include "platform/bundle/bundle.h"
#include "platform/identity/code_identity.h"
#include "platform/process/exe_key.h"

namespace nf = velk::network_filter;

namespace {

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  nf::ParsedOptions parsed = nf::ParseFilterOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.message.starts_with("usage") ? stdout : stderr);
    return parsed.message.starts_with("usage") ? 0 : 2;
  }
  const nf::FilterOptions& options = *parsed.options;

  // SIGINT and SIGTERM end the poll loop; they are taken by a thread of their own.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Each blocked program's file is held open; a shell's soft limit of 1,024 would not do.
  nf::RaiseDescriptorLimit();

  nf::ProcFs proc;
  // The application's own file is held open for the filter's life: while it is held its inode
  // number cannot pass to a new file, which would then be taken for the application (never
  // refused, never reported).
  std::optional<nf::ExeKey> own_app = velk::platform::exe_key_of(options.app_executable);
  std::optional<nf::HeldFile> own_app_file;
  if (own_app) own_app_file = nf::HeldFile::Open(options.app_executable, *own_app);
  if (!own_app_file) own_app.reset();
  auto identities = velk::platform::identity::CodeIdentityResolver::shared();
  nf::PlatformCodeFactsSource code_facts(identities);
  nf::SourceProcessResolver resolver(proc, own_app, &code_facts);
  auto runner = std::make_unique<nf::ThreadTaskRunner>();
  nf::EnforcementPolicyStore store(nf::PolicyFile(options.state_folder), *runner, UnixMs);
  nf::FlowIpcServer server(store);
  store.SetReportPublisher(
      [&server](const std::string& report) { server.PublishEnforcementReport(report); });

  nf::FilterConfig config;
  config.bpf_enabled = options.bpf;
  config.cgroup_root = options.cgroup_root;
  config.pin_dir = options.pin_dir;
  config.poll_interval_ms = options.poll_interval_ms;
  nf::FilterDataProvider provider(
      config, store, resolver, proc,
      [&server](const velk::macos::v1::CapturedFlowEvent& event) {
        server.PublishFlowEvent(event);
      },
      UnixMs, own_app, &code_facts);
  if (!provider.Start()) return 1;
  server.SetRegistrationObserver([&provider] { provider.ReportLiveFlowsAtNextPoll(); });
  // Without the application the filter still filters; it only has nobody to tell.
  const std::optional<velk::platform::Bundle> bundle = nf::OwnFilterBundle();
  nf::FlowIpcListener listener(
      server, nf::ServiceSocketPath(options.socket_path, bundle ? &*bundle : nullptr), identities,
      nf::TrustedApplicationPaths(
          options.app_executable,
          velk::platform::own_executable().value_or(std::filesystem::path()).string()));
  listener.Start();

  std::thread signals([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    provider.Stop(signal_number);
  });
  provider.Run();
  // Stopped on purpose: the hooks go with us. A crash leaves them pinned, still refusing.
  provider.ReleasePins();
  // The socket file goes too, so nobody finds a socket that no one answers.
  listener.Stop();
  // Unblock the signal thread when the loop ended for another reason.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  // Connection and timer threads may still hold the server and the store; ending the process
  // here, rather than unwinding objects under them, closes every socket and BPF link at once.
  std::fflush(nullptr);
  _exit(0);
}
