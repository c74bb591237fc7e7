// A small HTTP/1.1 load client for bench/server-load.sh: steady GETs with latency
// percentiles and their success rate, slow-header connections, bursts of logins, and the
// attacks: connections from one address that send nothing, header floods, compressed
// bodies and stalled downloads, against any server on 127.0.0.1. PORTS is one port or
// several separated by commas, taken in turn by connection as a load balancer would;
// SOURCE an address of the loopback network to connect from. Every loop ends by its count
// or its time.
//   serverload get PORTS PATH CONNECTIONS SECONDS
//   serverload slow PORTS CONNECTIONS SECONDS [SOURCE]
//   serverload login PORTS CONNECTIONS TOTAL [SOURCE]
//   serverload hold PORT SOURCE CONNECTIONS SECONDS
//   serverload headers PORT CONNECTIONS MIB SECONDS
//   serverload post PORT PATH FILE ENCODING CONNECTIONS SECONDS
//   serverload stall PORT PATH CONNECTIONS SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> parsePorts(const char *text)
{
    std::vector<int> ports;
    for (const char *at = text; *at;) {
        char *end = nullptr;
        const long port = std::strtol(at, &end, 10);
        if (end == at || port <= 0 || port > 65535)
            return {};
        ports.push_back(static_cast<int>(port));
        at = *end == ',' ? end + 1 : end;
        if (*end && *end != ',')
            return {};
    }
    return ports;
}

// From `source` (an address of the loopback network) when given.
int connectTo(int port, const char *source = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool sendAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one response; its status, or 0 when the connection failed. `closes` tells
// whether the server ends the connection after it.
int readResponse(int fd, std::string &buffer, bool *closes)
{
    size_t headEnd = std::string::npos;
    char block[65536];
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0)
            return 0;
        buffer.append(block, static_cast<size_t>(n));
    }
    const std::string head = buffer.substr(0, headEnd);
    const int status = std::atoi(head.c_str() + 9);
    size_t length = 0;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos)
        length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    *closes = lower.find("\r\nconnection: close") != std::string::npos;
    const size_t total = headEnd + 4 + length;
    while (buffer.size() < total) {
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0)
            return 0;
        buffer.append(block, static_cast<size_t>(n));
    }
    buffer.erase(0, total);
    return status;
}

void printLatencies(const char *what, std::vector<double> &ms, double seconds, long errors)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double q) {
        return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
    };
    const double total = static_cast<double>(ms.size()) + static_cast<double>(errors);
    std::printf("%-28s %8.0f req/s  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  max %7.2f ms"
                "  errors %ld  ok %5.1f %%\n",
        what,
        ms.size() / seconds,
        at(0.50),
        at(0.95),
        at(0.99),
        ms.empty() ? 0.0 : ms.back(),
        errors,
        total > 0 ? 100.0 * static_cast<double>(ms.size()) / total : 0.0);
}

int get(const std::vector<int> &ports, const std::string &path, int connections, double seconds)
{
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: serverload\r\n\r\n";
    std::mutex mutex;
    std::vector<double> all;
    std::atomic<long> errors { 0 };
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, port = ports[static_cast<size_t>(i) % ports.size()]] {
            std::vector<double> mine;
            int fd = -1;
            std::string buffer;
            while (Clock::now() < end) {
                if (fd < 0) {
                    fd = connectTo(port);
                    buffer.clear();
                }
                const auto began = Clock::now();
                bool closes = false;
                const int status =
                    fd >= 0 && sendAll(fd, request) ? readResponse(fd, buffer, &closes) : 0;
                if (status == 200)
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - began).count());
                else
                    ++errors;
                if (status == 0 || closes) {
                    if (fd >= 0)
                        ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0)
                ::close(fd);
            std::lock_guard<std::mutex> lock(mutex);
            all.insert(all.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    printLatencies(("GET " + path).c_str(), all, seconds, errors);
    return 0;
}

