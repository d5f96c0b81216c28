/*
 * Drives an EnforcementPolicyStore with encoded block lists and checks what it holds, saves,
 * restores, logs and reports. Most tests build bytes with Policy, pass them to Apply and then look
 * at Blocked, the log or a decoded report. Stores made on the same temporary folder share one
 * saved file, so making a second store plays the part of a restart. Time stands still unless a
 * test advances the manual runner, which makes report times and file names exact.
 */
#include "network-filter/enforcement_policy_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "network-filter/test_support.h"
#include "schema/message_util.h"
#include "velk/macos/v1/network_extension.pb.h"

namespace velk::network_filter {
namespace {

using testing::CapturedLog;
using testing::FakeProcFs;
using testing::ManualTaskRunner;
using testing::TempFolder;

// The wall clock when the runner stands at 0; the fixture's clock adds the runner's elapsed
// milliseconds to it.
constexpr std::int64_t kCreatedAt = 1'700'000'000'000;

// Encodes the paths as given, in order and without checking them, so tests can hand the store
// relative or protected paths and lists over the limit.
std::string Policy(const std::vector<std::string>& paths) {
  velk::macos::v1::EnforcementPolicy policy;
  for (const auto& path : paths) policy.add_blocked_executable_paths(path);
  return *velk::schema::encode(policy);
}

// Takes an optional so that MakeReport's result and the plain strings in reports_ both fit. The
// checks are non-fatal: with no bytes the test is marked failed and goes on with an empty report.
velk::macos::v1::EnforcementReport Report(const std::optional<std::string>& bytes) {
  velk::macos::v1::EnforcementReport report;
  EXPECT_TRUE(bytes.has_value());
  if (bytes) {
    EXPECT_TRUE(velk::schema::decode(*bytes, report));
  }
  return report;
}

class EnforcementPolicyStoreTest : public ::testing::Test {
 protected:
  // The store restores its saved list while being constructed, before the publisher is set. Its
  // callbacks capture the fixture, so a store must not outlive the test that made it.
  std::unique_ptr<EnforcementPolicyStore> MakeStore(std::optional<PolicyFile> file) {
    auto store = std::make_unique<EnforcementPolicyStore>(
        std::move(file), runner_, [this] { return kCreatedAt + runner_.now_ms(); });
    store->SetReportPublisher([this](const std::string& bytes) { reports_.push_back(bytes); });
    return store;
  }
  // Gives a new PolicyFile on the same path at each call; this is how a later store finds what an
  // earlier one saved.
  std::optional<PolicyFile> File() { return PolicyFile(folder_.path() / "state"); }

