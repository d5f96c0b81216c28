/*
 * Finds what a Linux machine starts by itself, from systemd units, autostart entries and crontabs,
 * and turns each into a launch item. The place functions list the folders and files below a root
 * prefix; scan_launch_places takes them in order and picks a reader by source, and all readers
 * append to one LaunchScan. A file that cannot be read adds to its unreadable count and the scan
 * goes on, while a folder that exists but cannot be listed ends the scan without a result. File
 * contents come in through read_bounded_file alone.
 */
#include "platform/inventory/launch_item_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/inventory/linux_launch_sources.h"

namespace velk::inventory {
namespace {

using velk::v1::LaunchItem;

// Label, program and interval are set only when the definition has them, so a reader can tell "not
// given" from an empty value or 0.
LaunchItem make_item(velk::v1::LaunchItemKind kind, const std::string& identifier,
                     const LaunchItemDefinition& d, ExecutableInspector& inspector) {
  LaunchItem item;
  item.set_kind(kind);
  item.set_identifier(identifier);
  if (d.label) item.set_label(*d.label);
  if (d.program_path) *item.mutable_program() = inspector.executableFacts(*d.program_path);
  item.set_run_at_load(d.run_at_load);
  item.set_keep_alive(d.keep_alive);
  item.set_disabled(d.disabled);
  if (d.start_interval_seconds) item.set_start_interval_seconds(*d.start_interval_seconds);
  item.set_has_calendar_schedule(d.has_calendar_schedule);
  return item;
}

// A unit linked to /dev/null is masked: systemd will not start it whatever it says.
bool is_masked(const std::string& path) {
  char target[64];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target));
  // readlink adds no closing zero byte, so the length has to be compared too: "/dev/null" is
  // exactly 9 bytes. A path that is not a link gives -1 and is not masked.
  return n == 9 && std::string_view(target, 9) == "/dev/null";
}

// For example "backup" counts, while "backup~", "backup.sh" and "backup.dpkg-old" do not.
bool crontab_name_counts(const std::string& name) {
  // As run-parts and cron skip them: hidden files, backups and package-manager leftovers.
  return !name.starts_with(".") && !name.ends_with("~") &&
         name.find(".dpkg-") == std::string::npos && name.find('.') == std::string::npos;
}

void scan_crontab(const std::string& path, bool with_user, velk::v1::LaunchItemKind kind,
                  ExecutableInspector& inspector, LaunchScan& scan, bool missing_is_empty,
                  std::optional<uid_t> owner = std::nullopt) {
  std::optional<std::string> text = read_bounded_file(path, kMaxLaunchFileBytes, owner);
  if (!text) {
    struct stat st {};
    // lstat looks at the name itself, so a dangling link counts as unreadable. Only a name that
    // does not exist at all passes as "no crontab".
    if (!(missing_is_empty && lstat(path.c_str(), &st) != 0 && errno == ENOENT)) ++scan.unreadable;
    return;
  }
  for (const CrontabJob& job : crontab_jobs(*text, with_user)) {
    // The line number keeps jobs of one file apart: a job with line number 3 in /etc/crontab gets
    // the identifier "/etc/crontab:3".
    scan.items.push_back(
        make_item(kind, path + ":" + std::to_string(job.line_number), job.definition, inspector));
  }
}

