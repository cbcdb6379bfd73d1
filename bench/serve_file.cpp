// A minimal HTTP/1.1 file server for download benchmarks: answers every GET
// with the whole file through sendfile(2), so the server is never the
// bottleneck. Usage: serve_file FILE PORTFILE  (writes the chosen port).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Takes one connection at a time and closes it after one reply, so a second client waits in the
// listen backlog. The loop has no exit: whoever starts the server has to stop the process.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: serve_file FILE PORTFILE\n");
    return 2;
  }
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays 0 from the empty braces, so bind takes a free port; getsockname below then
  // reads the chosen number back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 16) != 0) {
    std::perror("listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Written only after listen has succeeded, so a port read from the file already accepts
  // connections.
  if (FILE* pf = std::fopen(argv[2], "w")) {
    std::fprintf(pf, "%d\n", ntohs(addr.sin_port));
    std::fclose(pf);
  }
  for (;;) {
    int c = ::accept(lfd, nullptr, nullptr);
    if (c < 0) continue;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    int fd = ::open(argv[1], O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
    if (::write(c, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
      off_t off = 0;
      // sendfile may send less than asked; it moves off forward itself, so each pass asks for the
      // rest.
      while (off < st.st_size) {
        ssize_t n = ::sendfile(c, fd, &off, static_cast<size_t>(st.st_size - off));
        if (n <= 0) break;
      }
    }
    ::close(fd);
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }
}
