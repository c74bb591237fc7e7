#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

class ConnectionStream;

// Who holds the server's connection slots. One client address (an IPv6 /64 counting as
// one) may hold only so many; at the overall bound a newcomer takes the slot of the
// connection that has waited longest without sending anything, so that connections
// opened only to sit there cannot lock the others out.
class ConnectionSlots
{
public:
    enum class Verdict { Admitted, Full, AddressFull };

    ConnectionSlots(int total, int perAddress);

    // One connection's slot for as long as it lives; check verdict() before serving.
    class Slot
    {
    public:
        Slot(ConnectionSlots &slots, int fd);
        ~Slot();
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;
        Verdict verdict() const { return m_verdict; }
        // The stream whose idle time decides whether this slot may be taken.
        void watch(const ConnectionStream *stream);

    private:
        ConnectionSlots &m_slots;
        const int m_fd;
        std::string m_address;
        Verdict m_verdict;
    };

    // Whether more than three quarters of the slots are taken: idle connections go first.
    bool busy() const { return m_open.load() > m_total * 3 / 4; }
    int open() const { return m_open.load(); }
    long refusedFull() const { return m_refusedFull.load(); }
    long refusedAddress() const { return m_refusedAddress.load(); }
    long taken() const { return m_taken.load(); }

    // The address's key: IPv4 as it is, IPv6 by its /64, IPv4-mapped IPv6 as IPv4.
    static std::string addressKey(const sockaddr_storage &address);

private:
    struct Entry
    {
        std::string address;
        const ConnectionStream *stream = nullptr;
        bool taken = false;
    };
    Verdict admit(int fd, const std::string &address);
    bool takeIdlest();
    void release(int fd, const std::string &address, bool admitted);

    const int m_total;
    const int m_perAddress;
    mutable std::mutex m_mutex;
    std::unordered_map<int, Entry> m_entries;
    std::map<std::string, int> m_perAddressOpen;
    int m_takenPending = 0;
    std::atomic<int> m_open { 0 };
    std::atomic<long> m_refusedFull { 0 };
    std::atomic<long> m_refusedAddress { 0 };
    std::atomic<long> m_taken { 0 };
};
