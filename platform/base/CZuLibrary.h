#pragma once
#include "platform/base/CZuError.h"

#include <string>

// A dynamic library loaded at run time (dlopen, dlsym, dlclose). Each call
// returns a CZuError; a failed one carries one of the codes below and the
// loader's text (CZuError::AsString).
class CZuLibrary {
public:
    enum : int {
        kErrorInvalidArgument = -1,
        kErrorLoad = -2,
        kErrorSymbol = -3,
        kErrorNotLoaded = -4,
        kErrorFree = -5,
    };

    // With `freeOnDestroy`, the destructor unloads the library.
    explicit CZuLibrary(bool freeOnDestroy = true);
    CZuLibrary(const CZuLibrary&) = delete;
    CZuLibrary& operator=(const CZuLibrary&) = delete;
    ~CZuLibrary();

    // Loads the library at `path`; `resolveNow` resolves all its symbols at
    // once (a missing one fails the load) instead of on first use. Loading
    // again replaces the loaded library; addresses taken from a library that
    // is loaded again from the same path stay valid.
    CZuError Load(const std::string& path, bool resolveNow);
    // Address of the symbol `name` of the loaded library.
    CZuError GetAddress(const char* name, void*& address);
    // Unloads the library; nothing to do when none is loaded.
    CZuError Free();

    bool IsLoaded() const { return m_handle != nullptr; }

    // The file name of the library `name` on this platform ("lib<name>.so").
    static std::string GetLibraryNameForName(const std::string& name);

private:
    void* m_handle = nullptr;
    bool m_freeOnDestroy;
};
