// The helper client against a real listener in this process. The test program stands for
// both ends: one resolver's manifest names it the inventory helper (what the client checks),
// the other names it the application (what the helper's side checks), so the peer checks run
// for real.

#include "app/inventory/inventory_helper_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/inventory/helper_service.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/protocols.h"
#include "platform/ipc/testing/ipc_test_support.h"
#include "platform/process/process_facts.h"
#include "schema/message_util.h"

namespace velk::inventory {
namespace {

namespace ipc = platform::ipc;
namespace id = platform::identity;
using ipc::testing::kAppRequirement;
using ipc::testing::kHelperRequirement;
using velk::v1::HostInventory;

// Writes a manifest that lists the running test program under `identifier` and returns a resolver
// that reads it. Two such manifests with different identifiers let one executable play the
// application for one side and the helper for the other.
std::shared_ptr<id::CodeIdentityResolver> resolver_naming_self(const std::string& folder,
                                                               const std::string& name,
                                                               const std::string& identifier) {
  id::Manifest manifest;
  const std::string self = velk::platform::read_own_executable_link().value_or("");
  manifest.upsert(ipc::testing::record_for(self, identifier));
  const std::string path = folder + "/" + name;
  ipc::testing::write_manifest(manifest, path);
  return std::make_shared<id::CodeIdentityResolver>(
      id::CodeIdentityOptions{path, "/var/lib/dpkg/info"});
}

// Serialises a launch-items inventory padded to `size` bytes. The length prefixes around the
// identifier can grow along with it, so the first correction may overshoot and a later round
// repairs that. The result is not checked here; the test that uses it compares the sizes itself.
std::string inventory_bytes_of_size(size_t size) {
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  std::string* id = inventory.mutable_launch_items()->add_items()->mutable_identifier();
  for (int round = 0; round < 8 && inventory.ByteSizeLong() != size; ++round) {
    const long diff = static_cast<long>(size) - static_cast<long>(inventory.ByteSizeLong());
    id->resize(static_cast<size_t>(static_cast<long>(id->size()) + diff), 'i');
  }
  return inventory.SerializeAsString();
}

class HelperClientTest : public ::testing::Test {
 protected:
  // What the helper's side does with a request.
  using Behaviour = std::function<void(ipc::Invocation&)>;

  void SetUp() override {
    socket_ = folder_.path() + "/inventory-helper.sock";
    // Each side's resolver names its peer: the listener must see the connecting program as the
    // application, while the client must see the listening one as the helper.
    helper_side_ = resolver_naming_self(folder_.path(), "as-app.json", "org.velk");
    app_side_ = resolver_naming_self(folder_.path(), "as-helper.json", "org.velk.inventory-helper");
  }
  void TearDown() override {
    // Not every test starts a listener, so the pointer may be null here.
    if (listener_) listener_->invalidate();
  }

  // Starts a bare listener whose answers the test chooses, for replies that are wrong, malformed
  // or never sent. It must run before the client's first request, or nobody is there to accept it.
  void serve(Behaviour behaviour) {
    listener_ = ipc::Listener::create(socket_, {helper_side_});
    auto object = std::make_shared<ipc::ExportedObject>();
    object->on("collectInventory:reply:",
               [behaviour](ipc::Invocation& invocation) { behaviour(invocation); });
    listener_->set_delegate([this, object](const std::shared_ptr<ipc::Connection>& c) {
      // Counted before the check, so connections that are then refused count too.
      accepted_.add();
      if (!c->set_code_signing_requirement(kAppRequirement)) return false;
      c->set_exported_interface(ipc::inventory_helper_protocol());
      // All accepted connections share this one object, so a behaviour keeps its state across a
      // reconnect.
      c->set_exported_object(object);
      c->resume();
      return true;
    });
    std::string error;
    // ASSERT needs a void function, which is why the serve functions return nothing and a failure
    // is reported from here.
    ASSERT_TRUE(listener_->resume(&error)) << error;
  }

  // Like serve(), but with the real service and its delegate behind the socket, so that collection
  // and acceptance are the production code; the test supplies only the collectors' sources.
  void serve_helper(HelperCollectorOptions options) {
    service_ = std::make_shared<InventoryHelperService>(std::move(options));
    delegate_ = std::make_shared<InventoryHelperListenerDelegate>(
        service_, [] { return std::optional<std::string>(kAppRequirement); });
    listener_ = ipc::Listener::create(socket_, {helper_side_});
    listener_->set_delegate([this](const std::shared_ptr<ipc::Connection>& c) {
      // Counted ahead of the delegate's decision, as in serve().
      accepted_.add();
      return delegate_->should_accept(c);
    });
    std::string error;
    ASSERT_TRUE(listener_->resume(&error)) << error;
  }

