/*
 * Loads a shared library on construction and looks up symbols in it, logging failures instead of
 * throwing.
 */
#include "base/utils/runtimelibrary.h"

#include <QtGlobal>

#include <dlfcn.h>

RuntimeLibrary::RuntimeLibrary(const char *soname, const char *consequence)
    : m_soname(soname)
    , m_consequence(consequence)
    , m_handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL))
{
    if (!m_handle)
        qWarning("%s cannot be loaded (%s): %s", soname, dlerror(), consequence);
}

void *RuntimeLibrary::symbol(const char *name) const
{
    void *found = m_handle ? dlsym(m_handle, name) : nullptr;
    // A library that did not open was already reported by the constructor.
    if (m_handle && !found)
        qWarning("%s has no %s: %s", m_soname, name, m_consequence);
    return found;
}