// Each connection sends a request line and then one header byte every two seconds.
int slow(const std::vector<int> &ports, int connections, double seconds, const char *source)
{
    std::vector<int> fds;
    std::vector<int> portOf;
    for (int i = 0; i < connections; ++i) {
        const int port = ports[static_cast<size_t>(i) % ports.size()];
        const int fd = connectTo(port, source);
        portOf.push_back(port);
        if (fd >= 0 && sendAll(fd, "GET /manifest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "))
            fds.push_back(fd);
        else
            portOf.pop_back();
    }
    std::printf("slow connections open: %zu\n", fds.size());
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (size_t i = 0; i < fds.size(); ++i) {
            int &fd = fds[i];
            if (fd >= 0 && !sendAll(fd, "a")) {
                ::close(fd);
                fd = connectTo(portOf[i], source);
                if (fd >= 0)
                    sendAll(fd, "GET /manifest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
            }
        }
    }
    for (const int fd : fds) {
        if (fd >= 0)
            ::close(fd);
    }
    return 0;
}

int login(const std::vector<int> &ports, int connections, int total, const char *source)
{
    std::atomic<int> next { 0 };
    std::mutex mutex;
    std::vector<double> all;
    std::atomic<long> busy { 0 };
    std::atomic<long> failed { 0 };
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            for (int n = next++; n < total; n = next++) {
                const std::string body = "{\"username\":\"load_" + std::to_string(n)
                    + "\",\"password\":\"not-the-password\"}";
                const std::string request = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Content-Type: application/json\r\nContent-Length: "
                    + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                const auto start = Clock::now();
                const int fd = connectTo(ports[static_cast<size_t>(n) % ports.size()], source);
                std::string buffer;
                bool closes = false;
                const int status =
                    fd >= 0 && sendAll(fd, request) ? readResponse(fd, buffer, &closes) : 0;
                if (fd >= 0)
                    ::close(fd);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (status == 503)
                    ++busy;
                else if (status != 401 && status != 429)
                    ++failed;
                std::lock_guard<std::mutex> lock(mutex);
                all.push_back(ms);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    printLatencies("POST /auth/login (all)", all, seconds, failed);
    std::printf("%-28s %ld of %d answered 503 busy\n", "", busy.load(), total);
    return 0;
}

// Connections from one address that send nothing, opened again as soon as one is dropped.
int hold(int port, const char *source, int connections, double seconds)
{
    std::vector<pollfd> fds;
    for (int i = 0; i < connections; ++i)
        fds.push_back({ connectTo(port, source), POLLIN, 0 });
    std::printf("held from %s: %d\n", source, connections);
    std::fflush(stdout);
    long reopened = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end && reopened < 1000000) {
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (pollfd &p : fds) {
            char block[4096];
            if (p.fd >= 0 && !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // An answer (503) or the end: the slot is gone, take another.
            if (p.fd >= 0 && ::recv(p.fd, block, sizeof block, MSG_DONTWAIT) > 0)
                continue;
            if (p.fd >= 0)
                ::close(p.fd);
            p.fd = connectTo(port, source);
            ++reopened;
        }
    }
    for (const pollfd &p : fds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
    std::printf("%-28s reopened %ld times\n", "", reopened);
    return 0;
}

// Each connection sends one request head of header lines without end, up to `mib` MiB or
// until the server answers or closes; then again, until the time is up.
int headers(int port, int connections, int mib, double seconds)
{
    std::atomic<long long> sent { 0 };
    std::mutex mutex;
    std::vector<int> statuses;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
            for (int round = 0; round < 1000 && Clock::now() < end; ++round) {
                const int fd = connectTo(port);
                if (fd < 0)
                    break;
                bool open = sendAll(fd, "GET /manifest.json HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                long long mine = 0;
                while (open && mine < (static_cast<long long>(mib) << 20) && Clock::now() < end) {
                    pollfd p { fd, POLLIN, 0 };
                    if (::poll(&p, 1, 0) > 0)
                        break;
                    open = sendAll(fd, line);
                    mine += static_cast<long long>(line.size());
                }
                if (open)
                    sendAll(fd, "\r\n");
                sent += mine;
                std::string buffer;
                bool closes = false;
                const int status = readResponse(fd, buffer, &closes);
                ::close(fd);
                std::lock_guard<std::mutex> lock(mutex);
                statuses.push_back(status);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::sort(statuses.begin(), statuses.end());
    std::printf("%-28s %lld MiB of header lines sent in %zu heads; answers:",
        "",
        sent.load() >> 20,
        statuses.size());
    for (size_t i = 0; i < statuses.size();) {
        const size_t j =
            std::upper_bound(statuses.begin(), statuses.end(), statuses[i]) - statuses.begin();
        std::printf(" %d x%zu", statuses[i], j - i);
        i = j;
    }
    std::printf("\n");
    return 0;
}

// Posts the file's bytes as a body in the given Content-Encoding, on each connection in turn
// until the time is up.
int post(int port,
    const std::string &path,
    const char *file,
    const std::string &encoding,
    int connections,
    double seconds)
{
    std::ifstream in(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string request = "POST " + path
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          "Content-Encoding: "
        + encoding + "\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    std::mutex mutex;
    std::vector<int> statuses;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 1000 && Clock::now() < end; ++round) {
                const int fd = connectTo(port);
                std::string buffer;
                bool closes = false;
                const int status =
                    fd >= 0 && sendAll(fd, request) ? readResponse(fd, buffer, &closes) : 0;
                if (fd >= 0)
                    ::close(fd);
                std::lock_guard<std::mutex> lock(mutex);
                statuses.push_back(status);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::sort(statuses.begin(), statuses.end());
    std::printf("%-28s %zu bodies of %zu KiB; answers:", "", statuses.size(), body.size() >> 10);
    for (size_t i = 0; i < statuses.size();) {
        const size_t j =
            std::upper_bound(statuses.begin(), statuses.end(), statuses[i]) - statuses.begin();
        std::printf(" %d x%zu", statuses[i], j - i);
        i = j;
    }
    std::printf("\n");
    return 0;
}

// Downloads that ask for a file and then read nothing, held for the time; fifty to an
// address, as from many players.
int stall(int port, const std::string &path, int connections, double seconds)
{
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const std::string source = "127.0.2." + std::to_string(1 + i / 50);
        const int fd = connectTo(port, source.c_str());
        if (fd >= 0) {
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            fds.push_back(fd);
        }
    }
    std::printf("stalled downloads: %zu\n", fds.size());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (const int fd : fds)
        ::close(fd);
    return 0;
}

}

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::vector<int> ports = argc > 2 ? parsePorts(argv[2]) : std::vector<int>();
    if (!ports.empty() && mode == "get" && argc == 6)
        return get(ports, argv[3], std::atoi(argv[4]), std::atof(argv[5]));
    const char *source = argc == 6 ? argv[5] : nullptr;
    if (!ports.empty() && mode == "slow" && (argc == 5 || argc == 6))
        return slow(ports, std::atoi(argv[3]), std::atof(argv[4]), source);
    if (!ports.empty() && mode == "login" && (argc == 5 || argc == 6))
        return login(ports, std::atoi(argv[3]), std::atoi(argv[4]), source);
    if (mode == "hold" && argc == 6)
        return hold(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atof(argv[5]));
    if (mode == "headers" && argc == 6)
        return headers(
            std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    if (mode == "post" && argc == 8)
        return post(
            std::atoi(argv[2]), argv[3], argv[4], argv[5], std::atoi(argv[6]), std::atof(argv[7]));
    if (mode == "stall" && argc == 6)
        return stall(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atof(argv[5]));
    std::fprintf(stderr,
        "usage: serverload get PORTS PATH CONNECTIONS SECONDS | slow PORTS CONNECTIONS SECONDS"
        " [SOURCE] | login PORTS CONNECTIONS TOTAL [SOURCE] | hold PORT SOURCE CONNECTIONS"
        " SECONDS | headers PORT CONNECTIONS MIB SECONDS"
        " | post PORT PATH FILE ENCODING CONNECTIONS SECONDS"
        " | stall PORT PATH CONNECTIONS SECONDS\n");
    return 2;
}
