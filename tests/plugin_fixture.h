// Loads the built plug-in through its entry function, as a host does.
#pragma once

#include "tests/test_support.h"
#include "tools/host/vst_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace testing_support {

// The build's plug-in, or the one TARNWEL_TEST_PLUGIN names: the package test runs the suite's
// renders against the plug-in a package build made with the packaging flags.
inline std::string pluginPath() {
    const char* chosen = std::getenv("TARNWEL_TEST_PLUGIN");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : TARNWEL_PLUGIN_PATH;
}

inline std::shared_ptr<host::Library> pluginLibrary() {
    static std::shared_ptr<host::Library> library = [] {
        std::string error;
        auto lib = host::Library::open(pluginPath(), error);
        if (!lib) ADD_FAILURE() << error;
        return lib;
    }();
    return library;
}

inline std::unique_ptr<host::Instance>
newInstance(const host::HostState& state = host::HostState{}) {
    std::string error;
    auto instance = host::Instance::create(pluginLibrary(), error, state);
    if (!instance) ADD_FAILURE() << error;
    return instance;
}

} // namespace testing_support