  // Collects lines for the whole test and is not cleared between table cases or stores.
  CapturedLog log_;
  ManualTaskRunner runner_;
  TempFolder folder_;
  FakeProcFs proc_;
  std::vector<std::string> reports_;
};

TEST_F(EnforcementPolicyStoreTest, TheSizeLinesCountOneProgramAsOne) {
  const struct {
    std::vector<std::string> paths;
    const char* held;
    const char* restored;
  } cases[] = {
      {{"/opt/a"}, "Block list holds 1 program", "Restored a block list of 1 program"},
      {{"/opt/a", "/opt/b"}, "Block list holds 2 programs", "Restored a block list of 2 programs"},
      {{}, "Block list holds 0 programs", "Restored a block list of 0 programs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    // The store is a temporary and is gone at the end of this statement, so the next one can only
    // know the list from the file.
    ASSERT_TRUE(MakeStore(File())->Apply(Policy(c.paths)));
    EXPECT_TRUE(log_.Contains(c.held));
    MakeStore(File());  // restores what was saved
    EXPECT_TRUE(log_.Contains(c.restored));
  }
  // "1 program" is also the beginning of "1 programs", so a match on part of a line could not tell
  // them apart without these negative checks.
  EXPECT_FALSE(log_.Contains("Block list holds 1 programs"));
  EXPECT_FALSE(log_.Contains("Restored a block list of 1 programs"));
}

// The limit is inclusive: 1024 programs are accepted, and one more refuses the whole list rather
// than cutting it down to fit.
TEST_F(EnforcementPolicyStoreTest, ProgramLimit) {
  auto store = MakeStore(File());
  std::vector<std::string> paths;
  for (int i = 0; i < 1024; ++i) paths.push_back("/opt/p" + std::to_string(i));
  EXPECT_TRUE(store->Apply(Policy(paths)));
  EXPECT_EQ(store->Blocked().size(), 1024u);
  EXPECT_TRUE(log_.Contains("Block list holds 1024 programs"));

  paths.push_back("/opt/extra");
  EXPECT_FALSE(store->Apply(Policy(paths)));
  EXPECT_TRUE(log_.Contains("Rejected a block list of 1025 programs; the limit is 1024"));
  // The earlier 1024 programs stay in force, and nothing of the refused list is merged into them.
  EXPECT_EQ(store->Blocked().size(), 1024u);
  EXPECT_FALSE(store->Blocked().contains("/opt/extra"));
}

TEST_F(EnforcementPolicyStoreTest, ByteLimit) {
  auto store = MakeStore(File());
  // One path whose encoding (tag, three-byte length, text) is exactly 1,048,576 bytes.
  std::string exact = Policy({"/opt/" + std::string(1048572 - 5, 'a')});
  ASSERT_EQ(exact.size(), 1048576u);
  EXPECT_TRUE(store->Apply(exact));
  // One more character of text: 1 tag byte + 3 length bytes + 1,048,573 = 1,048,577, one byte over
  // the limit. The length still takes three bytes, so the total grows by exactly one.
  std::string over = Policy({"/opt/" + std::string(1048573 - 5, 'a')});
  ASSERT_EQ(over.size(), 1048577u);
  EXPECT_FALSE(store->Apply(over));
  EXPECT_TRUE(log_.Contains("Rejected a block list of 1048577 bytes; the limit is 1048576"));
  // The one program is the path from the accepted list, which the refused one did not displace.
  EXPECT_EQ(store->Blocked().size(), 1u);
}

TEST_F(EnforcementPolicyStoreTest, UndecodablePolicyChangesNothing) {
  auto store = MakeStore(File());
  ASSERT_TRUE(store->Apply(Policy({"/opt/a"})));
  // SyncBlockedKeys compares this number with the one it last saw to decide whether the list
  // changed, so a refused list must not move it.
  const auto generation = store->Generation();
  for (std::string bad :
       {std::string("\xff"), std::string("\x0a\x05/opt"), std::string("\x0a\x02\xc3\x28")}) {
    EXPECT_FALSE(store->Apply(bad));
  }
  EXPECT_TRUE(log_.Contains("Rejected a block list that does not decode"));
  EXPECT_EQ(store->Blocked(), BlockSet({"/opt/a"}));
  EXPECT_EQ(store->Generation(), generation);
  // The file still holds the accepted list.
  EXPECT_EQ(store->Blocked(), MakeStore(File())->Blocked());
}

// A path that breaks the rules is dropped by itself and does not fail the list: Apply still
// returns true. Here the relative path, the one under /usr/bin and the one containing ".." go,
// while /usr/local/bin stays allowed.
TEST_F(EnforcementPolicyStoreTest, PathsFailingTheRulesAreLeftOut) {
  auto store = MakeStore(File());
  EXPECT_TRUE(store->Apply(
      Policy({"rel", "/usr/bin/curl", "/usr/local/bin/tool", "/Applications/T.app/T", "/a/../b"})));
  EXPECT_EQ(store->Blocked(), BlockSet({"/usr/local/bin/tool", "/Applications/T.app/T"}));
  // With all its paths left out, a list is still accepted, as an empty one, and replaces the two
  // programs held before.
  EXPECT_TRUE(store->Apply(Policy({"/System/x", "/sbin/y"})));
  EXPECT_TRUE(store->Blocked().empty());
}

// Whoever hands the list on hears of each list put in force, already in force when told, and
// of nothing else; once the observer is cleared, nobody is called.
TEST_F(EnforcementPolicyStoreTest, ChangeObserverHearsOfEachListInForce) {
  auto store = MakeStore(File());
  std::vector<std::size_t> told;  // the size of the list in force at each call
  // Reads the store from inside the callback, which proves both that the new list is already in
  // force and that an observer may call back into the store. FilterDataProvider does the same
  // through SyncBlockedKeys.
  store->SetChangeObserver([&] { told.push_back(store->Blocked().size()); });
  std::vector<std::string> too_many;
  for (int i = 0; i < 1025; ++i) too_many.push_back("/opt/p" + std::to_string(i));
  const struct {
    std::string bytes;
    bool accepted;
  } cases[] = {
      {Policy({"/opt/a", "/opt/b"}), true},
      {"\xff\xff not a policy", false},
      {Policy(too_many), false},
      {Policy({}), true},
  };
  std::vector<std::size_t> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(store->Apply(c.bytes), c.accepted);
    // Only the accepted lists of 2 and 0 programs add an entry, so told must be {2, 0}. The runner
    // is never advanced, so the calls have to come from within Apply itself.
    if (c.accepted) expected.push_back(store->Blocked().size());
  }
  EXPECT_EQ(told, expected);
  store->SetChangeObserver(nullptr);
  EXPECT_TRUE(store->Apply(Policy({"/opt/c"})));
  EXPECT_EQ(told, expected);
}

TEST_F(EnforcementPolicyStoreTest, RestoredAtStart) {
  {
    auto store = MakeStore(File());
    // The path under /usr/bin is left out before saving, which is why the restored count below is
    // 2 and not 3.
    ASSERT_TRUE(store->Apply(Policy({"/opt/a", "/opt/b", "/usr/bin/x"})));
  }
  struct stat st {};
  ASSERT_EQ(stat((folder_.path() / "state").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. Only the owner may enter the folder or read
  // and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder_.path() / "state" / "enforcement-policy.pb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto restored = MakeStore(File());
  EXPECT_EQ(restored->Blocked(), BlockSet({"/opt/a", "/opt/b"}));
  EXPECT_TRUE(log_.Contains("Restored a block list of 2 programs"));
}

TEST_F(EnforcementPolicyStoreTest, UnusableSavedListIsLoggedKeptAsideAndMarkedFailed) {
  const auto state = folder_.path() / "state";
  const auto file = state / "enforcement-policy.pb";
  std::vector<std::string> over_long;
  for (int i = 0; i < 1025; ++i) over_long.push_back("/opt/p" + std::to_string(i));
  const std::string valid = Policy({"/opt/a", "/opt/b"});
  // Holds a valid list and lies outside the state folder, so the link case can fail only because
  // it is a link, not because of what it leads to.
  const auto target = folder_.path() / "elsewhere.pb";
  std::ofstream(target, std::ios::binary) << valid;
  // The size limit of 1048601 is 1048576 for the list plus 25 for the header, and the "too big"
  // case is one byte more. The file cut between entries leaves a well-formed list of one program,
  // so only the length in the header shows that something is missing.
  const struct {
    const char* name;
    std::string content;
    std::function<void()> spoil;  // after the content is written
    const char* reason;
  } cases[] = {
      {"garbage", "\xff\xff\xff", [] {}, "it does not decode"},
      {"truncated", valid.substr(0, valid.size() - 3), [] {}, "it does not decode"},
      {"too big", std::string(1048576 + kPolicyFileHeaderBytes + 1, '\0'), [] {},
       "it is larger than 1048601 bytes"},
      // Saved whole, then cut: to nothing, inside the header, exactly after the first of its
      // two entries, or grown past its end.
      {"cut to zero bytes", "", [] {}, "it is empty"},
      {"cut inside the header", FramePolicy(valid).substr(0, 10), [] {}, "it is cut short"},
      {"cut between entries",
       FramePolicy(valid).substr(0, kPolicyFileHeaderBytes + Policy({"/opt/a"}).size()), [] {},
       "it is cut short"},
      {"longer than its header says", FramePolicy(valid) + "x", [] {},
       "it is longer than its header says"},
      {"too many programs", Policy(over_long), [] {}, "it lists 1025 programs; the limit is 1024"},
      {"wrong owner", valid, [&] { ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); },
       "it belongs to uid 65534"},
      {"writable by others", valid, [&] { ASSERT_EQ(chmod(file.c_str(), 0666), 0); },
       "others may write to it"},
      {"a link", "",
       [&] {
         // The regular file written for this case has to go first, as create_symlink fails on a
         // name that exists.
         std::filesystem::remove(file);
         std::filesystem::create_symlink(target, file);
       },
       "it is a symbolic link"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "wrong owner" && geteuid() != 0) continue;  // needs chown
    // The clock does not move, so the set-aside name is the same in all cases; a leftover from the
    // previous case would hide a missing one here.
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    // Narrows the folder to its owner, so that the folder's own mode cannot be the reason the list
    // is refused.
    std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    // Comes before spoil, which may widen the mode again or swap the file for a link. In the other
    // order it would undo the "writable by others" case and, for the link, change the target's
    // mode.
    chmod(file.c_str(), 0600);
    // A failed ASSERT inside one of these lambdas leaves only the lambda; the failure is recorded
    // and the case still runs on.
    c.spoil();
    auto store = MakeStore(File());
    EXPECT_TRUE(store->Blocked().empty()) << c.name;
    // While this is true, SyncBlockedKeys adds the keys found in the pinned kernel map to the
    // blocked ones, so an unreadable file does not lift existing blocks.
    EXPECT_TRUE(store->RestoreFailed()) << c.name;
    const std::string aside =
        (state / "enforcement-policy.pb.unusable-").string() + std::to_string(kCreatedAt);
    EXPECT_TRUE(log_.Contains(std::string("The saved block list cannot be used (") + c.reason +
                              "); kept as " + aside))
        << c.name;
    // Kept aside as it was, so the next list saved does not overwrite it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << c.name;
    // symlink_status looks at the link itself; a plain exists(path) would follow it and answer for
    // the target.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside))) << c.name;
    // Reading the set-aside link would give the target's bytes, not the empty content of its case.
    if (std::string(c.name) != "a link") {
      std::ifstream in(aside, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.name;
    }
    // The application's own list ends the failed state.
    EXPECT_TRUE(store->Apply(Policy({"/opt/c"})));
    EXPECT_FALSE(store->RestoreFailed()) << c.name;
    EXPECT_TRUE(std::filesystem::exists(aside)) << c.name;
  }
  // The file a link pointed at was never read or touched.
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), valid);
}

// Lists saved before files had a header still load; a list saved now has one.
TEST_F(EnforcementPolicyStoreTest, AListSavedBeforeTheHeaderStillLoads) {
  const auto state = folder_.path() / "state";
  std::filesystem::create_directories(state);
  std::filesystem::permissions(state, std::filesystem::perms::owner_all);
  const auto file = state / "enforcement-policy.pb";
  // Written without FramePolicy, so the file begins directly with the encoded list.
  std::ofstream(file, std::ios::binary) << Policy({"/opt/a", "/opt/b"});
  chmod(file.c_str(), 0600);
  auto store = MakeStore(File());
  EXPECT_EQ(store->Blocked(), BlockSet({"/opt/a", "/opt/b"}));
  EXPECT_FALSE(store->RestoreFailed());

  ASSERT_TRUE(store->Apply(Policy({})));
  std::ifstream in(file, std::ios::binary);
  // Even an empty list is saved with a header, so the file is not zero bytes long and cannot be
  // mistaken for one cut to nothing.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), FramePolicy(Policy({})));
  auto restored = MakeStore(File());  // an empty list, saved whole, is no failure
  EXPECT_TRUE(restored->Blocked().empty());
  EXPECT_FALSE(restored->RestoreFailed());
}

// Every start with an unusable list sets one aside; only the newest few stay.
TEST_F(EnforcementPolicyStoreTest, AtMostAFewUnusableListsAreKept) {
  const auto state = folder_.path() / "state";
  std::filesystem::create_directories(state);
  std::filesystem::permissions(state, std::filesystem::perms::owner_all);
  const std::string prefix = (state / "enforcement-policy.pb.unusable-").string();
  // These four and the one set aside at kCreatedAt make five. The three newest stay, so the files
  // from 5 and 4 ms earlier are removed.
  for (std::int64_t ms : {kCreatedAt - 5, kCreatedAt - 4, kCreatedAt - 3, kCreatedAt - 2}) {
    std::ofstream(prefix + std::to_string(ms)) << "old";
  }
  std::ofstream(state / "notes.txt") << "not ours to remove";
  // A zero-byte file counts as unusable, which makes the store set it aside and then prune the
  // older ones.
  std::ofstream(state / "enforcement-policy.pb", std::ios::binary) << "";
  chmod((state / "enforcement-policy.pb").c_str(), 0600);
  auto store = MakeStore(File());
  ASSERT_TRUE(store->RestoreFailed());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(state)) {
    left.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order. The times all have 13 digits, so sorting by name also
  // sorts by age.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      "enforcement-policy.pb.unusable-" + std::to_string(kCreatedAt - 3),
                      "enforcement-policy.pb.unusable-" + std::to_string(kCreatedAt - 2),
                      "enforcement-policy.pb.unusable-" + std::to_string(kCreatedAt),
                      "notes.txt",
                  }));
}

