// A small HTTP/1.1 load client for bench/server-load.sh: steady GETs with latency
// percentiles, slow-header connections and bursts of logins, against any server on
// 127.0.0.1. PORTS is one port or several separated by commas, taken in turn by connection
// as a load balancer would.
//   serverload get PORTS PATH CONNECTIONS SECONDS
//   serverload slow PORTS CONNECTIONS SECONDS
//   serverload login PORTS CONNECTIONS TOTAL
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    std::printf("%-28s %8.0f req/s  p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  max %7.2f ms"
                "  errors %ld\n",
        what,
        ms.size() / seconds,
        at(0.50),
        at(0.95),
        at(0.99),
        ms.empty() ? 0.0 : ms.back(),
        errors);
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
int slow(const std::vector<int> &ports, int connections, double seconds)
{
    std::vector<int> fds;
    std::vector<int> portOf;
    for (int i = 0; i < connections; ++i) {
        const int port = ports[static_cast<size_t>(i) % ports.size()];
        const int fd = connectTo(port);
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
                fd = connectTo(portOf[i]);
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

int login(const std::vector<int> &ports, int connections, int total)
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
                const int fd = connectTo(ports[static_cast<size_t>(n) % ports.size()]);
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

}

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::vector<int> ports = argc > 2 ? parsePorts(argv[2]) : std::vector<int>();
    if (!ports.empty() && mode == "get" && argc == 6)
        return get(ports, argv[3], std::atoi(argv[4]), std::atof(argv[5]));
    if (!ports.empty() && mode == "slow" && argc == 5)
        return slow(ports, std::atoi(argv[3]), std::atof(argv[4]));
    if (!ports.empty() && mode == "login" && argc == 5)
        return login(ports, std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr,
        "usage: serverload get PORTS PATH CONNECTIONS SECONDS | slow PORTS CONNECTIONS SECONDS"
        " | login PORTS CONNECTIONS TOTAL\n");
    return 2;
}
