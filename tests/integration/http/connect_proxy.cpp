/*
 * Implements ConnectProxy. The constructor binds a loopback listener on a kernel-chosen port and
 * starts an acceptor thread that polls every 20 ms. For each client it starts a worker thread
 * running serve. serve reads the request head up to the blank line and connects on loopback to the
 * port after the head's first colon. It then answers 200 and relays bytes both ways. Each loop
 * checks stopping_ between polls, so the destructor can join all threads within about one poll
 * interval.
 */
#include "connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zovra::testing {

namespace {

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool sendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// addr.sin_port stays zero, so bind picks a free port, which getsockname then reads back.
ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("proxy could not bind");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::jthread([this] {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) < 0 || stopping_) return;
      if (p.revents == 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) workers_.emplace_back([this, client] { serve(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // Joining the acceptor first means no new worker can be appended while workers_ is cleared, and
  // clearing it joins every worker.
  acceptor_ = {};
  workers_.clear();
  ::close(listener_);
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[16 * 1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 20) < 0 || stopping_) break;
    if (p.revents == 0) continue;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  auto colon = head.find(':');
  int upstream = -1;
  if (head.starts_with("CONNECT ") && colon != std::string::npos) {
    upstream = connectTo(std::stoi(head.substr(colon + 1)));
  }
  if (upstream < 0) {
    ::close(client);
    return;
  }
  ++tunnels_;
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  sendAll(client, ok, sizeof ok - 1);
  // The client and upstream sockets are polled together, so data flows in whichever direction is
  // ready.
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, 20) < 0) break;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // End of stream or an error on either side, or a failed forward, ends the tunnel and both
      // sockets are closed.
      closed = n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n));
    }
    if (closed) break;
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace zovra::testing
