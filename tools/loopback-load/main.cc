// velk-loopback-load: a load of our own for developers and for checking the suite on a busy
// machine. It makes short TCP connections on loopback at a steady rate, and optionally holds a
// number of connections open beside them, to listeners of its own; it stops by itself after
// its duration or its connection count, whichever comes first, and prints what it did.
//
//   velk-loopback-load [--rate=N] [--seconds=S] [--hold=M] [--hold-seconds=H] [--count=C]
//                      [--ipv6] [--reset] [--quiet]
//
//   --rate=N          short connections a second (default 1000, at most 20000; 0 for none)
//   --seconds=S       how long the short connections run (default 60, at most 7200)
//   --hold=M          connections opened at the start and held open (default 0, at most 20000)
//   --hold-seconds=H  how long they are held (default: the whole run)
//   --count=C         stop after C short connections (default: no count bound)
//   --ipv6            connect to ::1 instead of 127.0.0.1
//   --reset           end each short connection with a reset instead of an orderly close
//   --quiet           no progress line every 10 s
//
// Every connection goes to a loopback address only, to listeners of this process, so nothing
// leaves the machine. A short connection is opened, then closed by the connecting side; the
// accepting side closes on the end it reads. Several listeners share the load, so that the
// connections waiting out their close on one destination do not run out of local ports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kMaxRate = 20'000;
constexpr int64_t kMaxSeconds = 7'200;
constexpr int64_t kMaxHold = 20'000;
constexpr int kListeners = 8;

struct Options {
  int64_t rate = 1000;
  int64_t seconds = 60;
  int64_t hold = 0;
  std::optional<int64_t> holdSeconds;
  std::optional<int64_t> count;
  bool ipv6 = false;
  bool reset = false;
  bool quiet = false;
};

std::atomic<bool> interrupted{false};

void onSignal(int) { interrupted.store(true); }

bool parseNumber(std::string_view text, int64_t low, int64_t high, int64_t& out) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

constexpr const char* kUsage =
    "usage: velk-loopback-load [--rate=N] [--seconds=S] [--hold=M] [--hold-seconds=H]\n"
    "                          [--count=C] [--ipv6] [--reset] [--quiet]\n"
    "\n"
    "Short TCP connections on loopback to listeners of its own, beside connections held open;\n"
    "it stops after its duration or its connection count, whichever comes first.\n"
    "\n"
    "  --rate=N          short connections a second (default 1000, at most 20000; 0 for none)\n"
    "  --seconds=S       how long the short connections run (default 60, at most 7200)\n"
    "  --hold=M          connections opened at the start and held open (default 0, at most "
    "20000)\n"
    "  --hold-seconds=H  how long they are held (default: the whole run)\n"
    "  --count=C         stop after C short connections (default: no count bound)\n"
    "  --ipv6            connect to ::1 instead of 127.0.0.1\n"
    "  --reset           end each short connection with a reset instead of an orderly close\n"
    "  --quiet           no progress line every 10 s\n"
    "  --help            print this and exit\n";

// Nothing when the run must not start: the usage was asked for (`help` set) or an argument
// is wrong (said on standard error, with the usage).
std::optional<Options> parseOptions(int argc, char** argv, bool& help) {
  Options options;
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return std::nullopt;
    }
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? "" : arg.substr(equals + 1);
    int64_t number = 0;
    bool ok = true;
    if (name == "--rate") {
      ok = parseNumber(value, 0, kMaxRate, options.rate);
    } else if (name == "--seconds") {
      ok = parseNumber(value, 1, kMaxSeconds, options.seconds);
    } else if (name == "--hold") {
      ok = parseNumber(value, 0, kMaxHold, options.hold);
    } else if (name == "--hold-seconds") {
      ok = parseNumber(value, 0, kMaxSeconds, number);
      options.holdSeconds = number;
    } else if (name == "--count") {
      ok = parseNumber(value, 0, kMaxRate * kMaxSeconds, number);
      options.count = number;
    } else if (arg == "--ipv6") {
      options.ipv6 = true;
    } else if (arg == "--reset") {
      options.reset = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "velk-loopback-load: bad argument %s\n%s", argv[i], kUsage);
      return std::nullopt;
    }
  }
  return options;
}

// A loopback address of the chosen family with `port` (network order).
sockaddr_storage loopback(bool ipv6, in_port_t port, socklen_t& length) {
  sockaddr_storage storage{};
  if (ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    address->sin6_port = port;
    length = sizeof(sockaddr_in6);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = port;
    length = sizeof(sockaddr_in);
  }
  return storage;
}

// The accepting side: takes every connection of the listeners and closes each once its peer
// has closed (a short connection at once, a held one when the holder lets go).
class Acceptor {
 public:
  explicit Acceptor(bool ipv6) : ipv6_(ipv6) {}
  ~Acceptor() {
    stop();
    for (const int fd : listeners_) ::close(fd);
    if (epoll_ >= 0) ::close(epoll_);
  }