TEST_F(EnforcementPolicyStoreTest, NoSavedListIsNoFailure) {
  auto store = MakeStore(File());
  EXPECT_TRUE(store->Blocked().empty());
  EXPECT_FALSE(store->RestoreFailed());
  // A first start without a file is normal and must leave no line in the log at all.
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(EnforcementPolicyStoreTest, SharedFolderIsNeitherReadNorWritten) {
  {
    auto store = MakeStore(File());
    ASSERT_TRUE(store->Apply(Policy({"/opt/a"})));
  }
  // Write permission for others on the folder is enough to make the store ignore the file in it,
  // although the file itself is unchanged.
  std::filesystem::permissions(folder_.path() / "state", std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  auto store = MakeStore(File());
  EXPECT_TRUE(store->Blocked().empty());
  // Failing to save does not fail Apply: its result says whether the list was accepted, not
  // whether it reached the disk.
  EXPECT_TRUE(store->Apply(Policy({"/opt/b"})));
  EXPECT_TRUE(log_.Contains(
      "Failed to save the block list: posix#1 the folder is not private to the filter"));
}

TEST_F(EnforcementPolicyStoreTest, SaveFailureKeepsTheListInForce) {
  // A regular file where a parent folder is needed makes creating the state folder fail with
  // ENOTDIR, which is 20, even when the tests run as root.
  std::ofstream(folder_.path() / "plain-file") << "x";
  auto store = MakeStore(PolicyFile(folder_.path() / "plain-file" / "state"));
  EXPECT_TRUE(store->Apply(Policy({"/opt/a"})));
  EXPECT_EQ(store->Blocked(), BlockSet({"/opt/a"}));
  EXPECT_TRUE(log_.Contains("Failed to save the block list: posix#20 Not a directory"));
}

TEST_F(EnforcementPolicyStoreTest, NoFolderMeansNothingReadOrWritten) {
  auto store = MakeStore(std::nullopt);
  EXPECT_TRUE(store->Apply(Policy({"/opt/a"})));
  EXPECT_EQ(store->Blocked(), BlockSet({"/opt/a"}));
  // Having no place to save is a valid setup, so it must not be logged as a failure either.
  for (const auto& line : log_.Lines()) EXPECT_EQ(line.line.find("Failed"), std::string::npos);
}

TEST_F(EnforcementPolicyStoreTest, DropDecisions) {
  const std::string tool = proc_.Add(100, "/opt/tool", 10);
  const std::string app = proc_.Add(200, "/Applications/Host.app/Host", 20);
  const std::string velk = proc_.Add(300, "/opt/velk/velk", 30);
  const std::string other = proc_.Add(400, "/opt/other", 40);
  // The key matches the executable registered for process 300, which makes that process the
  // application itself for the decisions below.
  SourceProcessResolver resolver(proc_, ExeKey{1, 30});
  auto store = MakeStore(File());

  // With an empty list no token is looked at.
  EXPECT_FALSE(store->ShouldDrop(tool, app, resolver));
  // The test for an empty list comes before any token is resolved, so filtering with nothing
  // blocked costs no process lookups.
  EXPECT_EQ(proc_.reads, 0);

  ASSERT_TRUE(store->Apply(Policy({"/opt/tool", "/Applications/Host.app/Host", "/opt/velk/velk"})));
  struct Case {
    std::string process;
    std::string app;
    bool dropped;
  };
  // Either the process or its responsible application being listed is enough to drop, but the
  // application itself in either place prevents it. Empty and malformed tokens match nothing, so
  // such flows pass.
  const Case cases[] = {
      {tool, "", true},    {other, app, true},
      {"", app, true},     {tool, app, true},
      {other, "", false},  {velk, "", false},  // the application itself, although listed
      {tool, velk, false},                     // responsible application is Velk
      {"", "", false},     {std::string(31, 'x'), "", false},
  };
  for (const auto& c : cases) {
    // ShouldDrop also counts what it drops; nothing else in this test records a drop.
    EXPECT_EQ(store->ShouldDrop(c.process, c.app, resolver), c.dropped);
  }
  // Four cases drop: the first and fourth count for /opt/tool, the second and third for the Host
  // program, which gives 2 and 2.
  auto report = Report(store->MakeReport());
  std::map<std::string, std::uint64_t> counts;
  for (const auto& program : report.programs())
    counts[program.executable_path()] = program.dropped_flows();
  // The process path is counted when both match.
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"/opt/tool", 2},
                                                          {"/Applications/Host.app/Host", 2}}));
}

