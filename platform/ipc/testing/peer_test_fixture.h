#pragma once

// The fixture of the tests whose peers run in other processes: a small program of our own
// (testing/ipc_test_peer.cc), listed in the manifest as the inventory helper, and copies of it
// that must be refused. Shared by peer_test.cc and trusted_peer_test.cc.

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/protocols.h"
#include "platform/ipc/testing/ipc_test_support.h"
#include "platform/process/process_facts.h"

namespace velk::platform::ipc {

namespace fs = std::filesystem;
using testing::Child;
using testing::Events;

inline std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifest_.upsert(testing::record_for(VELK_IPC_TEST_PEER, "org.velk.inventory-helper"));
    manifest_path_ = testing::write_self_manifest(folder_.path(), &manifest_);
    resolver_ = std::make_shared<identity::CodeIdentityResolver>(
        identity::CodeIdentityOptions{manifest_path_, "/var/lib/dpkg/info"});
    socket_ = folder_.path() + "/helper.sock";
  }
  void TearDown() override {
    if (listener_) listener_->invalidate();
    std::lock_guard lock(mutex_);
    for (auto& connection : accepted_) connection->invalidate();
  }

  // A copy of the peer program with one byte of its marker text changed.
  std::string changed_copy(const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    std::ifstream in(VELK_IPC_TEST_PEER, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "VELK-PATCH-MARKER:0";
    size_t at = bytes.find(marker);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes[at + marker.size() - 1] = '1';
    std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Listens as the app does for the helper: only our inventory helper may come in.
  void listen_for_helper(ListenerOptions options = {},
                         const char* requirement = testing::kHelperRequirement) {
    options.resolver = resolver_;
    listener_ = Listener::create(socket_, options);
    ASSERT_TRUE(listener_->set_connection_code_signing_requirement(requirement));
    auto service = std::make_shared<ExportedObject>();
    service->on("collectInventory:reply:", [this](Invocation& call) {
      if (auto connection = Connection::current()) connection->mark_registered();
      served_.add();
      call.reply(Value::bytes(pattern_bytes(static_cast<size_t>(call.argument.integer))));
    });
    listener_->set_delegate([this, service](const std::shared_ptr<Connection>& connection) {
      delegated_.add();
      connection->set_exported_interface(inventory_helper_protocol());
      connection->set_exported_object(service);
      connection->resume();
      std::lock_guard lock(mutex_);
      if (keep_accepted_) accepted_.push_back(connection);
      return true;
    });
    listener_->set_refusal_handler([this](pid_t, uid_t, const std::string& reason) {
      std::lock_guard lock(mutex_);
      refusals_.push_back(reason);
      refused_.add();
    });
    std::string error;
    ASSERT_TRUE(listener_->resume(&error)) << error;
  }

  // `spawn_options` set: the client runs as given and leaves the listener (this test
  // program, which a user may not be able to open) unchecked; the tests of that check are
  // elsewhere.
  std::string run_client(const std::string& program, int* exit_code,
                         const std::optional<testing::SpawnOptions>& spawn_options = {}) {
    Child child;
    if (spawn_options) {
      testing::spawn(&child, {program, "client", socket_, manifest_path_, "1000", "unchecked"},
                     *spawn_options);
    } else {
      testing::spawn(&child, {program, "client", socket_, manifest_path_, "1000"});
    }
    std::string line = child.read_line();
    *exit_code = child.wait();
    return line;
  }

  testing::ScratchFolder folder_;
  identity::Manifest manifest_;
  std::string manifest_path_, socket_;
  std::shared_ptr<identity::CodeIdentityResolver> resolver_;
  std::shared_ptr<Listener> listener_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> accepted_;
  bool keep_accepted_ = true;  // false: held by the listener alone, as in our services
  std::vector<std::string> refusals_;
  Events served_, delegated_, refused_;
};

}  // namespace velk::platform::ipc
