// loopconn: makes one real connection on loopback from a chosen source address, so that
// the demo's users have real endpoints for the snoop driver to see. The kernel chooses the
// source port; the program prints the endpoint, holds the connection and closes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/snoopsim/script.h"

namespace {

constexpr const char* kUsage =
    "Usage: loopconn tcp|udp FROM TO:PORT HOLD_MS   connect from address FROM, hold, close\n"
    "       loopconn listen ADDRESS:PORT            accept and drop TCP connections until stopped\n"
    "Prints \"tcp 127.0.0.6:41234 -> 127.0.0.80:8443\" once connected. Loopback addresses only.\n";

sockaddr_in Address(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

bool Loopback(uint32_t ip) { return (ip >> 24) == 127; }

// Must be called straight after the failing call, before anything else can overwrite errno. It
// returns 1 for system errors, where main returns 2 for bad arguments.
int Fail(const char* what) {
  std::fprintf(stderr, "loopconn: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Each accepted TCP connection is closed at once, so clients complete the handshake and are then
// dropped. SO_REUSEADDR lets a restarted listener bind the same address while earlier connections
// linger in TIME_WAIT.
int Listen(uint32_t ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const sockaddr_in a = Address(ip, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 64) != 0) return Fail("listen");
  // The loop goes on while accept succeeds or is interrupted by a signal (EINTR); any other error
  // ends it and is reported by Fail.
  for (int c; (c = accept(fd, nullptr, nullptr)) >= 0 || errno == EINTR;) {
    if (c >= 0) close(c);
  }
  return Fail("accept");
}

// Binds the source address with port 0 before connecting, so the connection leaves from FROM
// rather than from whatever address routing would pick.
int Connect(bool tcp, uint32_t from, uint32_t to, uint16_t port, unsigned hold_ms) {
  int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  int one = 1;
  // The port is chosen at connect, as for a client that binds no port.
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  const sockaddr_in source = Address(from, 0), destination = Address(to, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0) return Fail("bind");
  if (connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)) != 0) return Fail("connect");
  // A UDP connect only records the peer and sends nothing, so one byte is sent to put a packet on
  // the wire; a TCP connect already exchanges the handshake.
  if (!tcp && send(fd, "?", 1, 0) != 1) return Fail("send");
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  // Reads back the source port the kernel chose during connect, since bind was given port 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  std::printf("%s %s -> %s\n", tcp ? "tcp" : "udp",
              snoopsim::FormatEndpoint(ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)).c_str(),
              snoopsim::FormatEndpoint(to, port).c_str());
  // Flushing before the hold lets a reader on a pipe see the line while the connection is still
  // open, not only at exit.
  std::fflush(stdout);
  usleep(hold_ms * 1000);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments mode is empty, which matches no branch and ends in the usage error.
  const std::string mode = argc > 1 ? argv[1] : "";
  uint32_t ip = 0, from = 0;
  uint16_t port = 0, unused = 0;
  if (mode == "--help" || mode == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (mode == "listen" && argc == 3 && snoopsim::ParseEndpoint(argv[2], &ip, &port) && Loopback(ip)) {
    return Listen(ip, port);
  }
  if ((mode == "tcp" || mode == "udp") && argc == 5 && snoopsim::ParseEndpoint(std::string(argv[2]) + ":0", &from, &unused) &&
      snoopsim::ParseEndpoint(argv[3], &ip, &port) && Loopback(ip) && Loopback(from)) {
    // strtoul stops at the first non-digit, so a HOLD_MS of "abc" becomes 0 and the connection is
    // closed as soon as it is printed.
    return Connect(mode == "tcp", from, ip, port, static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  }
  // Any wrong mode, argument count, unparsable endpoint or non-loopback address ends here with
  // exit code 2.
  std::fprintf(stderr, "%s(loopback addresses a.b.c.d, ports, a hold time in milliseconds)\n", kUsage);
  return 2;
}
