// A first settings file: one demo account with a random password and user id, one invite code,
// and one server entry for the local reference tunnel server.
#pragma once

#include <string>

#include "options.h"
#include "settings.h"

namespace fernway::backend {

struct DemoSettings {
    Settings settings;
    std::string password;  // shown once to whoever made the file; only its hash is stored
};

DemoSettings makeDemoSettings(const Options& options);

}  // namespace fernway::backend