  bool open() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    for (int i = 0; i < kListeners; ++i) {
      const int fd =
          ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      socklen_t length = 0;
      sockaddr_storage address = loopback(ipv6_, 0, length);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::listen(fd, 4096) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
      }
      listeners_.push_back(fd);
      ports_.push_back(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = static_cast<uint64_t>(fd) | kListenerBit;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  const std::vector<in_port_t>& ports() const { return ports_; }
  int64_t accepted() const { return accepted_.load(); }

 private:
  static constexpr uint64_t kListenerBit = uint64_t{1} << 32;

  void run() {
    std::vector<epoll_event> events(256);
    std::vector<char> sink(4096);
    while (!stopping_.load()) {
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < ready; ++i) {
        const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
        if (events[i].data.u64 & kListenerBit) {
          for (int connection;
               (connection = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            accepted_.fetch_add(1);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = static_cast<uint64_t>(connection);
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection, &event) != 0) ::close(connection);
          }
          continue;
        }
        // Readable on an accepted connection: its peer closed (nothing else is ever sent).
        const ssize_t got = ::read(fd, sink.data(), sink.size());
        if (got <= 0 || (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) ::close(fd);
      }
    }
    // The accepted connections still open are closed with the process.
  }

  bool ipv6_;
  int epoll_ = -1;
  std::vector<int> listeners_;
  std::vector<in_port_t> ports_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> accepted_{0};
};

// One connection to the listener `index`; its descriptor, or -1.
int connectTo(const Acceptor& acceptor, bool ipv6, size_t index) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t length = 0;
  const sockaddr_storage address =
      loopback(ipv6, acceptor.ports()[index % acceptor.ports().size()], length);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void closeConnection(int fd, bool reset) {
  if (reset) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  }
  ::close(fd);
}

// Room for the held connections, both of their ends, in this one process.
bool raiseDescriptorLimit(int64_t hold) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = static_cast<rlim_t>(2 * hold + 1024);
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  const std::optional<Options> parsed = parseOptions(argc, argv, help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed) return 2;
  const Options& options = *parsed;
  if (!raiseDescriptorLimit(options.hold)) {
    std::fprintf(stderr, "velk-loopback-load: too few descriptors for %lld held connections\n",
                 static_cast<long long>(options.hold));
    return 2;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGPIPE, SIG_IGN);

  Acceptor acceptor(options.ipv6);
  if (!acceptor.open()) {
    std::fprintf(stderr, "velk-loopback-load: no loopback listener: %s\n", std::strerror(errno));
    return 1;
  }

  const Clock::time_point started = Clock::now();
  const Clock::time_point end = started + std::chrono::seconds(options.seconds);
  const Clock::time_point holdEnd =
      started + std::chrono::seconds(options.holdSeconds.value_or(options.seconds));

  std::vector<int> held;
  held.reserve(static_cast<size_t>(options.hold));
  int64_t failedHolds = 0;
  for (int64_t i = 0; i < options.hold && !interrupted.load(); ++i) {
    const int fd = connectTo(acceptor, options.ipv6, static_cast<size_t>(i));
    if (fd >= 0) {
      held.push_back(fd);
    } else {
      ++failedHolds;
    }
  }

  int64_t made = 0, failed = 0;
  Clock::time_point nextReport = started + std::chrono::seconds(10);
  const int64_t limit = options.count.value_or(INT64_MAX);
  while (!interrupted.load() && made + failed < limit) {
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    if (!held.empty() && now >= holdEnd) {
      for (const int fd : held) closeConnection(fd, false);
      held.clear();
    }
    if (!options.quiet && now >= nextReport) {
      std::fprintf(stderr, "velk-loopback-load: %lld s, %lld connections, %lld failed\n",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::seconds>(now - started).count()),
                   static_cast<long long>(made), static_cast<long long>(failed));
      nextReport += std::chrono::seconds(10);
    }
    // Connections due by now at the rate; the pace catches up after a stall, never beyond.
    const int64_t due =
        options.rate == 0
            ? 0
            : options.rate *
                  std::chrono::duration_cast<std::chrono::microseconds>(now - started).count() /
                  1'000'000;
    if (made + failed >= due) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      continue;
    }
    const int fd = connectTo(acceptor, options.ipv6, static_cast<size_t>(made + failed));
    if (fd >= 0) {
      ++made;
      closeConnection(fd, options.reset);
    } else {
      ++failed;
    }
  }
  // Held connections outlast the short ones only within their own time.
  while (!held.empty() && !interrupted.load() && Clock::now() < holdEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const int fd : held) closeConnection(fd, false);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // Give the accepting side a moment to take the last closes before it stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  acceptor.stop();
  std::printf(
      "velk-loopback-load: %lld short connections (%lld failed) in %.1f s, %.0f a second; "
      "%lld held (%lld failed); %lld accepted\n",
      static_cast<long long>(made), static_cast<long long>(failed), elapsed / 1000.0,
      elapsed > 0 ? made * 1000.0 / elapsed : 0.0,
      static_cast<long long>(options.hold - failedHolds), static_cast<long long>(failedHolds),
      static_cast<long long>(acceptor.accepted()));
  return failed == 0 && failedHolds == 0 ? 0 : 1;
}
