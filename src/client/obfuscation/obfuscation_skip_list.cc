#include "client/obfuscation/obfuscation_skip_list.h"

#include <iterator>
#include <string>

#include "base/text.h"

namespace fernway::client {
namespace {

constexpr std::string_view kObfuscationSkipList[] = {
    // YouTube
    "youtube.com", "youtu.be", "googlevideo.com", "ytimg.com", "ggpht.com",
    // Twitch, Netflix, Hulu, Disney
    "twitch.tv", "netflix.com", "nflxvideo.net", "nflximg.net", "hulu.com", "disneyplus.com", "disney-plus.net",
    // Apple
    "apple.com", "music.apple.com", "itunes.apple.com", "mzstatic.com", "icloud.com",
    // Spotify
    "spotify.com", "scdn.co", "spotifycdn.com",
    // Yandex
    "yandex.ru", "yandex.net", "music.yandex.ru", "music.yandex.net",
    // VK
    "vk.com", "vk.me", "userapi.com",
    // Deezer, SoundCloud, Tidal, Pandora, iHeartRadio
    "deezer.com", "soundcloud.com", "tidal.com", "pandora.com", "iheart.com", "iheartradio.com",
    // Steam, Epic Games, Blizzard's launcher, Riot Games
    "steampowered.com", "steamcommunity.com", "epicgames.com", "battle.net", "riotgames.com",
    // Discord, Zoom, Microsoft Teams, Skype
    "discord.com", "discord.gg", "zoom.us", "teams.microsoft.com", "skype.com",
};
static_assert(std::size(kObfuscationSkipList) == 43);

}  // namespace

bool shouldSkipObfuscationForAddr(std::string_view address) {
    if (address.empty()) return false;
    const std::string lower = base::toLower(address);
    for (std::string_view domain : kObfuscationSkipList)
        if (lower.find(domain) != std::string::npos) return true;
    return false;
}

}  // namespace fernway::client