TEST_F(EnforcementPolicyStoreTest, ProcessTablePathIsNeverMatched) {
  // Same pid and start time, but the file is no longer the one the token names.
  const std::string token = proc_.Add(100, "/opt/tool", 10);
  // The token was made when the executable's inode was 10; it is now 11. The process table still
  // shows the listed path, but that is no proof the token's program ran from it.
  proc_.processes[100].exe = ExeKey{1, 11};
  SourceProcessResolver resolver(proc_, std::nullopt);
  auto store = MakeStore(File());
  ASSERT_TRUE(store->Apply(Policy({"/opt/tool"})));
  EXPECT_FALSE(store->ShouldDrop(token, "", resolver));
}

TEST_F(EnforcementPolicyStoreTest, DropsAreCoalescedIntoOneReportASecond) {
  auto store = MakeStore(File());
  ASSERT_TRUE(store->Apply(Policy({"/opt/a", "/opt/b"})));
  runner_.Advance(1000);  // the report the accepted policy scheduled
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(Report(reports_[0]).programs_size(), 0);

  // Lets time pass with nothing scheduled, so that the next report's second is counted from the
  // first drop and not from the previous report.
  runner_.Advance(5000);
  const std::int64_t first_drop = kCreatedAt + runner_.now_ms();
  // The first drop, at 6000 ms, sets the report for 7000. The drops at 6300 and 6600 join it
  // without pushing it back.
  store->RecordDrop("/opt/a");
  runner_.Advance(300);
  store->RecordDrop("/opt/a");
  runner_.Advance(300);
  store->RecordDrop("/opt/a");
  EXPECT_EQ(reports_.size(), 1u);
  runner_.Advance(399);
  // At 6999 ms nothing has been sent; the next millisecond completes the second.
  EXPECT_EQ(reports_.size(), 1u);
  runner_.Advance(1);
  ASSERT_EQ(reports_.size(), 2u);
  auto report = Report(reports_[1]);
  // The start of counting is the store's creation at runner time 0, not the first drop or the
  // previous report.
  EXPECT_EQ(report.since_unix_ms(), kCreatedAt);
  ASSERT_EQ(report.programs_size(), 1);
  EXPECT_EQ(report.programs(0).executable_path(), "/opt/a");
  EXPECT_EQ(report.programs(0).dropped_flows(), 3u);
  // The latest of the three drops, 300 + 300 ms after the first.
  EXPECT_EQ(report.programs(0).last_dropped_unix_ms(), first_drop + 600);

  // Counts are cumulative; a drop after the send schedules the next report.
  store->RecordDrop("/opt/b", 2);
  runner_.Advance(1000);
  ASSERT_EQ(reports_.size(), 3u);
  // /opt/a is still listed with its earlier count although only /opt/b dropped since the last
  // report.
  EXPECT_EQ(Report(reports_[2]).programs_size(), 2);

  // A program that leaves the list leaves the reports.
  ASSERT_TRUE(store->Apply(Policy({"/opt/b"})));
  // No drop is pending here: accepting a list schedules a report by itself.
  runner_.Advance(1000);
  ASSERT_EQ(reports_.size(), 4u);
  auto after = Report(reports_[3]);
  ASSERT_EQ(after.programs_size(), 1);
  EXPECT_EQ(after.programs(0).executable_path(), "/opt/b");
  EXPECT_EQ(after.programs(0).dropped_flows(), 2u);

  // A drop for a program no longer listed is not counted.
  store->RecordDrop("/opt/a");
  EXPECT_EQ(Report(store->MakeReport()).programs_size(), 1);
}

