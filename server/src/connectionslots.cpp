#include "connectionslots.h"

#include "connectionstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// Connections let go to make room whose threads have not yet ended: beyond this many a
// newcomer is refused, so that a flood of them cannot pile up threads.
constexpr int MAX_TAKEN_PENDING = 16;

}

ConnectionSlots::ConnectionSlots(int total, int perAddress)
    : m_total(std::max(1, total))
    , m_perAddress(std::max(1, perAddress))
{
}

std::string ConnectionSlots::addressKey(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return text;
    }
    if (address.ss_family != AF_INET6)
        return {};
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        in_addr v4 {};
        std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    // One subscriber usually holds a whole /64.
    in6_addr prefix = v6->sin6_addr;
    std::memset(prefix.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &prefix, text, sizeof text);
    return std::string(text) + "/64";
}

ConnectionSlots::Slot::Slot(ConnectionSlots &slots, int fd)
    : m_slots(slots)
    , m_fd(fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_address = addressKey(address);
    m_verdict = m_slots.admit(fd, m_address);
}

ConnectionSlots::Slot::~Slot()
{
    m_slots.release(m_fd, m_address, m_verdict == Verdict::Admitted);
}

void ConnectionSlots::Slot::watch(const ConnectionStream *stream)
{
    std::lock_guard<std::mutex> lock(m_slots.m_mutex);
    const auto it = m_slots.m_entries.find(m_fd);
    if (it != m_slots.m_entries.end())
        it->second.stream = stream;
}

ConnectionSlots::Verdict ConnectionSlots::admit(int fd, const std::string &address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int &fromAddress = m_perAddressOpen[address];
    if (fromAddress >= m_perAddress) {
        if (fromAddress == 0)
            m_perAddressOpen.erase(address);
        ++m_refusedAddress;
        return Verdict::AddressFull;
    }
    if (m_open.load() - m_takenPending >= m_total && !takeIdlest()) {
        if (fromAddress == 0)
            m_perAddressOpen.erase(address);
        ++m_refusedFull;
        return Verdict::Full;
    }
    ++fromAddress;
    ++m_open;
    m_entries[fd] = Entry { address, nullptr, false };
    return Verdict::Admitted;
}

// Under the lock. A connection's socket stays open until its slot is released (also under
// the lock), so the descriptor shut down here is still the one it names.
bool ConnectionSlots::takeIdlest()
{
    if (m_takenPending >= MAX_TAKEN_PENDING)
        return false;
    using Clock = ConnectionStream::Clock;
    Entry *idlest = nullptr;
    int idlestFd = -1;
    Clock::time_point since = Clock::time_point::max();
    for (auto &[fd, entry] : m_entries) {
        if (entry.taken || !entry.stream)
            continue;
        const Clock::time_point idle = entry.stream->idleSince();
        if (idle < since) {
            since = idle;
            idlest = &entry;
            idlestFd = fd;
        }
    }
    if (!idlest)
        return false;
    idlest->taken = true;
    ++m_takenPending;
    ++m_taken;
    // Its wait for a request ends at once, as if the client had closed.
    ::shutdown(idlestFd, SHUT_RDWR);
    return true;
}

void ConnectionSlots::release(int fd, const std::string &address, bool admitted)
{
    if (!admitted)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(fd);
    if (it != m_entries.end()) {
        if (it->second.taken)
            --m_takenPending;
        m_entries.erase(it);
    }
    const auto count = m_perAddressOpen.find(address);
    if (count != m_perAddressOpen.end() && --count->second <= 0)
        m_perAddressOpen.erase(count);
    --m_open;
}
