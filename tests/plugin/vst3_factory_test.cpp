// The VST3 module loads, and its factory describes one instrument class.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "travesty/factory.h"

namespace {

const std::string kModule = std::string(NUVRAK_BINARY_DIR) + "/bin/nuvrak.vst3/Contents/x86_64-linux/nuvrak.so";

TEST(Vst3Factory, ExposesTheInstrument) {
    void* module = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
    auto getFactory = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(module, "GetPluginFactory"));
    ASSERT_NE(moduleEntry, nullptr);
    ASSERT_NE(moduleExit, nullptr);
    ASSERT_NE(getFactory, nullptr);
    ASSERT_TRUE(moduleEntry(module));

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
        if (std::string(c.category) == "Audio Module Class") {
            EXPECT_STREQ(c.name, "nuvrak belsamor");
            instrument = true;
        }
    }
    EXPECT_TRUE(instrument);
    v3_cpp_obj_unref(factory);
    EXPECT_TRUE(moduleExit());
    dlclose(module);
}

}  // namespace
