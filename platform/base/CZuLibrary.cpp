// A dynamic library loaded at run time, and its symbols looked up.
#include "platform/base/CZuLibrary.h"

#include <dlfcn.h>

namespace {

// The loader's last error text, or `fallback` when it has none.
const char* loaderError(const char* fallback)
{
    const char* text = dlerror();
    return text ? text : fallback;
}

CZuError failure(int code, const FXCodeLocation& where, const char* text)
{
    CZuError error(code);
    error.Push(where, "%s", text);
    return error;
}

} // namespace

CZuLibrary::CZuLibrary(bool freeOnDestroy) : m_freeOnDestroy(freeOnDestroy) {}

CZuLibrary::~CZuLibrary()
{
    if (m_freeOnDestroy)
        Free();
}

CZuError CZuLibrary::Load(const std::string& path, bool resolveNow)
{
    const FXCodeLocation here(__FILE__, __func__, __LINE__);
    // dlopen of an empty name would hand back the main program.
    if (path.empty())
        return failure(kErrorInvalidArgument, here, "no library path given");
    dlerror();
    void* handle = dlopen(path.c_str(), (resolveNow ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
    if (!handle)
        return failure(kErrorLoad, here, loaderError("cannot load library"));
    // The new handle is taken before the old one is let go, so a library
    // loaded again stays mapped throughout.
    void* previous = m_handle;
    m_handle = handle;
    if (previous)
        dlclose(previous);
    return CZuError::Success();
}

CZuError CZuLibrary::GetAddress(const char* name, void*& address)
{
    const FXCodeLocation here(__FILE__, __func__, __LINE__);
    address = nullptr;
    if (!name || !*name)
        return failure(kErrorInvalidArgument, here, "no symbol name given");
    if (!m_handle)
        return failure(kErrorNotLoaded, here, "no library loaded");
    dlerror();
    void* found = dlsym(m_handle, name);
    if (!found)
        return failure(kErrorSymbol, here, loaderError("symbol has no address"));
    address = found;
    return CZuError::Success();
}

CZuError CZuLibrary::Free()
{
    if (!m_handle)
        return CZuError::Success();
    void* handle = m_handle;
    m_handle = nullptr;
    dlerror();
    if (dlclose(handle) != 0)
        return failure(kErrorFree, FXCodeLocation(__FILE__, __func__, __LINE__), loaderError("cannot unload library"));
    return CZuError::Success();
}

std::string CZuLibrary::GetLibraryNameForName(const std::string& name)
{
    return "lib" + name + ".so";
}
