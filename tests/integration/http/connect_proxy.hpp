#pragma once

// A minimal HTTP CONNECT proxy on 127.0.0.1: it answers every CONNECT with
// 200 and then relays bytes both ways. Enough to see that a client tunnels
// through it and what the client makes of the proxy's own answer.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zovra::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int tunnels() const { return tunnels_.load(); }

 private:
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::vector<std::jthread> workers_;
  std::jthread acceptor_;
};

}  // namespace zovra::testing
