// A minimal HTTP/1.1 file server on 127.0.0.1 for the install benchmark: answers every
// GET with the one file it was given, sent with sendfile() so the server is never the
// bottleneck; a path under /moved/ gets a 302 to the same path without it first. Prints its
// port on the first line of standard output.
// A benchmark tool only; tests use tests/support/testserver.h. It is a process of its own
// and no Qt event loop, so the launcher and the anchor download from the same server and
// neither shares its CPU time with the server.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readHead(int fd, std::string &head)
{
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0 || head.size() > 65536)
            return false;
        head.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void serve(int client, const char *path)
{
    std::string head;
    if (!readHead(client, head))
        return;
    const std::string moved = "GET /moved/";
    if (head.compare(0, moved.size(), moved) == 0) {
        const std::string target =
            head.substr(moved.size() - 1, head.find(' ', moved.size()) - moved.size() + 1);
        const std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + target
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(client, answer.data(), answer.size());
        return;
    }
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    if (file < 0 || fstat(file, &info) != 0) {
        const char notFound[] =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(client, notFound, sizeof notFound - 1);
        if (file >= 0)
            close(file);
        return;
    }
    char answer[256];
    const int length = std::snprintf(answer,
        sizeof answer,
        "HTTP/1.1 200 OK\r\nContent-Type: application/java-archive\r\nContent-Length: %lld\r\n"
        "Connection: close\r\n\r\n",
        static_cast<long long>(info.st_size));
    if (write(client, answer, static_cast<size_t>(length)) == length) {
        off_t offset = 0;
        while (offset < info.st_size) {
            if (sendfile(client, file, &offset, static_cast<size_t>(info.st_size - offset)) <= 0)
                break;
        }
    }
    close(file);
}

}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 16) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client, argv[1]);
        close(client);
    }
}
