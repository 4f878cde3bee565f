// Application and settings-pane records, as an application index hands
// them out, for the tests of the tiles and of the actions behind them.
#pragma once

#include <filesystem>
#include <string>

#include "apps/app_record.hpp"

namespace kavri::testing {

inline apps::AppRecord application(std::string name, std::filesystem::path path) {
    apps::AppRecord record;
    record.name = std::move(name);
    record.path = std::move(path);
    record.bundle_id = "org.example." + record.name;
    return record;
}

inline apps::AppRecord pane(std::string name, std::string id) {
    apps::AppRecord record;
    record.name = std::move(name);
    record.path = "/System/Applications/System Settings.app";
    record.bundle_id = id;
    record.open_target = "x-apple.systempreferences:" + id;
    return record;
}

}  // namespace kavri::testing