void scan_units(const LaunchPlace& place, const std::vector<std::string>& names,
                ExecutableInspector& inspector, LaunchScan& scan) {
  for (const std::string& name : names) {
    const bool service = name.ends_with(".service");
    const bool timer = name.ends_with(".timer");
    if (!service && !timer) continue;
    const std::string path = place.path + "/" + name;
    // Must come before the read: /dev/null is not a regular file, so a masked unit would otherwise
    // be counted as unreadable instead of reported as disabled.
    if (is_masked(path)) {
      LaunchItemDefinition masked;
      masked.label = name;
      masked.disabled = true;
      scan.items.push_back(make_item(place.kind, path, masked, inspector));
      continue;
    }
    std::optional<std::string> text = read_bounded_file(path, kMaxLaunchFileBytes);
    if (!text) {
      ++scan.unreadable;
      continue;
    }
    const IniSections unit = parse_ini(*text, true);
    LaunchItemDefinition d;
    if (service) {
      d = service_unit_definition(name, unit);
    } else {
      // The timer's service is looked up only in the timer's own folder. The search starts just
      // past the joining slash, so a name with another slash, such as "../x.service", is not read.
      // Without a readable service the timer is still reported, and nothing is added to the
      // unreadable count.
      const std::string service_path = place.path + "/" + timer_service_name(name, unit);
      std::optional<std::string> service_text =
          service_path.find('/', place.path.size() + 1) == std::string::npos
              ? read_bounded_file(service_path, kMaxLaunchFileBytes)
              : std::nullopt;
      std::optional<IniSections> started;
      if (service_text) started = parse_ini(*service_text, true);
      d = timer_unit_definition(name, unit, started ? &*started : nullptr);
    }
    scan.items.push_back(make_item(place.kind, path, d, inspector));
  }
}

}  // namespace

// The parts are simply joined, so the home must start with a slash: root "/tmp/r" and home
// "/home/alice" give "/tmp/r/home/alice/.config/autostart". An empty root means the machine
// itself.
std::vector<LaunchPlace> user_launch_places(const std::string& root, const std::string& home,
                                            const std::string& user_name) {
  using velk::v1::LAUNCH_ITEM_KIND_LOGIN_ITEM;
  using velk::v1::LAUNCH_ITEM_KIND_USER_AGENT;
  std::vector<LaunchPlace> places = {
      {root + home + "/.config/systemd/user", LAUNCH_ITEM_KIND_USER_AGENT,
       LaunchSource::kSystemdUnits},
      {root + home + "/.config/autostart", LAUNCH_ITEM_KIND_LOGIN_ITEM, LaunchSource::kAutostart},
  };
  // A user name with a "/" would leave the spool folder.
  if (!user_name.empty() && user_name.find('/') == std::string::npos && user_name != "." &&
      user_name != "..") {
    places.push_back({root + "/var/spool/cron/crontabs/" + user_name, LAUNCH_ITEM_KIND_USER_AGENT,
                      LaunchSource::kCrontabFile});
  }
  return places;
}

std::vector<LaunchPlace> global_agent_launch_places(const std::string& root) {
  using velk::v1::LAUNCH_ITEM_KIND_GLOBAL_AGENT;
  return {
      {root + "/etc/systemd/user", LAUNCH_ITEM_KIND_GLOBAL_AGENT, LaunchSource::kSystemdUnits},
      {root + "/usr/lib/systemd/user", LAUNCH_ITEM_KIND_GLOBAL_AGENT, LaunchSource::kSystemdUnits},
      {root + "/etc/xdg/autostart", velk::v1::LAUNCH_ITEM_KIND_LOGIN_ITEM,
       LaunchSource::kAutostart},
  };
}

std::vector<LaunchPlace> daemon_launch_places(const std::string& root) {
  using velk::v1::LAUNCH_ITEM_KIND_DAEMON;
  return {
      {root + "/etc/systemd/system", LAUNCH_ITEM_KIND_DAEMON, LaunchSource::kSystemdUnits},
      {root + "/usr/lib/systemd/system", LAUNCH_ITEM_KIND_DAEMON, LaunchSource::kSystemdUnits},
      {root + "/etc/crontab", LAUNCH_ITEM_KIND_DAEMON, LaunchSource::kSystemCrontabFile},
      {root + "/etc/cron.d", LAUNCH_ITEM_KIND_DAEMON, LaunchSource::kSystemCrontabDir},
  };
}

