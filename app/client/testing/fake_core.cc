#include "app/client/testing/fake_core.h"

#include <cstdlib>
#include <cstring>

#include "schema/message_util.h"

namespace velk::app::testing {
namespace {

// Set by the constructor and cleared by the destructor. Apart from destroy, the C functions use it
// without a null check, so a fake must be alive whenever they run.
FakeCore* g_current = nullptr;

// Copies by length, so bytes with zeros inside are recorded whole; a null pointer gives an empty
// string.
std::string bytesOf(const uint8_t* bytes, size_t len) {
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes), len);
}

}  // namespace

// Static members have the plain function types the table needs, and being one struct lets a single
// friend declaration open the fake's private methods to them. It stays outside the unnamed
// namespace because that friend declaration names it in the enclosing one.
struct Trampolines {
  static CoreHandle create(const char* path, char** err_out) {
    if (err_out) *err_out = nullptr;
    FakeCore& fake = *g_current;
    {
      // The lock ends with this block: handOutError below takes the same mutex, which is not
      // recursive, so holding it on would deadlock. Failed creations are recorded as well.
      std::lock_guard guard(fake.mutex_);
      fake.created_paths_.emplace_back(path);
      fake.created_on_threads_.push_back(std::this_thread::get_id());
    }
    if (fake.createFails) {
      if (err_out) *err_out = fake.handOutError(fake.createError);
      return nullptr;
    }
    return fake.handOutHandle();
  }
  static void destroy(CoreHandle handle) {
    // Unlike the other functions, this one tolerates a fake that is already gone, so a client may
    // outlive it and still close its handle.
    if (handle == nullptr || g_current == nullptr) return;
    std::lock_guard guard(g_current->mutex_);
    ++g_current->destroyed_;
  }
  static void freeBuffer(uint8_t* ptr, size_t len) { g_current->freeBuffer(ptr, len); }
  static void freeError(char* text) { g_current->freeError(text); }

