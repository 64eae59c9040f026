/*
 * Lets the kernel choose a loopback port and reports which one it was.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/subprocess.h"

UniqueFd bind_loopback(int socket_flags, int& port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socket_flags, 0));
  if (!fd) throw_errno("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the initialiser, which asks for any free one.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) throw_errno("bind 127.0.0.1:0");
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw_errno("getsockname");
  port = ntohs(addr.sin_port);
  return fd;
}

int free_port() {
  int port = 0;
  // The returned socket is closed at the end of this statement, so another process may take the
  // port afterwards.
  bind_loopback(0, port);
  return port;
}