// Connect reports the kernel queue could not hold are counted in the reports, cumulatively
// and saturating, and each new count schedules a report even with nothing blocked.
TEST_F(EnforcementPolicyStoreTest, MissedFlowEventsAreReported) {
  auto store = MakeStore(File());
  EXPECT_EQ(Report(store->MakeReport()).missed_flow_events(), 0u);
  // PollDatagrams calls this at each poll, mostly with 0, so a zero must not schedule a report.
  store->RecordMissedFlowEvents(0);
  EXPECT_EQ(runner_.pending(), 0u);
  store->RecordMissedFlowEvents(7);
  store->RecordMissedFlowEvents(5);
  runner_.Advance(1000);
  ASSERT_EQ(reports_.size(), 1u);
  // Both counts fell within the same second and arrive as one report: 7 + 5 = 12.
  EXPECT_EQ(Report(reports_[0]).missed_flow_events(), 12u);
  // Added to 12 this would wrap around to 11; the count stops at the maximum instead.
  store->RecordMissedFlowEvents(UINT64_MAX);
  runner_.Advance(1000);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(Report(reports_[1]).missed_flow_events(), UINT64_MAX);
}

// The end of the flows open at a registration goes out at once, marked; no other report is.
TEST_F(EnforcementPolicyStoreTest, LiveFlowsCompleteIsSentAtOnceAndMarked) {
  auto store = MakeStore(File());
  // Schedules an ordinary report for 1000 ms. The marked one below goes out before it and does not
  // cancel it.
  store->RecordMissedFlowEvents(3);
  store->PublishLiveFlowsComplete();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(Report(reports_[0]).live_flows_complete());
  EXPECT_EQ(Report(reports_[0]).missed_flow_events(), 3u);
  runner_.Advance(1000);
  ASSERT_EQ(reports_.size(), 2u);
  // The mark belongs to that single message. If it stuck, the application would take a later
  // report as the end of another replay and close flows it had not heard of.
  EXPECT_FALSE(Report(reports_[1]).live_flows_complete());
  EXPECT_FALSE(Report(store->MakeReport()).live_flows_complete());
}

