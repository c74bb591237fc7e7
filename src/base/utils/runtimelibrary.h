#pragma once

#include <type_traits>

// A system library opened by soname when first needed rather than linked, so that the start
// does not pay for its relocations. Never closed: its functions may run on worker threads until
// the process exits. Each failure is told once, with what it costs the user.
class RuntimeLibrary
{
public:
    // `consequence` completes the warning: "<soname> cannot be loaded (...): <consequence>".
    RuntimeLibrary(const char *soname, const char *consequence);

    bool isOpen() const { return m_handle != nullptr; }
    // Looks `name` up into `slot`; false, warned about, when the library lacks it.
    template <typename Function> bool resolve(Function &slot, const char *name) const
    {
        slot = reinterpret_cast<Function>(symbol(name));
        return slot != nullptr;
    }

private:
    void *symbol(const char *name) const;

    const char *m_soname;
    const char *m_consequence;
    void *m_handle = nullptr;
};

// Resolves a member typed after `function` from `library`, or returns from the caller: pairing
// the two here means a name can't be resolved into a slot of another signature.
#define TARNWICK_RESOLVE(library, member, function)                                                \
    static_assert(std::is_same_v<decltype(member), decltype(&function)>);                          \
    if (!(library).resolve(member, #function))                                                     \
        return;