  static int32_t ingest(CoreHandle, const uint8_t* bytes, size_t len, char** err_out) {
    *err_out = nullptr;
    FakeCore& fake = *g_current;
    FakeCore::Call call{"ingest", bytesOf(bytes, len), {}, 0};
    fake.record(call);
    FakeCore::IngestReply reply;
    // Runs without the mutex, so a hook may call calls() or count(). The error goes out whatever
    // the outcome is, which lets a test pair a text with an accepted observation.
    if (fake.onIngest) reply = fake.onIngest(call.input);
    *err_out = fake.handOutError(reply.error);
    return reply.outcome;
  }
  static bool snapshot(CoreHandle, int64_t since, size_t, size_t, uint8_t** output,
                       size_t* output_len, char** err_out) {
    FakeCore& fake = *g_current;
    // Only the start time is kept; the two limits are not recorded.
    fake.record({"snapshot", {}, {}, since});
    FakeCore::Reply reply;
    if (fake.onSnapshot) {
      reply = fake.onSnapshot();
    } else {
      // Encoded anew at each call, so a change a test makes to the message between two reads shows
      // in the second.
      reply.output = schema::encode(fake.snapshot);
    }
    fake.handOut(reply, output, output_len, err_out);
    return reply.ok;
  }
  // Common path of the calls that return only success and an error text. Arguments a function
  // lacks are recorded as an empty string or 0.
  static bool simple(const char* name, const std::string& input, int64_t number, char** err_out) {
    FakeCore& fake = *g_current;
    FakeCore::Call call{name, input, {}, number};
    fake.record(call);
    FakeCore::Reply reply = fake.answer(call);
    *err_out = fake.handOutError(reply.error);
    return reply.ok;
  }
  static bool rule(CoreHandle, const uint8_t* b, size_t n, char** e) {
    return simple("rule", bytesOf(b, n), 0, e);
  }
  static bool block(CoreHandle, const uint8_t* b, size_t n, char** e) {
    return simple("block", bytesOf(b, n), 0, e);
  }
  static bool trust(CoreHandle, const uint8_t* b, size_t n, char** e) {
    return simple("trust", bytesOf(b, n), 0, e);
  }
  static bool paused(CoreHandle, bool p, char** e) { return simple("paused", {}, p ? 1 : 0, e); }
  static bool limit(CoreHandle, uint64_t l, char** e) {
    // The record holds signed numbers, so a limit above INT64_MAX appears negative: UINT64_MAX
    // reads back as -1.
    return simple("limit", {}, static_cast<int64_t>(l), e);
  }
  static bool clear(CoreHandle, char** e) { return simple("clear", {}, 0, e); }
  // The index is a template argument because a plain C function pointer cannot carry data. Each
  // instance records its own name, so ai<2> appears as "ai2".
  template <int kIndex>
  static bool ai(CoreHandle, const uint8_t* b, size_t n, uint8_t** output, size_t* output_len,
                 char** err_out) {
    FakeCore& fake = *g_current;
    FakeCore::Call call{"ai" + std::to_string(kIndex), bytesOf(b, n), {}, 0};
    fake.record(call);
    FakeCore::Reply reply = fake.answer(call);
    fake.handOut(reply, output, output_len, err_out);
    return reply.ok;
  }
  static bool openGeoip(CoreHandle, const char* city, const char* asn, char** e) {
    FakeCore& fake = *g_current;
    // Both texts build a std::string, so neither pointer may be null.
    FakeCore::Call call{"open_geoip", city, asn, 0};
    fake.record(call);
    FakeCore::Reply reply = fake.answer(call);
    *e = fake.handOutError(reply.error);
    return reply.ok;
  }
  // The default reply is success with a null output, which the client takes as an address without
  // a location. The client's own lookup that settles writes after an ingest lands here too, so a
  // test counting "locate" may see it.
  static bool locate(CoreHandle, const char* ip, const char* language, uint8_t** output,
                     size_t* output_len, char** err_out) {
    FakeCore& fake = *g_current;
    FakeCore::Call call{"locate", ip, language, 0};
    fake.record(call);
    FakeCore::Reply reply = fake.answer(call);
    fake.handOut(reply, output, output_len, err_out);
    return reply.ok;
  }
  static bool buildEpoch(const char* path, int kind, uint64_t* epoch, char** e) {
    FakeCore& fake = *g_current;
    FakeCore::Call call{"build_epoch", path, {}, kind};
    fake.record(call);
    FakeCore::Reply reply = fake.answer(call);
    *e = fake.handOutError(reply.error);
    // Written only on success; after a failure the caller's variable keeps its earlier value.
    if (reply.ok) *epoch = fake.epoch;
    return reply.ok;
  }
  static bool install(const char* from, const char* to, int kind, uint64_t* epoch, char** e) {
    FakeCore& fake = *g_current;
    FakeCore::Call call{"install", from, to, kind};
    fake.record(call);
    FakeCore::Reply reply = fake.answer(call);
    *e = fake.handOutError(reply.error);
    if (reply.ok) *epoch = fake.epoch;
    return reply.ok;
  }
};

// The newest fake takes over, even while an older one still exists.
FakeCore::FakeCore() { g_current = this; }

FakeCore::~FakeCore() {
  // Whatever is still out was leaked by the caller; give it back so sanitizers stay quiet
  // about the fake itself.
  for (auto& [pointer, is_error] : live_) {
    // The flag picks the matching release: error texts come from malloc and buffers from new[],
    // and mixing the two is undefined behaviour.
    if (is_error) {
      std::free(const_cast<void*>(pointer));
    } else {
      delete[] static_cast<const uint8_t*>(pointer);
    }
  }
  // An older fake that ends after a newer one was made must not clear the newer one's
  // registration.
  if (g_current == this) g_current = nullptr;
}

const CoreFunctions& FakeCore::functions() const {
  // Built once and shared by all fakes, so a reference to it stays valid after any one of them
  // ends; the fake is looked up at each call, not stored here.
  static const CoreFunctions functions = {
      .create = Trampolines::create,
      .destroy = Trampolines::destroy,
      .freeBuffer = Trampolines::freeBuffer,
      .freeError = Trampolines::freeError,
      .ingestObservation = Trampolines::ingest,
      .snapshot = Trampolines::snapshot,
      .updateBlockList = Trampolines::block,
      .updateRuleSetting = Trampolines::rule,
      .updateTrustList = Trampolines::trust,
      .setPaused = Trampolines::paused,
      .setDatabaseLimit = Trampolines::limit,
      .clearLocalData = Trampolines::clear,
      .ai = {Trampolines::ai<0>, Trampolines::ai<1>, Trampolines::ai<2>},
      .openLocationDatabases = Trampolines::openGeoip,
      .locateAddress = Trampolines::locate,
      .readLocationDatabase = Trampolines::buildEpoch,
      .installLocationDatabase = Trampolines::install,
  };
  return functions;
}

