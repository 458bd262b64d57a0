/* A plain user-space TCP relay, the measuring stick for single-stream
 * throughput: every byte read into a 256 KiB buffer (as large as hlsgate's
 * receive buffer) and written out again, nothing parsed. One connection at a
 * time; each accepted connection is joined to a new one to the upstream and
 * the bytes are copied both ways until either side closes.
 *   plain_relay LISTEN_PORT UPSTREAM_PORT      (both on 127.0.0.1)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBuffer = 256 * 1024 };
static char buffer[kBuffer];

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

/* Copies what one read gives; 0 when the source is done or either side failed. */
static int copy(int from, int to) {
  ssize_t got = read(from, buffer, sizeof buffer);
  if (got <= 0) return 0;
  for (ssize_t sent = 0; sent < got;) {
    ssize_t n = write(to, buffer + sent, (size_t)(got - sent));
    if (n <= 0) return 0;
    sent += n;
  }
  return 1;
}

static void relay(int client, int upstream_port) {
  int upstream = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = loopback(upstream_port);
  if (upstream < 0 || connect(upstream, (struct sockaddr*)&address, sizeof address) != 0) {
    if (upstream >= 0) close(upstream);
    return;
  }
  int one = 1;
  setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, 30000) <= 0) break; /* 30 s without a byte ends it */
    if (fds[0].revents && !copy(client, upstream)) break;
    if (fds[1].revents && !copy(upstream, client)) break;
  }
  close(upstream);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LISTEN_PORT UPSTREAM_PORT\n", argv[0]);
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = loopback(atoi(argv[1]));
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 64) != 0) {
    perror("plain_relay");
    return 1;
  }
  for (;;) {
    int client = accept(listener, NULL, NULL);
    if (client < 0) continue;
    relay(client, atoi(argv[2]));
    close(client);
  }
}
