/*
 * Pins the token's byte layout, the inputs its readers refuse and what makes two tokens differ.
 * Tokens are built in memory and encoded; the tests then look at single bytes, decode the string
 * again, or shorten and lengthen it, so no running process is involved.
 */
#include "platform/process/process_token.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

TEST(ProcessTokenTest, RoundTripAndLayout) {
  // The bytes within the pid and within the start time all differ, so a wrong byte order would
  // show.
  const ProcessToken token{0x01020304, 1000, 0x1122334455667788ULL, 0xabcdef, 0x99};
  const std::string bytes = encode_process_token(token);
  ASSERT_EQ(bytes.size(), kProcessTokenSize);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x04);   // little-endian pid first
  // 1000 is 0x3e8, so its low byte is 0xe8.
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0xe8);   // then the uid (1000)
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 0x88);   // then the start time
  EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 0xef);  // then the executable's device
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]), 0x99);  // and inode
  EXPECT_EQ(decode_process_token(bytes), token);
  EXPECT_EQ(token_pid(bytes), 0x01020304);

  const ProcessToken other{812, 1000, 0x0102030405060708ull, 0x1111, 0x2222};
  const std::string other_bytes = encode_process_token(other);
  EXPECT_EQ(other_bytes[0], '\x2c');  // 812 little-endian
  EXPECT_EQ(other_bytes[8], '\x08');
  std::optional<ProcessToken> back = decode_process_token(other_bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->start_time, other.start_time);
  EXPECT_EQ(back->exe_inode, other.exe_inode);
  // The number after the colon is 0x0102030405060708 in decimal.
  EXPECT_EQ(token_process_instance_id(other_bytes), "812:72623859790382856");
}

TEST(ProcessTokenTest, ProcessIdNeedsExactly32BytesAndAPositiveId) {
  const std::string bytes = encode_process_token({42, 0, 1, 0, 0});
  EXPECT_FALSE(token_pid(bytes.substr(0, 31)).has_value());
  EXPECT_FALSE(token_pid(bytes + "x").has_value());
  EXPECT_FALSE(token_pid("").has_value());
  EXPECT_FALSE(decode_process_token(bytes.substr(0, 31)).has_value());
  EXPECT_FALSE(decode_process_token(bytes + "x").has_value());
  EXPECT_FALSE(token_process_instance_id(bytes.substr(0, 31)).has_value());
  EXPECT_EQ(token_pid(bytes), 42);
  // 1 is the lowest id accepted; the start time of 0 plays no part in token_pid.
  EXPECT_EQ(token_pid(encode_process_token({1, 0, 0, 0, 0})), 1);
  EXPECT_FALSE(token_pid(encode_process_token({0, 0, 1, 0, 0})).has_value());
  // 0x80000000 is one above INT32_MAX and turns into INT32_MIN; 0xfffffffd on the next line turns
  // into -3. Both fail the check for ids below 1.
  EXPECT_FALSE(token_pid(encode_process_token({0x80000000u, 0, 1, 0, 0})).has_value());
  EXPECT_FALSE(token_pid(encode_process_token({0xfffffffdu, 0, 1, 0, 0})).has_value());
  EXPECT_FALSE(token_process_instance_id(encode_process_token({0, 0, 9, 0, 0})).has_value());
}

TEST(ProcessTokenTest, AReusedPidIsAnotherInstance) {
  // The same pid used again by a process started later names another process instance.
  const ProcessToken first{4242, 501, 250, 1, 7};
  ProcessToken reused = first;
  // One clock tick is enough to tell the two instances apart.
  reused.start_time += 1;
  EXPECT_NE(encode_process_token(reused), encode_process_token(first));
  EXPECT_EQ(token_pid(encode_process_token(reused)), 4242);
  EXPECT_EQ(token_process_instance_id(encode_process_token(first)), "4242:250");
  EXPECT_EQ(token_process_instance_id(encode_process_token(reused)), "4242:251");
  // So does the same process instance running another executable file.
  ProcessToken replaced = first;
  // The instance id would still read 4242:250 here, since it leaves out the executable; only the
  // whole token differs.
  replaced.exe_inode = 8;
  EXPECT_NE(encode_process_token(replaced), encode_process_token(first));
}

}  // namespace
}  // namespace velk::platform
