// Loading libraries at run time.
#include "platform/base/CZuLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using MathFunction = double (*)(double);

// The name has no slash, so the dynamic loader looks it up in its search path. It is the math
// library of glibc, which these tests therefore need at run time.
const char* const kRealLibrary = "libm.so.6";

} // namespace

TEST(CZuLibrary, LoadsARealLibraryAndFindsItsFunctions)
{
    CZuLibrary library(true);
    CZuError loaded = library.Load(kRealLibrary, true);
    ASSERT_FALSE(loaded.IsError()) << loaded.AsString();
    EXPECT_TRUE(library.IsLoaded());

    void* address = reinterpret_cast<void*>(1);
    CZuError found = library.GetAddress("cos", address);
    ASSERT_FALSE(found.IsError()) << found.AsString();
    ASSERT_NE(address, nullptr);
    // Calling the function proves more than a non-null address: the cosine of 0 is exactly 1. The
    // cast is unchecked, so MathFunction must match the real signature.
    EXPECT_DOUBLE_EQ(reinterpret_cast<MathFunction>(address)(0.0), 1.0);

    // Loading again keeps addresses taken before valid.
    ASSERT_FALSE(library.Load(kRealLibrary, false).IsError());
    EXPECT_DOUBLE_EQ(reinterpret_cast<MathFunction>(address)(0.0), 1.0);

    // The address taken above must not be called after this point, as the library may be unmapped.
    EXPECT_FALSE(library.Free().IsError());
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.Free().IsError()) << "freeing twice is harmless";
}

TEST(CZuLibrary, FailuresCarryACodeAndTheLoaderText)
{
    const std::string missing = "/nonexistent/dir/libNoSuchLibrary.so";
    struct Case {
        const char* what;
        CZuError error;
        int code;
        std::string textPart;
    };
    CZuLibrary unloaded;
    // Starting from a non-null value shows that a failed lookup itself sets the address to null.
    void* address = reinterpret_cast<void*>(1);
    const CZuError notLoaded = unloaded.GetAddress("cos", address);
    EXPECT_EQ(address, nullptr);

    CZuLibrary failed;
    const CZuError loadFailed = failed.Load(missing, true);
    EXPECT_FALSE(failed.IsLoaded());

    CZuLibrary loaded;
    ASSERT_FALSE(loaded.Load(kRealLibrary, true).IsError());
    const CZuError noSymbol = loaded.GetAddress("NoSuchFunctionAnywhere", address);
    EXPECT_EQ(address, nullptr);

    // The two calls inside this list run while it is built, so the failed object has had a second
    // unsuccessful load before the loop starts.
    const Case cases[] = {
        {"missing library", loadFailed, CZuLibrary::kErrorLoad, missing},
        // An empty path would give the main program's handle.
        {"empty path", failed.Load("", true), CZuLibrary::kErrorInvalidArgument, "no library path"},
        {"missing symbol", noSymbol, CZuLibrary::kErrorSymbol, "NoSuchFunctionAnywhere"},
        {"empty symbol name", loaded.GetAddress("", address), CZuLibrary::kErrorInvalidArgument, "no symbol name"},
        {"nothing loaded", notLoaded, CZuLibrary::kErrorNotLoaded, "no library loaded"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.error.IsError()) << c.what;
        EXPECT_EQ(c.error.GetErrorCode(), c.code) << c.what;
        EXPECT_NE(c.error.AsString().find(c.textPart), std::string::npos) << c.what << ": " << c.error.AsString();
    }
    // Neither the missing file nor the empty path may leave a handle behind.
    EXPECT_FALSE(failed.IsLoaded());
}
