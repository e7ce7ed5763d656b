// The VST3 module loads, and its factory describes one instrument class.

#include <gtest/gtest.h>

#include <string>

#include "tests/plugin/plugin_module.h"
#include "travesty/factory.h"

namespace {

// The bundle's module for the platform, and the calls a host makes when it
// loads and unloads it (on Windows they take no argument).
#if defined(_WIN32)
const std::string kModule = std::string(NUVRAK_BINARY_DIR) + "/bin/nuvrak.vst3/Contents/x86-win/nuvrak.vst3";
constexpr const char* kEntryName = "InitDll";
constexpr const char* kExitName = "ExitDll";
bool enterModule(void* entry, void*) { return reinterpret_cast<bool (*)()>(entry)(); }
#else
const std::string kModule = std::string(NUVRAK_BINARY_DIR) + "/bin/nuvrak.vst3/Contents/x86_64-linux/nuvrak.so";
constexpr const char* kEntryName = "ModuleEntry";
constexpr const char* kExitName = "ModuleExit";
// The module handle from openModule goes to the entry point as its argument.
bool enterModule(void* entry, void* module) { return reinterpret_cast<bool (*)(void*)>(entry)(module); }
#endif

// Follows a host's whole order: load, look up the three entry points, enter, use the factory,
// release it, exit, unload. The lookups are checked before anything is called, as a missing symbol
// gives a null pointer.
TEST(Vst3Factory, ExposesTheInstrument) {
    void* module = openModule(kModule.c_str());
    ASSERT_NE(module, nullptr) << moduleError();
    void* moduleEntry = moduleSymbol(module, kEntryName);
    auto moduleExit = reinterpret_cast<bool (*)()>(moduleSymbol(module, kExitName));
    auto getFactory = reinterpret_cast<v3_plugin_factory** (*)()>(moduleSymbol(module, "GetPluginFactory"));
    ASSERT_NE(moduleEntry, nullptr);
    ASSERT_NE(moduleExit, nullptr);
    ASSERT_NE(getFactory, nullptr);
    ASSERT_TRUE(enterModule(moduleEntry, module));

    // The factory is a pointer to a pointer to its function table, so each call goes through
    // v3_cpp_obj and passes the object itself as first argument.
    v3_plugin_factory** factory = getFactory();
    ASSERT_NE(factory, nullptr);
    v3_factory_info info{};
    EXPECT_EQ(v3_cpp_obj(factory)->get_factory_info(factory, &info), V3_OK);
    EXPECT_STREQ(info.vendor, "nuvrak");
    const int32_t classes = v3_cpp_obj(factory)->num_classes(factory);
    ASSERT_GE(classes, 1);
    bool instrument = false;
    for (int32_t i = 0; i < classes; ++i) {
        v3_class_info c{};
        ASSERT_EQ(v3_cpp_obj(factory)->get_class_info(factory, i, &c), V3_OK);
        // Classes of other categories are passed over, but each audio module class found must bear
        // this name.
        if (std::string(c.category) == "Audio Module Class") {
            EXPECT_STREQ(c.name, "nuvrak belsamor");
            instrument = true;
        }
    }
    EXPECT_TRUE(instrument);
    // The reference is given back while the module is still entered and mapped, because the
    // release, like moduleExit, runs code inside it.
    v3_cpp_obj_unref(factory);
    EXPECT_TRUE(moduleExit());
    closeModule(module);
}

}  // namespace