// The mode is unspecified until the filter has chosen one, then in every report.
TEST_F(EnforcementPolicyStoreTest, ReportsTheEnforcementMode) {
  auto store = MakeStore(File());
  EXPECT_EQ(Report(store->MakeReport()).enforcement_mode(),
            velk::macos::v1::ENFORCEMENT_MODE_UNSPECIFIED);
  for (auto mode : {velk::macos::v1::ENFORCEMENT_MODE_SOCKET_DESTROY,
                    velk::macos::v1::ENFORCEMENT_MODE_KERNEL_HOOKS}) {
    // Set again with another value to show that the latest mode replaces the earlier one.
    store->SetEnforcementMode(mode);
    EXPECT_EQ(Report(store->MakeReport()).enforcement_mode(), mode);
  }
}

TEST_F(EnforcementPolicyStoreTest, FirstReportWithoutAFile) {
  // Moves the clock before the store exists, so the start time in the report must come from its
  // creation and not from a fixed value.
  runner_.Advance(12345);
  auto store = MakeStore(File());
  auto report = Report(store->MakeReport());
  EXPECT_EQ(report.since_unix_ms(), kCreatedAt + 12345);
  EXPECT_EQ(report.programs_size(), 0);
  // Neither starting without a saved list nor calling MakeReport schedules anything to be sent.
  EXPECT_EQ(runner_.pending(), 0u);
}

}  // namespace
}  // namespace velk::network_filter