CoreHandle FakeCore::handOutHandle() {
  // Any non-null address serves: the client never looks behind it.
  return reinterpret_cast<CoreHandle>(&handle_token_);
}

void FakeCore::record(Call call) {
  std::lock_guard guard(mutex_);
  calls_.push_back(std::move(call));
}

FakeCore::Reply FakeCore::answer(const Call& call) {
  // Called without the mutex held, so the hook may query the fake, whose records already include
  // this call.
  if (onCall) return onCall(call);
  return Reply{};
}

void FakeCore::handOut(const Reply& reply, uint8_t** output, size_t* output_len, char** err_out) {
  *output = nullptr;
  *output_len = 0;
  *err_out = handOutError(reply.error);
  // The error was set before this return, so a reply can carry an error, an output, both or
  // neither.
  if (!reply.output) return;
  // new[] of zero bytes still gives a distinct non-null pointer: the empty message's form.
  auto* data = new uint8_t[reply.output->size()];
  std::memcpy(data, reply.output->data(), reply.output->size());
  {
    // Taken only now, after handOutError has released the same mutex.
    std::lock_guard guard(mutex_);
    live_[data] = false;
  }
  *output = data;
  *output_len = reply.output->size();
}

char* FakeCore::handOutError(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  // One byte more than the text holds its terminator: "busy" takes 5 bytes.
  char* copy = static_cast<char*>(std::malloc(text->size() + 1));
  std::memcpy(copy, text->c_str(), text->size() + 1);
  std::lock_guard guard(mutex_);
  live_[copy] = true;
  return copy;
}

// The ledger is consulted before the memory is touched. An unknown or already returned pointer, or
// an error text passed here by mistake, is only counted, so the test can go on and report it. The
// length is not checked.
void FakeCore::freeBuffer(uint8_t* ptr, size_t) {
  if (ptr == nullptr) return;
  std::lock_guard guard(mutex_);
  auto it = live_.find(ptr);
  if (it == live_.end() || it->second) {
    ++bad_frees_;
    return;
  }
  // Entry and memory go under one lock. Otherwise another thread could be given the same address
  // and register it before the old entry was erased.
  live_.erase(it);
  delete[] ptr;
}

void FakeCore::freeError(char* text) {
  if (text == nullptr) return;
  std::lock_guard guard(mutex_);
  auto it = live_.find(text);
  // The mirror of freeBuffer: here the entry must be flagged as an error text.
  if (it == live_.end() || !it->second) {
    ++bad_frees_;
    return;
  }
  live_.erase(it);
  std::free(text);
}

// Returns a copy made under the lock, so a test can walk it while the core queue goes on
// recording.
std::vector<FakeCore::Call> FakeCore::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

// Matches the exact recorded name. Creation and destruction are not in this list, so
// count("create") is 0; createdPaths() and destroyed() tell about those.
int FakeCore::count(const std::string& function) const {
  std::lock_guard guard(mutex_);
  int n = 0;
  for (const Call& call : calls_) n += call.function == function ? 1 : 0;
  return n;
}

std::vector<std::string> FakeCore::createdPaths() const {
  std::lock_guard guard(mutex_);
  return created_paths_;
}

std::vector<std::thread::id> FakeCore::createdOnThreads() const {
  std::lock_guard guard(mutex_);
  return created_on_threads_;
}

int FakeCore::destroyed() const {
  std::lock_guard guard(mutex_);
  return destroyed_;
}

// Buffers and error texts count together, so 0 means that neither kind is still held.
int FakeCore::outstanding() const {
  std::lock_guard guard(mutex_);
  return static_cast<int>(live_.size());
}

int FakeCore::badFrees() const {
  std::lock_guard guard(mutex_);
  return bad_frees_;
}

}  // namespace velk::app::testing
