// The text messages of the levels stream: one JSON object per update the sender sends.
#ifndef HALVANE_SYNC_WEB_LEVELS_MESSAGE_H
#define HALVANE_SYNC_WEB_LEVELS_MESSAGE_H

#include <string>
#include <vector>

namespace tools::sync::web {

// One update, as the other outputs send it.
struct LevelsUpdate {
    long seq = 0;                  // 0 for the first update of the run, then one more each
    double seconds = 0;            // since the sender started
    std::vector<double> bands;     // each bar's height, 0..1, low to high
    std::vector<double> decibels;  // each bar's dBFS
    double level = 0;              // the overall level, 0..1
    bool beat = false;             // a beat began since the update before
    bool lost = false;             // capture is lost: the update carries zeros
};

// What the first message of each stream adds: the layout and the device.
struct StreamOpening {
    std::vector<double> centres;  // each bar's centre, Hz
    std::string device;           // as the status line names it
};

// {"seq":N,"t":S,"bands":[...],"dbfs":[...],"level":L,"beat":0|1,"lost":0|1}, and with
// `opening` also "centres" and "device". Numbers are written the same in every locale;
// a value that is not finite is written as the nearest end of its range, since JSON has
// no such numbers. The device's name is made valid UTF-8 (a WebSocket text message must
// be): each byte that is not part of a valid sequence becomes U+FFFD.
std::string LevelsMessage(const LevelsUpdate& update, const StreamOpening* opening);

// `text` as a JSON string, quotes included, valid UTF-8 as above.
std::string JsonString(const std::string& text);

}  // namespace tools::sync::web

#endif
