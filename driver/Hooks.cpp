/*
 * Loads the eBPF programs and keeps their maps and hook links pinned under a pin folder, so a
 * restarted daemon resumes on them. Attach is the entry point. It calls Load, which tries the
 * udp_sendmsg trace and falls back to the send tracepoint, and Load calls ReuseMaps, which either
 * takes over matching pinned maps or clears the folder. AttachHooks then updates or creates the
 * pinned links. Three iterators serve Snapshot. A ring buffer passes each hook_event to the sink
 * once the caller polls EventFd and calls Consume, using PollTimeoutMs for the wait.
 */
#include "driver/Hooks.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "zrkestavod.skel.h"

namespace zrkestavod {

namespace {
// Set by Attach and read by the libbpf print callback, which has no context argument.
bool g_verbose = false;

int PrintLibbpf(enum libbpf_print_level level, const char* format, va_list args) {
  // Debug output is always dropped, and everything else is dropped unless verbose was asked for.
  if (!g_verbose || level == LIBBPF_DEBUG) return 0;
  return std::vfprintf(stderr, format, args);
}

std::string LoadFailure(int err) {
  switch (err) {
    case EPERM:
    case EACCES:
      return "not allowed to load eBPF programs: zrkestavod needs CAP_BPF, CAP_PERFMON and CAP_NET_ADMIN";
    case ENOSYS:
      return "the kernel has no eBPF support (the bpf() system call is missing)";
    default:
      return std::string("the kernel refused the eBPF programs (") + std::strerror(err) +
             "); --verbose shows which program and the verifier's report";
  }
}

// The daemon's state, whole pages of it as the kernel maps them.
size_t StateMapSize() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: a 16-byte daemon_state with 4096-byte pages gives (16 + 4095) / 4096
  // * 4096 = 4096.
  return (sizeof(daemon_state) + page - 1) / page * page;
}

// The pinned maps, by the name each is pinned under.
std::vector<bpf_map*> PinnedMaps(zrkestavod_bpf* skel) {
  // ReuseMaps pairs opened fds with this list by index, so both loops there rely on this order.
  return {skel->maps.events, skel->maps.sockets, skel->maps.counters, skel->maps.daemon};
}

std::string PinPath(const std::string& pin_dir, const std::string& name) { return pin_dir + "/" + name; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// True when the pinned map at `fd` has the layout the programs expect.
bool SameLayout(int fd, const bpf_map* map) {
  bpf_map_info info{};
  uint32_t length = sizeof(info);
  if (bpf_obj_get_info_by_fd(fd, &info, &length) != 0) return false;
  // Type, key and value sizes, max entries and flags must all match before a pin is reused.
  return info.type == static_cast<uint32_t>(bpf_map__type(map)) && info.key_size == bpf_map__key_size(map) &&
         info.value_size == bpf_map__value_size(map) && info.max_entries == bpf_map__max_entries(map) &&
         info.map_flags == bpf_map__map_flags(map);
}
}  // namespace

Hooks::~Hooks() {
  // The ring buffer is freed first and the skeleton, which owns the maps behind the ring and the
  // mapped state, near the end.
  if (m_ring != nullptr) ring_buffer__free(m_ring);
  for (bpf_link* link : {m_owners, m_tcp, m_udp}) {
    if (link != nullptr) bpf_link__destroy(link);
  }
  for (bpf_link* link : m_links) bpf_link__destroy(link);  // closes them: the pins keep them attached
  for (int fd : m_link_fds) close(fd);
  if (m_state != nullptr) munmap(m_state, StateMapSize());
  if (m_skel != nullptr) zrkestavod_bpf__destroy(m_skel);
  if (m_cgroup >= 0) close(m_cgroup);
}

bool Hooks::Unpin(const std::string& pin_dir, std::string* error) {
  // A missing folder counts as success, and ENOENT is tolerated at each step. Names are gathered
  // before any unlink, so the directory stream is closed before entries go.
  DIR* dir = opendir(pin_dir.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return true;
    *error = "cannot open " + pin_dir + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    if (unlink(PinPath(pin_dir, name).c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + PinPath(pin_dir, name) + ": " + std::strerror(errno);
      return false;
    }
  }
  if (rmdir(pin_dir.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove " + pin_dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Takes over the pinned maps when all are there with the layout of these programs; pins
// of another layout (an older version) are removed, and the hooks start afresh.
bool Hooks::ReuseMaps(const std::string& pin_dir, std::string* error, std::string* notice) {
  std::vector<int> fds;
  // usable needs every map pinned, opened and matching; any records whether any pin was there at
  // all.
  bool usable = true, any = false;
  for (bpf_map* map : PinnedMaps(m_skel)) {
    const std::string path = PinPath(pin_dir, bpf_map__name(map));
    if (!Exists(path)) {
      usable = false;
      continue;
    }
    any = true;
    int fd = bpf_obj_get(path.c_str());
    if (fd < 0 || !SameLayout(fd, map)) usable = false;
    // Even a failed fd is pushed, so fds stays aligned with PinnedMaps. When a pin is missing,
    // usable is false and the pairing loop never runs.
    fds.push_back(fd);
  }
  if (usable) {
    size_t i = 0;
    for (bpf_map* map : PinnedMaps(m_skel)) {
      if (bpf_map__reuse_fd(map, fds[i++]) != 0) usable = false;
    }
  }
  // Every fd opened here is closed, whether or not it was reused.
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  if (usable) {
    // Tells Attach not to pin the maps again.
    m_resumed = true;
    return true;
  }
  // With no pins at all there is nothing to remove, and only the folder is made.
  if (any) {
    *notice = "the pins in " + pin_dir + " were of another layout (an older version): removed, the hooks start afresh";
    if (!Unpin(pin_dir, error)) return false;
  }
  if (mkdir(pin_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make the pin folder " + pin_dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Hooks::Load(const HookOptions& options, bool trace_function, std::string* error, std::string* notice) {
  // Load runs a second time when the first attempt fails, so the earlier skeleton is dropped and
  // m_resumed is reset.
  if (m_skel != nullptr) zrkestavod_bpf__destroy(m_skel);
  m_resumed = false;
  m_skel = zrkestavod_bpf__open();
  if (m_skel == nullptr) {
    *error = LoadFailure(errno);
    return false;
  }
  // Read-only data must be set before load; filter_cgroup is 0 when the watched cgroup is the
  // root.
  m_skel->rodata->own_netns_cookie = options.own_netns_cookie;
  m_skel->rodata->filter_cgroup = options.cgroup_is_root ? 0 : 1;
  (void)bpf_program__set_autoload(m_skel->progs.on_udp_sendmsg, trace_function);
  (void)bpf_program__set_autoload(m_skel->progs.on_send_length, !trace_function);
  // Records which of the two send programs is loaded, for AttachHooks and SendHook.
  m_sends = trace_function ? m_skel->progs.on_udp_sendmsg : m_skel->progs.on_send_length;
  // Map reuse has to happen before the skeleton loads.
  if (!ReuseMaps(options.pin_dir, error, notice)) return false;
  if (zrkestavod_bpf__load(m_skel) != 0) {
    *error = LoadFailure(errno);
    return false;
  }
  return true;
}

bool Hooks::Attach(const HookOptions& options, Sink sink, std::string* error, std::string* notice) {
  g_verbose = options.verbose;
  libbpf_set_print(PrintLibbpf);
  m_sink = std::move(sink);
  // Checked before anything is opened, since the programs need the kernel's BTF.
  if (access("/sys/kernel/btf/vmlinux", R_OK) != 0) {
    *error = "the kernel has no BTF type information (/sys/kernel/btf/vmlinux is missing): it needs CONFIG_DEBUG_INFO_BTF";
    return false;
  }
  // Stays open for the cgroup attachments, the watched_cgroup entry and the inode check in
  // AttachHooks.
  m_cgroup = open(options.cgroup_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_cgroup < 0) {
    *error = "cannot open the cgroup v2 folder " + options.cgroup_path + ": " + std::strerror(errno);
    return false;
  }
  if (mkdir(options.pin_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make the pin folder " + options.pin_dir + ": " + std::strerror(errno);
    return false;
  }
  // UDP sends are followed by a trace of udp_sendmsg where the kernel allows tracing
  // functions, else by the send tracepoint (which also runs for other sockets' sends).
  if (!Load(options, true, error, notice) && !Load(options, false, error, notice)) return false;
  // Resumed maps are already pinned; new ones are pinned under their map names.
  if (!m_resumed) {
    for (bpf_map* map : PinnedMaps(m_skel)) {
      if (bpf_map__pin(map, PinPath(options.pin_dir, bpf_map__name(map)).c_str()) != 0) {
        *error = "cannot pin the maps in " + options.pin_dir + ": " + std::strerror(errno) +
                 " (is it on a bpf file system?)";
        return false;
      }
    }
  }
  // Maps the daemon map's shared state, which lives on in the pinned map across restarts.
  void* state = mmap(nullptr, StateMapSize(), PROT_READ | PROT_WRITE, MAP_SHARED,
                     bpf_map__fd(m_skel->maps.daemon), 0);
  if (state == MAP_FAILED) {
    *error = std::string("cannot map the daemon's state: ") + std::strerror(errno);
    return false;
  }
  m_state = static_cast<daemon_state*>(state);
  // The cgroup fd is stored only when filtering, matching filter_cgroup set in Load.
  if (!options.cgroup_is_root) {
    const uint32_t key = 0;
    const uint32_t fd = static_cast<uint32_t>(m_cgroup);
    if (bpf_map_update_elem(bpf_map__fd(m_skel->maps.watched_cgroup), &key, &fd, BPF_ANY) != 0) {
      *error = std::string("cannot set the watched cgroup: ") + std::strerror(errno);
      return false;
    }
  }
  // Hooks come before the iterators and the ring buffer, and any failure returns with what was
  // made so far left for the destructor.
  if (!AttachHooks(options, error)) return false;
  for (auto [program, link] : {std::pair{m_skel->progs.socket_owners, &m_owners},
                                std::pair{m_skel->progs.tcp_sockets, &m_tcp},
                                std::pair{m_skel->progs.udp_sockets, &m_udp}}) {
    *link = bpf_program__attach_iter(program, nullptr);
    if (*link == nullptr) {
      *error = std::string("cannot create the socket snapshot iterators: ") + std::strerror(errno);
      return false;
    }
  }
  // OnEvent receives this as its context.
  m_ring = ring_buffer__new(bpf_map__fd(m_skel->maps.events), &Hooks::OnEvent, this, nullptr);
  if (m_ring == nullptr) {
    *error = std::string("cannot map the ring buffer: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Each hook's link is pinned as link_<program>. A pinned cgroup link on the same cgroup
// takes the new program in place (nothing is missed meanwhile); the tracing hook, whose
// link cannot, is attached anew before the old one is unpinned. Links of programs this
// version no longer has are unpinned.
bool Hooks::AttachHooks(const HookOptions& options, std::string* error) {
  struct stat cgroup_stat{};
  (void)fstat(m_cgroup, &cgroup_stat);
  std::vector<std::string> kept;
  bpf_program* cgroup_programs[] = {m_skel->progs.on_connect6,    m_skel->progs.on_sendmsg6,
                                    m_skel->progs.on_post_bind4,  m_skel->progs.on_post_bind6,
                                    m_skel->progs.on_sockops,     m_skel->progs.on_sock_release};
  for (bpf_program* program : cgroup_programs) {
    const std::string name = std::string("link_") + bpf_program__name(program);
    const std::string path = PinPath(options.pin_dir, name);
    kept.push_back(name);
    if (Exists(path)) {
      int fd = bpf_obj_get(path.c_str());
      bpf_link_info info{};
      uint32_t length = sizeof(info);
      // A pin is reused only when it is a cgroup link on this very cgroup and the update to the
      // new program succeeds. Its fd then stays open in m_link_fds.
      if (fd >= 0 && bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && info.type == BPF_LINK_TYPE_CGROUP &&
          info.cgroup.cgroup_id == cgroup_stat.st_ino && bpf_link_update(fd, bpf_program__fd(program), nullptr) == 0) {
        m_link_fds.push_back(fd);
        continue;
      }
      if (fd >= 0) close(fd);
      (void)unlink(path.c_str());  // another cgroup's: detached
    }
    // Otherwise the program gets a new link, which is pinned under the same name.
    bpf_link* link = bpf_program__attach_cgroup(program, m_cgroup);
    if (link == nullptr) {
      *error = std::string("cannot attach ") + bpf_program__section_name(program) + " to " + options.cgroup_path +
               ": " + std::strerror(errno) + " (is it a cgroup v2 folder?)";
      return false;
    }
    m_links.push_back(link);
    if (bpf_link__pin(link, path.c_str()) != 0) {
      *error = "cannot pin the hooks in " + options.pin_dir + ": " + std::strerror(errno);
      return false;
    }
  }
  bpf_program* sends = m_sends;
  // The send hook cannot be updated in place. The new link is attached first and the old pin
  // unlinked after, so for a moment both run and no send is missed.
  bpf_link* link = bpf_program__attach_trace(sends);
  if (link == nullptr) {
    *error = std::string("cannot attach ") + bpf_program__section_name(sends) + ": " + std::strerror(errno);
    return false;
  }
  m_links.push_back(link);
  const std::string name = std::string("link_") + bpf_program__name(sends);
  kept.push_back(name);
  (void)unlink(PinPath(options.pin_dir, name).c_str());
  if (bpf_link__pin(link, PinPath(options.pin_dir, name).c_str()) != 0) {
    *error = "cannot pin the hooks in " + options.pin_dir + ": " + std::strerror(errno);
    return false;
  }
  // Sweeps link_ pins that are not in kept. For example, link_on_send_length left by a run that
  // used the tracepoint is removed when on_udp_sendmsg is loaded now.
  if (DIR* dir = opendir(options.pin_dir.c_str())) {
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
      const std::string entry_name = entry->d_name;
      if (entry_name.rfind("link_", 0) == 0 && std::find(kept.begin(), kept.end(), entry_name) == kept.end()) {
        stale.push_back(entry_name);
      }
    }
    closedir(dir);
    for (const std::string& entry_name : stale) (void)unlink(PinPath(options.pin_dir, entry_name).c_str());
  }
  return true;
}

std::string Hooks::SendHook() const { return m_sends != nullptr ? bpf_program__section_name(m_sends) : ""; }

int Hooks::OnEvent(void* self, void* data, size_t size) {
  // Short records are skipped. The copy into a local avoids reading a possibly unaligned ring
  // slot, and returning 0 keeps ring_buffer__consume going.
  if (size < sizeof(hook_event)) return 0;
  hook_event event;
  std::memcpy(&event, data, sizeof(event));
  static_cast<Hooks*>(self)->m_sink(event);
  return 0;
}

int Hooks::EventFd() const { return ring_buffer__epoll_fd(m_ring); }

int Hooks::Consume() { return ring_buffer__consume(m_ring); }

int Hooks::PollTimeoutMs(int consumed, bool timed_out) {
  // The kernel side wakes the daemon for an event when the last wake-up is at least this
  // long ago, so a turn that slept this long and found nothing saw the last of a burst.
  constexpr int kBusyPollMs = 1;
  // Consumed 3, or woken before the timeout: wait 1 ms. Consumed 0 after a 1 ms timeout: wait -1,
  // which blocks until the next wake-up.
  return consumed > 0 || !timed_out ? kBusyPollMs : -1;
}

namespace {
// Reads the whole output of one run of an iterator as records of `Record`.
template <typename Record>
bool ReadIterator(bpf_link* link, std::vector<Record>* out, std::string* error) {
  // Each bpf_iter_create starts a fresh run of the iterator.
  int fd = bpf_iter_create(bpf_link__fd(link));
  if (fd < 0) {
    *error = std::string("cannot start the socket snapshot: ") + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> buffer(256 * sizeof(Record));
  size_t held = 0;
  for (;;) {
    // Reads append after any partial record left from the previous read.
    ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("socket snapshot failed: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    held += static_cast<size_t>(n);
    // With a 32-byte socket_owner and 70 bytes held, two records are taken and 6 bytes move to the
    // front.
    const size_t whole = held / sizeof(Record);
    for (size_t i = 0; i < whole; ++i) {
      Record record;
      std::memcpy(&record, buffer.data() + i * sizeof(Record), sizeof(record));
      out->push_back(record);
    }
    held -= whole * sizeof(Record);
    std::memmove(buffer.data(), buffer.data() + whole * sizeof(Record), held);
  }
  close(fd);
  return true;
}
}  // namespace

bool Hooks::Snapshot(std::vector<hook_event>* sockets, std::string* error) {
  sockets->clear();
  std::vector<socket_owner> owners;
  // The TCP and UDP records are appended to the same vector, after owners is read.
  if (!ReadIterator(m_owners, &owners, error) || !ReadIterator(m_tcp, sockets, error) ||
      !ReadIterator(m_udp, sockets, error)) {
    return false;
  }
  // A socket that several processes hold (inherited) goes to the first one listed.
  std::unordered_map<uint64_t, socket_owner> by_socket;
  // emplace keeps the first owner listed for a socket and ignores later ones.
  for (const socket_owner& owner : owners) by_socket.emplace(owner.socket_address, owner);
  for (hook_event& e : *sockets) {
    auto it = by_socket.find(e.socket_address);
    // Sockets already seen by the hooks keep their own owner fields; only the others take the
    // iterator's owner.
    if ((e.flags & HOOK_SEEN_BY_HOOKS) != 0 || it == by_socket.end()) continue;
    e.tgid = it->second.tgid;
    e.session = it->second.session;
    e.euid = it->second.euid;
    e.cgroup_id = it->second.cgroup_id;
  }
  return true;
}

uint64_t Hooks::Counter(hook_counter slot) const {
  const int cpus = libbpf_num_possible_cpus();
  if (cpus <= 0) return 0;
  // A per-CPU array lookup fills one value per possible CPU, and these are summed. Any failure
  // returns 0.
  std::vector<uint64_t> values(static_cast<size_t>(cpus));
  uint32_t key = slot;
  if (bpf_map_lookup_elem(bpf_map__fd(m_skel->maps.counters), &key, values.data()) != 0) return 0;
  uint64_t sum = 0;
  for (uint64_t v : values) sum += v;
  return sum;
}

}  // namespace zrkestavod
