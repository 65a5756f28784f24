// The Turtle of a product's LV2 bundle, written from the product's own tables at build time:
// the manifest, the plug-in's description (ports from the parameter table, in index order, in the
// product's port groups) and one preset per program in the product's banks.
#pragma once

#include "framework/lv2/binding.h"

#include <string>

namespace rad::lv2 {

struct BundleText {
    std::string manifest; // manifest.ttl
    std::string plugin;   // <pluginFile>
    std::string presets;  // presets.ttl
};

struct BundleNames {
    std::string binary;     // the library's file name inside the bundle
    std::string pluginFile; // the plug-in's Turtle file name
    int32_t minorVersion;
    int32_t microVersion;
};

// Empty error on success; otherwise what in the tables cannot be described (a parameter id that
// is not a valid port symbol, two parameters with one id).
BundleText describeBundle(const Product& product, const Plugin& plugin, const BundleNames& names,
                          std::string& error);

// A float as a Turtle number that reads back as the same float: the shortest decimal, never an
// exponent; `decimal` writes integral values with ".0" (an xsd:decimal, not an xsd:integer).
std::string numberText(float value, bool decimal);

// The preset label of program `number`: its name after its two-digit number from 01, so that
// hosts, which sort presets by label, keep program order ("15 Ping Pong 1/8").
std::string presetLabel(int32_t number, const std::string& programName);

// The preset URI of program `number` ("<uri>#preset-07-ping-pong-1-8").
std::string presetUri(const Product& product, int32_t number, const std::string& programName);

} // namespace rad::lv2
