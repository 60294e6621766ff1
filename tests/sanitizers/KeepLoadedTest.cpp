// dlclose as the sanitizer builds have it (keep_loaded.c): Qt's plugins and
// Mesa's drivers stay loaded, so that what they still hold is named after
// them in a leak report; any other library is unloaded as usual, so that a
// use of it after its unloading still faults.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Whether `path` is still mapped after the one handle opened here is closed.
bool staysLoadedAfterClose(const std::string &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        ADD_FAILURE() << path << ": " << dlerror();
        return false;
    }
    EXPECT_EQ(dlclose(handle), 0);
    void *again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) {
        dlclose(again);
        return true;
    }
    return false;
}

std::string fromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

TEST(KeepLoaded, UnloadsALibraryTheProgramOpensItself)
{
    const std::string probe = fromEnvironment("KESTROW_KEEP_LOADED_PROBE");
    ASSERT_FALSE(probe.empty()) << "KESTROW_KEEP_LOADED_PROBE not set";
    EXPECT_FALSE(staysLoadedAfterClose(probe));
}

TEST(KeepLoaded, LeavesAQtPluginLoaded)
{
    const std::string plugin = fromEnvironment("KESTROW_KEEP_LOADED_QT_PLUGIN");
    ASSERT_FALSE(plugin.empty()) << "KESTROW_KEEP_LOADED_QT_PLUGIN not set";
    EXPECT_TRUE(staysLoadedAfterClose(plugin));
}
