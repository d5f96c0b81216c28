// The size limit of one envelope: exactly 1,000,000 bytes pass, one more is reduced or
// replaced.

#include "app/inventory/inventory_envelope.h"

#include <gtest/gtest.h>

#include "schema/message_util.h"

namespace velk::inventory {
namespace {

using velk::v1::HostInventory;

class EnvelopeLimit : public ::testing::Test {
 protected:
  // Runs the function under test with the fixture's clock and counting ids, so the last digit of
  // an id tells how many ids had been taken when that envelope was built.
  std::optional<std::string> bytes(const HostInventory& inventory) {
    return envelope_bytes(inventory, clock, [this] { return next_id(); });
  }
  // The id stays 36 characters long whatever the count: a prefix of 24, eleven zeros and one
  // digit. The remainder by 10 keeps the tenth id from growing by a character and shifting the
  // envelope's size.
  std::string next_id() {
    return "00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(++ids % 10);
  }
  // Measures with an id of the same 36 characters but without touching `ids`, so padding an
  // inventory does not use up numbers that a test later checks.
  size_t envelope_size(const HostInventory& inventory) {
    return make_envelope(inventory, clock, [] { return std::string(36, '0'); }).ByteSizeLong();
  }
  // Pads `text` until the envelope of `inventory` has exactly `target` bytes.
  void pad_to(HostInventory& inventory, std::string* text, size_t target) {
    // One correction may miss, because protobuf writes each nested length as a varint: a length of
    // 127 takes one byte, 128 takes two. Growing the text can therefore lengthen the prefixes
    // around it as well, and a later round takes the surplus off again.
    for (int round = 0; round < 8 && envelope_size(inventory) != target; ++round) {
      // Signed, since an envelope that overshot the target gives a negative difference and the
      // text must shrink.
      const long diff = static_cast<long>(target) - static_cast<long>(envelope_size(inventory));
      text->resize(static_cast<size_t>(static_cast<long>(text->size()) + diff), 'x');
    }
    ASSERT_EQ(envelope_size(inventory), target);
  }
  static velk::v1::ObservationEnvelope decoded(const std::string& bytes) {
    velk::v1::ObservationEnvelope e;
    // An ASSERT macro needs a function returning void, so this one uses EXPECT and still returns
    // the message.
    EXPECT_TRUE(schema::decode(bytes, e));
    return e;
  }

  platform::FakeClock clock;
  int ids = 0;
};

TEST_F(EnvelopeLimit, ExactlyTheLimitIsDeliveredUnchanged) {
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  auto* item = inventory.mutable_launch_items()->add_items();
  pad_to(inventory, item->mutable_identifier(), kMaxEnvelopeBytes);
  const std::optional<std::string> out = bytes(inventory);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), kMaxEnvelopeBytes);
  EXPECT_TRUE(schema::equals(decoded(*out).host_inventory(), inventory));
}

TEST_F(EnvelopeLimit, OneByteMoreReplacesTheSection) {
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  auto* item = inventory.mutable_launch_items()->add_items();
  pad_to(inventory, item->mutable_identifier(), kMaxEnvelopeBytes + 1);
  const std::optional<std::string> out = bytes(inventory);
  ASSERT_TRUE(out);
  const HostInventory sent = decoded(*out).host_inventory();
  EXPECT_EQ(sent.status(), velk::v1::INVENTORY_STATUS_UNAVAILABLE);
  EXPECT_EQ(sent.status_detail(), "inventory_exceeds_size_limit");
  // The emptied section is still set, which is how the receiver learns which section is missing.
  EXPECT_TRUE(sent.has_launch_items());
  EXPECT_EQ(sent.launch_items().items_size(), 0);
}

TEST_F(EnvelopeLimit, AProcessInventoryFirstLosesItsEntitlementKeys) {
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_PARTIAL);
  inventory.set_status_detail("some_detail");
  auto* process = inventory.mutable_processes()->add_processes();
  process->set_process_id(42);
  auto* signature = process->mutable_executable()->mutable_signature();
  signature->set_status(velk::v1::SIGNING_STATUS_TRUSTED);
  // Two keys of 600,000 bytes make 1,200,000, over the limit; without them only a few small fields
  // remain.
  signature->add_entitlement_keys(std::string(600'000, 'k'));
  signature->add_entitlement_keys(std::string(600'000, 'e'));
  const std::optional<std::string> out = bytes(inventory);
  ASSERT_TRUE(out);
  const velk::v1::ObservationEnvelope e = decoded(*out);
  // The first, oversized envelope took the id ending in 1, the reduced one the id ending in 2.
  EXPECT_EQ(e.observation_id(), "00000000-0000-4000-8000-000000000002")
      << "a new envelope, a new id";
  EXPECT_EQ(e.host_inventory().status(), velk::v1::INVENTORY_STATUS_PARTIAL);
  EXPECT_EQ(e.host_inventory().status_detail(), "some_detail");
  ASSERT_EQ(e.host_inventory().processes().processes_size(), 1);
  EXPECT_EQ(e.host_inventory().processes().processes(0).process_id(), 42u);
  EXPECT_EQ(
      e.host_inventory().processes().processes(0).executable().signature().entitlement_keys_size(),
      0);
}

TEST_F(EnvelopeLimit, AProcessInventoryStillTooLargeIsReplaced) {
  HostInventory inventory;
  inventory.set_status(velk::v1::INVENTORY_STATUS_COMPLETE);
  // The name alone exceeds the limit and is no entitlement key, so the first reduction cannot
  // help.
  inventory.mutable_processes()->add_processes()->set_name(std::string(1'000'001, 'n'));
  const std::optional<std::string> out = bytes(inventory);
  ASSERT_TRUE(out);
  const HostInventory sent = decoded(*out).host_inventory();
  EXPECT_EQ(sent.status_detail(), "inventory_exceeds_size_limit");
  EXPECT_TRUE(sent.has_processes());
  EXPECT_EQ(sent.processes().processes_size(), 0);
}

TEST_F(EnvelopeLimit, AnOversizedInventoryWithoutSectionGivesNothing) {
  HostInventory inventory;
  // The detail alone is too large, and with no section set there is none for a replacement to
  // carry.
  inventory.set_status_detail(std::string(1'000'001, 'd'));
  EXPECT_FALSE(bytes(inventory));
}

}  // namespace
}  // namespace velk::inventory
