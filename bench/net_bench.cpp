// The event layer on loopback: relaying a large reply to one client, and
// serving short-lived request/reply connections.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/Manager.h"

namespace {

using net::Connection;
using net::EventType;

// Both benchmarks run the client and the server end on one thread. A Manager listens on a loopback
// port, a plain socket connects to it, and the loops alternate poll with draining the client
// socket, which is therefore made non-blocking. The relay benchmark keeps one connection for all
// iterations of a run, while the request/reply one opens a new connection each time. Handlers
// report back through the shared requested and closes, which the polling loops watch to know when
// to stop.
int listeningPort(const Connection& listener) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &length);
  // The port is stored in network byte order: 8080 is the bytes 1F 90, which a little-endian host
  // would read as 36895 without the swap.
  return ntohs(addr.sin_port);
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This works before any poll: the kernel finishes a loopback handshake from the listen queue.
  // The socket is still blocking here, so connect does not return early with EINPROGRESS.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

const std::string kRequest =
    "GET /http://127.0.0.1:8080/live/segment-1.ts?token=abc HTTP/1.1\r\n"
    "Host: 127.0.0.1:8085\r\nUser-Agent: Lavf/59.27.100\r\nAccept: */*\r\n"
    "Range: bytes=0-\r\nConnection: close\r\nIcy-MetaData: 1\r\n\r\n";

// The client connection the last request arrived on.
Connection* requested = nullptr;
// Never reset, so a reader takes the value beforehand and waits for it to change.
int closes = 0;

void remember(Connection* conn, EventType type, net::HttpMessage*) {
  if (type == EventType::Request) requested = conn;
  if (type == EventType::Close) ++closes;
}

// One client receives a reply queued 64 KiB at a time, 1 MiB per iteration,
// the way a transfer relays an upstream body.
void BM_RelayToOneClient(benchmark::State& state) {
  net::Manager manager;
  Connection* listener = manager.bind("127.0.0.1:0", &remember);
  int fd = connectTo(listeningPort(*listener));
  if (fd < 0 || ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  // The library may call this function several times, so a pointer left by an earlier run, whose
  // manager is gone, must not pass for the new connection.
  requested = nullptr;
  for (int i = 0; i < 5000 && !requested; ++i) manager.poll(1);
  if (!requested) {
    state.SkipWithError("no request");
    return;
  }
  Connection* client = requested;
  const std::string chunk(64 * 1024, 'x');
  // 16 * 65536 = 1048576 bytes; the send loop below has to queue the same 16 chunks, or the
  // receive loop waits for bytes that never come.
  const std::size_t perIteration = 16 * chunk.size();
  static char sink[256 * 1024];
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) client->send(chunk);
    std::size_t received = 0;
    while (received < perIteration) {
      manager.poll(0);
      ssize_t n;
      while ((n = ::recv(fd, sink, sizeof sink, 0)) > 0) received += static_cast<std::size_t>(n);
      // The inner loop ends on any n of 0 or less. EAGAIN only means the socket is empty for now
      // and another poll is needed; 0 means the other end closed.
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        state.SkipWithError("connection lost");
        ::close(fd);
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
  ::close(fd);
}
BENCHMARK(BM_RelayToOneClient)->Unit(benchmark::kMicrosecond);

// Accept, parse a typical player request, reply with a short status-only
// answer and close: one connection per iteration.
void BM_RequestReplyClose(benchmark::State& state) {
  net::Manager manager;
  Connection* listener = manager.bind("127.0.0.1:0", [](Connection* conn, EventType type,
                                                        net::HttpMessage*) {
    if (type == EventType::Close) ++closes;
    if (type != EventType::Request) return;
    conn->send("HTTP/1.1 404 Not Found\r\nConnection:close\r\nContent-Length:0\r\n\r\n");
    conn->flags |= Connection::kSendAndClose;
  });
  int port = listeningPort(*listener);
  char reply[1024];
  for (auto _ : state) {
    int fd = connectTo(port);
    if (fd < 0 || ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) < 0) {
      state.SkipWithError("cannot connect");
      return;
    }
    int before = closes;
    // The count is bounded so that a connection that never closes cannot hang the run.
    for (int i = 0; i < 100000 && closes == before; ++i) manager.poll(0);
    while (::recv(fd, reply, sizeof reply, 0) > 0) {
    }
    ::close(fd);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RequestReplyClose)->Unit(benchmark::kMicrosecond);

}  // namespace
