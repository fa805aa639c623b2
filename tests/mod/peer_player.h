// Module lengths from a peer player, openmpt123, read at test time.
#pragma once

#include <cstdio>
#include <string>

namespace modtest {

struct PeerInfo {
    double seconds = -1; // "Duration...: [h:]mm:ss.mmm"; negative when none
    std::string type;    // "Type.......: mod (...)": the format's short name
};

// What `openmpt123 --info` reports about the song that starts at order 0
// (subsong 0; by default the player would add up every subsong it finds).
inline PeerInfo peer_info(const std::string& path)
{
    PeerInfo info;
    std::string command = "openmpt123 --info --subsong 0 '" + path + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return info;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (s.rfind("Type", 0) == 0) {
            size_t colon = s.find(':');
            if (colon != std::string::npos) {
                size_t at = s.find_first_not_of(' ', colon + 1);
                size_t end = s.find_first_of(" \n", at);
                if (at != std::string::npos) info.type = s.substr(at, end - at);
            }
            continue;
        }
        if (s.rfind("Duration", 0) != 0) continue;
        size_t colon = s.find(':');
        if (colon == std::string::npos) continue;
        double parts[3] = {0, 0, 0};
        int n = 0;
        std::string rest = s.substr(colon + 1);
        size_t at = 0;
        while (n < 3 && at < rest.size()) {
            size_t next = rest.find(':', at);
            parts[n++] = std::stod(rest.substr(at, next == std::string::npos ? std::string::npos : next - at));
            if (next == std::string::npos) break;
            at = next + 1;
        }
        info.seconds = 0;
        for (int i = 0; i < n; i++) info.seconds = info.seconds * 60 + parts[i];
    }
    pclose(p);
    return info;
}

}  // namespace modtest
