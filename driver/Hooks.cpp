#include "driver/Hooks.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "zrkestavod.skel.h"

namespace zrkestavod {

namespace {
bool g_verbose = false;

int PrintLibbpf(enum libbpf_print_level level, const char* format, va_list args) {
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
             "); it needs BPF ring buffers, socket storage and cgroup hooks (Linux 5.15 or later); "
             "--verbose shows the verifier's report";
  }
}
}  // namespace

Hooks::~Hooks() {
  if (m_ring != nullptr) ring_buffer__free(m_ring);
  for (bpf_link* link : {m_owners, m_tcp, m_udp}) {
    if (link != nullptr) bpf_link__destroy(link);
  }
  for (bpf_link* link : m_links) bpf_link__destroy(link);
  if (m_skel != nullptr) zrkestavod_bpf__destroy(m_skel);
  if (m_cgroup >= 0) close(m_cgroup);
}

bool Hooks::Attach(const std::string& cgroup_path, bool verbose, Sink sink, std::string* error) {
  g_verbose = verbose;
  libbpf_set_print(PrintLibbpf);
  m_sink = std::move(sink);
  if (access("/sys/kernel/btf/vmlinux", R_OK) != 0) {
    *error = "the kernel has no BTF type information (/sys/kernel/btf/vmlinux is missing): it needs CONFIG_DEBUG_INFO_BTF";
    return false;
  }
  m_cgroup = open(cgroup_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_cgroup < 0) {
    *error = "cannot open the cgroup v2 folder " + cgroup_path + ": " + std::strerror(errno);
    return false;
  }
  m_skel = zrkestavod_bpf__open();
  if (m_skel == nullptr) {
    *error = LoadFailure(errno);
    return false;
  }
  if (zrkestavod_bpf__load(m_skel) != 0) {
    *error = LoadFailure(errno);
    return false;
  }
  bpf_program* programs[] = {m_skel->progs.on_connect4,   m_skel->progs.on_connect6, m_skel->progs.on_sendmsg4,
                             m_skel->progs.on_post_bind4, m_skel->progs.on_post_bind6, m_skel->progs.on_sockops,
                             m_skel->progs.on_egress,     m_skel->progs.on_sock_release};
  for (bpf_program* program : programs) {
    bpf_link* link = bpf_program__attach_cgroup(program, m_cgroup);
    if (link == nullptr) {
      *error = std::string("cannot attach ") + bpf_program__section_name(program) + " to " + cgroup_path + ": " +
               std::strerror(errno) + " (is it a cgroup v2 folder?)";
      return false;
    }
    m_links.push_back(link);
  }
  for (auto [program, link] : {std::pair{m_skel->progs.socket_owners, &m_owners},
                                std::pair{m_skel->progs.tcp_sockets, &m_tcp},
                                std::pair{m_skel->progs.udp_sockets, &m_udp}}) {
    *link = bpf_program__attach_iter(program, nullptr);
    if (*link == nullptr) {
      *error = std::string("cannot create the socket snapshot iterators: ") + std::strerror(errno);
      return false;
    }
  }
  m_ring = ring_buffer__new(bpf_map__fd(m_skel->maps.events), &Hooks::OnEvent, this, nullptr);
  if (m_ring == nullptr) {
    *error = std::string("cannot map the ring buffer: ") + std::strerror(errno);
    return false;
  }
  return true;
}

int Hooks::OnEvent(void* self, void* data, size_t size) {
  if (size < sizeof(hook_event)) return 0;
  hook_event event;
  std::memcpy(&event, data, sizeof(event));
  static_cast<Hooks*>(self)->m_sink(event);
  return 0;
}

int Hooks::EventFd() const { return ring_buffer__epoll_fd(m_ring); }

int Hooks::Consume() { return ring_buffer__consume(m_ring); }

namespace {
// Reads the whole output of one run of an iterator as records of `Record`.
template <typename Record>
bool ReadIterator(bpf_link* link, std::vector<Record>* out, std::string* error) {
  int fd = bpf_iter_create(bpf_link__fd(link));
  if (fd < 0) {
    *error = std::string("cannot start the socket snapshot: ") + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> buffer(256 * sizeof(Record));
  size_t held = 0;
  for (;;) {
    ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("socket snapshot failed: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    held += static_cast<size_t>(n);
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
  if (!ReadIterator(m_owners, &owners, error) || !ReadIterator(m_tcp, sockets, error) ||
      !ReadIterator(m_udp, sockets, error)) {
    return false;
  }
  // A socket that several processes hold (inherited) goes to the first one listed.
  std::unordered_map<uint64_t, socket_owner> by_socket;
  for (const socket_owner& owner : owners) by_socket.emplace(owner.socket_address, owner);
  for (hook_event& e : *sockets) {
    auto it = by_socket.find(e.socket_address);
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
  std::vector<uint64_t> values(static_cast<size_t>(cpus));
  uint32_t key = slot;
  if (bpf_map_lookup_elem(bpf_map__fd(m_skel->maps.counters), &key, values.data()) != 0) return 0;
  uint64_t sum = 0;
  for (uint64_t v : values) sum += v;
  return sum;
}

}  // namespace zrkestavod