  // The default time-out of 20 seconds leaves ample room for a local answer; a test about
  // time-outs passes a short one. A `requirement` of nullopt stands for a program without a team
  // identity.
  std::unique_ptr<InventoryHelperClient> client(
      std::chrono::milliseconds timeout = std::chrono::seconds(20),
      std::optional<std::string> requirement = std::string(kHelperRequirement)) {
    HelperClientOptions options;
    options.socket_path = socket_;
    options.timeout = timeout;
    options.requirement = [requirement] { return requirement; };
    options.connection.resolver = app_side_;
    return std::make_unique<InventoryHelperClient>(options);
  }

  // Declared first and therefore destroyed last, after the listener and the service, because the
  // socket and both manifests lie in this folder.
  ipc::testing::ScratchFolder folder_;
  std::string socket_;
  std::shared_ptr<id::CodeIdentityResolver> helper_side_, app_side_;
  std::shared_ptr<ipc::Listener> listener_;
  std::shared_ptr<InventoryHelperService> service_;
  std::shared_ptr<InventoryHelperListenerDelegate> delegate_;
  ipc::testing::Events accepted_;
};

TEST_F(HelperClientTest, TheHelperAnswersAndTheConnectionIsReused) {
  HelperCollectorOptions options;
  options.listening_sockets = [](NetstatListeningSocket::Transport t) {
    std::vector<NetstatListeningSocket> rows;
    // The source is asked once per transport; answering for TCP alone leaves exactly one row in
    // the inventory.
    if (t == NetstatListeningSocket::Transport::kTcp) rows.push_back({t, "127.0.0.1", 8080, 1});
    return std::optional(rows);
  };
  // No command result at all makes the system extension listing fail inside the helper. That is
  // still an answer with the right section and a status detail, not a HelperFailure.
  options.run_command = [](const std::string&, const std::vector<std::string>&, double, uint64_t) {
    return std::optional<platform::CommandResult>();
  };
  serve_helper(options);
  auto c = client();
  HelperResult sockets = c->collect(HelperKind::kListeningSockets);
  ASSERT_TRUE(std::holds_alternative<HostInventory>(sockets));
  const HostInventory& inventory = std::get<HostInventory>(sockets);
  ASSERT_EQ(inventory.listening_sockets().sockets_size(), 1);
  EXPECT_EQ(inventory.listening_sockets().sockets(0).local_port(), 8080u);

  HelperResult extensions = c->collect(HelperKind::kSystemExtensions);
  ASSERT_TRUE(std::holds_alternative<HostInventory>(extensions));
  EXPECT_EQ(std::get<HostInventory>(extensions).status_detail(), "systemextensionsctl_failed");
  // Both requests went over the first connection, and the listener saw no other.
  EXPECT_EQ(c->connections_made(), 1u);
  EXPECT_EQ(accepted_.count(), 1);
}

TEST_F(HelperClientTest, RequestsOverTwoConnectionsAreCollectedOneAtATime) {
  // `active` counts the calls running now, `most` the highest number seen at once, `runs` the
  // finished ones.
  std::atomic<int> active{0}, most{0}, runs{0};
  HelperCollectorOptions options;
  options.listening_sockets = [&](NetstatListeningSocket::Transport) {
    const int now_active = ++active;
    int seen = most.load();
    // Raises `most` to this call's count unless another thread has already stored a higher one. A
    // failed exchange reloads `seen`, so the condition is tested again against the current value.
    while (now_active > seen && !most.compare_exchange_weak(seen, now_active)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // widens any overlap
    --active;
    ++runs;
    return std::optional(std::vector<NetstatListeningSocket>{});
  };
  serve_helper(options);
  auto first = client();
  auto second = client();
  HelperResult a, b;
  // collect() blocks its caller, so the second client needs a thread of its own for the two
  // requests to compete.
  std::thread other([&] { b = second->collect(HelperKind::kListeningSockets); });
  a = first->collect(HelperKind::kListeningSockets);
  other.join();
  EXPECT_TRUE(std::holds_alternative<HostInventory>(a));
  EXPECT_TRUE(std::holds_alternative<HostInventory>(b));
  EXPECT_EQ(runs.load(), 4) << "two transports per request";
  // Two overlapping calls would have raised this to 2, even though they come over separate
  // connections.
  EXPECT_EQ(most.load(), 1);
}

TEST_F(HelperClientTest, AnAnswerOfTheWrongSectionIsInvalidAndTheNextRequestReconnects) {
  serve([](ipc::Invocation& invocation) {
    HostInventory inventory;
    // The reply always carries the sockets section, so the same bytes are wrong for launch items
    // and right for the second request.
    inventory.mutable_listening_sockets();
    invocation.reply(ipc::Value::bytes(inventory.SerializeAsString()));
  });
  auto c = client();
  HelperResult result = c->collect(HelperKind::kLaunchItems);
  ASSERT_TRUE(std::holds_alternative<HelperFailure>(result));
  EXPECT_EQ(std::get<HelperFailure>(result), HelperFailure::kInvalidReply);
  result = c->collect(HelperKind::kListeningSockets);
  EXPECT_TRUE(std::holds_alternative<HostInventory>(result));
  // An invalid reply drops the connection but is not repeated within the request, so each of the
  // two requests made one connection.
  EXPECT_EQ(c->connections_made(), 2u);
}

TEST_F(HelperClientTest, RepliesThatAreNotAnInventory) {
  struct Case {
    const char* name;
    std::string reply;
    // Nothing means that the reply must be accepted as an inventory.
    std::optional<HelperFailure> failure;
  };
  // This message decodes well but has no section, so it fails on the section check and not on
  // decoding.
  HostInventory no_section;
  no_section.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  const Case cases[] = {
      {"empty", "", HelperFailure::kInvalidReply},
      {"not protobuf", "\xff\xff\xff", HelperFailure::kInvalidReply},
      {"no section", no_section.SerializeAsString(), HelperFailure::kInvalidReply},
      {"exactly 8 MiB", inventory_bytes_of_size(kMaxHelperReplyBytes), std::nullopt},
      {"one byte more", inventory_bytes_of_size(kMaxHelperReplyBytes + 1),
       HelperFailure::kInvalidReply},
  };
  // Guards `reply`, which the test changes between requests while the listener's side reads it.
  std::mutex mutex;
  std::string reply;
  serve([&](ipc::Invocation& invocation) {
    std::lock_guard guard(mutex);
    invocation.reply(ipc::Value::bytes(reply));
  });
  auto c = client();
  for (const Case& k : cases) {
    {
      std::lock_guard guard(mutex);
      reply = k.reply;
    }
    if (k.reply.size() > 1000) {
      // Applies to the two large cases and confirms that the padding hit its target: the size
      // equals the limit exactly when no failure is expected, so 8,388,609 bytes must come with
      // one.
      ASSERT_EQ(k.reply.size() == kMaxHelperReplyBytes, !k.failure) << k.name;
    }
    // Launch items, because that is the section inventory_bytes_of_size() fills. After a refused
    // reply the connection is gone, so the next case runs on a new one.
    HelperResult result = c->collect(HelperKind::kLaunchItems);
    if (k.failure) {
      ASSERT_TRUE(std::holds_alternative<HelperFailure>(result)) << k.name;
      EXPECT_EQ(std::get<HelperFailure>(result), *k.failure) << k.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<HostInventory>(result)) << k.name;
    }
  }
}

TEST_F(HelperClientTest, AHelperThatNeverAnswersTimesOutAndTheNextCallConnectsAnew) {
  std::mutex mutex;
  std::vector<ipc::ReplyBlock> held;  // kept, never called
  serve([&](ipc::Invocation& invocation) {
    std::lock_guard guard(mutex);
    held.push_back(invocation.reply);
  });
  // Short, because the test waits for it in full twice: about 0.6 seconds in all.
  auto c = client(std::chrono::milliseconds(300));
  HelperResult result = c->collect(HelperKind::kLaunchItems);
  ASSERT_TRUE(std::holds_alternative<HelperFailure>(result));
  EXPECT_EQ(std::get<HelperFailure>(result), HelperFailure::kTimedOut);
  result = c->collect(HelperKind::kLaunchItems);
  EXPECT_EQ(std::get<HelperFailure>(result), HelperFailure::kTimedOut);
  // A time-out is not tried again within the request, so two requests make two connections, not
  // four.
  EXPECT_EQ(c->connections_made(), 2u);
  // The listener may count a connection later than the client gives up on it, hence a wait and not
  // a plain comparison.
  EXPECT_TRUE(accepted_.wait_for_count(2));
  std::lock_guard guard(mutex);
  held.clear();
}

TEST_F(HelperClientTest, WithoutATeamIdentityNoConnectionIsMade) {
  serve([](ipc::Invocation& invocation) { invocation.reply(ipc::Value::bytes("x")); });
  auto c = client(std::chrono::seconds(20), std::nullopt);
  // The second round shows that the refusal left nothing cached that a later request could use.
  for (int i = 0; i < 2; ++i) {
    HelperResult result = c->collect(HelperKind::kListeningSockets);
    EXPECT_EQ(std::get<HelperFailure>(result), HelperFailure::kUnsigned);
  }
  // The requirement is asked for before any connection is created, so neither the counter nor the
  // listener sees one.
  EXPECT_EQ(c->connections_made(), 0u);
  EXPECT_EQ(accepted_.count(), 0);
}

TEST_F(HelperClientTest, APeerThatIsNotTheHelperIsNeverAsked) {
  std::atomic<int> asked{0};
  serve([&](ipc::Invocation& invocation) {
    ++asked;
    invocation.reply(ipc::Value::bytes("x"));
  });
  // The client demands the application's identity, while its resolver names the listening program
  // the helper, so the peer check must fail.
  auto c = client(std::chrono::seconds(20), std::string(kAppRequirement));
  HelperResult result = c->collect(HelperKind::kListeningSockets);
  ASSERT_TRUE(std::holds_alternative<HelperFailure>(result));
  EXPECT_EQ(std::get<HelperFailure>(result), HelperFailure::kConnectionFailed);
  // The failure came on a new connection and was tried once more; the request reached the helper's
  // side on neither attempt.
  EXPECT_EQ(asked.load(), 0);
}

// A socket-activated helper's first connection reaches the service manager's socket and is
// refused; the request tries one new connection, and only one.
TEST_F(HelperClientTest, ARequestWhoseNewConnectionFailsTriesOneMore) {
  serve_helper(HelperCollectorOptions{});
  std::atomic<int> refusals{1};
  // Replaces the delegate that serve_helper() installed; the real one is still reached through
  // `delegate_`.
  listener_->set_delegate([this, &refusals](const std::shared_ptr<ipc::Connection>& c) {
    accepted_.add();
    // fetch_sub() returns the value before the subtraction: the first connection sees 1 and is
    // refused, the second sees 0 and goes on to the real delegate.
    if (refusals.fetch_sub(1) > 0) return false;
    return delegate_->should_accept(c);
  });
  auto c = client();
  HelperResult result = c->collect(HelperKind::kListeningSockets);
  ASSERT_TRUE(std::holds_alternative<HostInventory>(result))
      << static_cast<int>(std::get<HelperFailure>(result));
  EXPECT_EQ(c->connections_made(), 2u);

  // A helper that refuses every connection is tried twice per request, never more.
  refusals = 100;
  // Without this the request would go over the connection that already works and meet no refusal.
  c->drop_connection();
  result = c->collect(HelperKind::kListeningSockets);
  ASSERT_TRUE(std::holds_alternative<HelperFailure>(result));
  EXPECT_EQ(std::get<HelperFailure>(result), HelperFailure::kConnectionFailed);
  // Two from the first request and two refused ones from this request.
  EXPECT_EQ(c->connections_made(), 4u);
}

TEST_F(HelperClientTest, NobodyListening) {
  // No serve() call, so nothing listens at the socket path. The requirement is met by then, so the
  // result is a failed connection and not kUnsigned.
  auto c = client();
  HelperResult result = c->collect(HelperKind::kLaunchItems);
  ASSERT_TRUE(std::holds_alternative<HelperFailure>(result));
  EXPECT_EQ(std::get<HelperFailure>(result), HelperFailure::kConnectionFailed);
}

// The helper's socket comes from its bundle under share/velk, as the filter's does; without
// the bundle or its key there is no path, and so no connection to a guessed one.
TEST(HelperSocketFromBundleTest, ReadsTheBundlesSocketOrNothing) {
  platform::ipc::testing::ScratchFolder folder;
  const std::filesystem::path share = folder.path() + "/share/velk";
  // Opening the file truncates it, so a second call with the same name replaces the bundle's
  // property list.
  auto writeBundle = [&](const std::string& name, const std::string& body) {
    std::filesystem::create_directories(share / "bundles" / name);
    std::ofstream(share / "bundles" / name / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" << body
        << "</dict></plist>";
  };
  EXPECT_EQ(helper_socket_from_bundle(std::nullopt), "");
  EXPECT_EQ(helper_socket_from_bundle(share), "");
  writeBundle("inventory-helper",
              "<key>CFBundleIdentifier</key><string>org.velk.inventory-helper</string>");
  // The bundle is now found by its identifier, but it names no socket.
  EXPECT_EQ(helper_socket_from_bundle(share), "");
  writeBundle("inventory-helper",
              "<key>CFBundleIdentifier</key><string>org.velk.inventory-helper</string>"
              "<key>VelkServiceSocket</key><string>/run/velk-test/helper.sock</string>");
  EXPECT_EQ(helper_socket_from_bundle(share), "/run/velk-test/helper.sock");
}

}  // namespace
}  // namespace velk::inventory
