// Loads the built plug-in through its entry function, as a host does.
#pragma once

#include "tests/test_support.h"
#include "tools/host/vst_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testing_support {

inline std::shared_ptr<host::Library> pluginLibrary() {
    static std::shared_ptr<host::Library> library = [] {
        std::string error;
        auto lib = host::Library::open(TARNWEL_PLUGIN_PATH, error);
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