// A missing folder is an empty list, but any other failure gives no list at all. Sorting makes the
// result independent of the order the file system returns.
std::optional<std::vector<std::string>> sorted_directory_entries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
    errno = 0;
  }
  // Taken before closedir, which may change errno.
  const bool failed = errno != 0;
  closedir(dir);
  if (failed) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

DirectoryState directory_state(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    closedir(dir);
    return DirectoryState::kListable;
  }
  // A file in the folder's place or a lack of permission counts as refused; only a name that does
  // not exist is missing.
  return errno == ENOENT ? DirectoryState::kMissing : DirectoryState::kRefused;
}

std::optional<std::string> read_bounded_file(const std::string& path, uint64_t max_bytes,
                                             std::optional<uid_t> owner) {
  // O_NONBLOCK keeps a named pipe without a writer from blocking the open. When an owner is
  // required, a link as the last part of the path is refused, so the check applies to the file of
  // that very name.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (owner ? O_NOFOLLOW : 0));
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Checks the open descriptor and not the path, so the file that was checked is also the one that
  // is read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!owner || st.st_uid == *owner) &&
      st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= max_bytes) {
    // Read to the end rather than trusting the size: files under /proc report 0, and a file
    // that grows meanwhile must still stay within the bound.
    std::string data;
    char buffer[16384];
    bool ok = true;
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      // The data never exceeds the bound, so the subtraction cannot wrap. With a bound of 20000, a
      // first read of 16384 leaves 3616, and a further 4000 bytes reject the whole file instead of
      // cutting it short.
      if (static_cast<uint64_t>(n) > max_bytes - data.size()) {
        ok = false;
        break;
      }
      data.append(buffer, static_cast<size_t>(n));
    }
    if (ok) out = std::move(data);
  }
  close(fd);
  return out;
}

std::optional<LaunchScan> scan_launch_places(const std::vector<LaunchPlace>& places,
                                             ExecutableInspector& inspector) {
  LaunchScan scan;
  for (const LaunchPlace& place : places) {
    // Single crontab files are handled before the listing below, which would fail on them and end
    // the scan.
    if (place.source == LaunchSource::kCrontabFile ||
        place.source == LaunchSource::kSystemCrontabFile) {
      scan_crontab(place.path, place.source == LaunchSource::kSystemCrontabFile, place.kind,
                   inspector, scan, true, place.owner);
      continue;
    }
    std::optional<std::vector<std::string>> names = sorted_directory_entries(place.path);
    // Drops what was collected so far, so a caller never gets a list that silently lacks a whole
    // folder.
    if (!names) return std::nullopt;
    switch (place.source) {
      case LaunchSource::kSystemdUnits:
        scan_units(place, *names, inspector, scan);
        break;
      case LaunchSource::kAutostart:
        for (const std::string& name : *names) {
          if (!name.ends_with(".desktop")) continue;
          const std::string path = place.path + "/" + name;
          std::optional<std::string> text = read_bounded_file(path, kMaxLaunchFileBytes);
          if (!text) {
            ++scan.unreadable;
            continue;
          }
          // Removes the 8 characters of ".desktop": "own.desktop" becomes "own".
          const std::string id = name.substr(0, name.size() - 8);
          std::optional<LaunchItemDefinition> d = autostart_definition(id, parse_ini(*text, false));
          // The file was read but defines no launch item, so it is skipped without counting as
          // unreadable.
          if (!d) continue;
          scan.items.push_back(make_item(place.kind, path, *d, inspector));
        }
        break;
      case LaunchSource::kSystemCrontabDir:
        for (const std::string& name : *names) {
          if (!crontab_name_counts(name)) continue;
          // The name was listed a moment ago, so a file that is missing now counts as unreadable.
          scan_crontab(place.path + "/" + name, true, place.kind, inspector, scan, false);
        }
        break;
      default:
        break;
    }
  }
  return scan;
}

}  // namespace velk::inventory
