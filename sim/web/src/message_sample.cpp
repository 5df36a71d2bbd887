/*
 * Fills a model with sample notices, system messages and device alarms, each dated backwards from
 * one moment. That moment is settled first, and every message time is then derived from it by the
 * time-shifting function, so the spacing between messages stays the same whatever moment is used.
 */
#include "sim/message_sample.h"

#include <cstdio>
#include <ctime>

namespace kx::sim {

// Reads the text as UTC, shifts it and prints it again, keeping the milliseconds. Shifting
// "2026-03-01T00:30:00.000" by -3600 gives "2026-02-28T23:30:00.000". A text without all seven
// fields comes back unchanged.
std::string server_time_plus(const std::string& time, long long seconds) {
    std::tm t{};
    int millis = 0;
    if (std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &millis) != 7)
        return time;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const std::time_t moved = timegm(&t) + static_cast<std::time_t>(seconds);
    std::tm out{};
    gmtime_r(&moved, &out);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", out.tm_year + 1900,
                  out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, millis);
    return text;
}

void add_message_sample(web_model_t& model, const std::string& now_text) {
    // A shift of zero normalises the date, so 30 February comes back as 2 March, differs from the
    // input and selects the fixed fallback.
    const std::string now = server_time_plus(now_text, 0) == now_text && now_text.size() == 23
                                ? now_text
                                : std::string("2026-03-02T09:30:00.000");
    const auto pictures = [](const std::string& id, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back(id + "-" + std::to_string(i + 1) + ".png");
        return names;
    };
    static const int picture_counts[] = {0, 1, 4, 9, 2, 0, 3, 1, 0, 5, 0, 1};
    for (int i = 0; i < 12; ++i) {
        web_message_t m;
        m.kind = "notice";
        m.id = "sample-n" + std::to_string(i + 1);
        m.title = "门店公告 " + std::to_string(i + 1);
        m.content = i % 3 == 0 ? "本周起营业时间调整为 9:00-22:00，请各门店按时开闭店。"
                               : "请各门店检查消防通道，保持畅通。";
        // The first notice is 2 hours old and each next one 20 hours older, up to 222 hours.
        m.time = server_time_plus(now, -3600LL * (2 + 20 * i));
        m.images = pictures(m.id, picture_counts[i]);
        model.messages.push_back(m);
    }
    for (int i = 0; i < 11; ++i) {
        web_message_t m;
        m.kind = "system";
        m.id = "sample-s" + std::to_string(i + 1);
        m.title = "系统消息 " + std::to_string(i + 1);
        m.content = "系统将于今晚 1:00-3:00 升级维护。";
        m.time = server_time_plus(now, -3600LL * (3 + 26 * i));
        m.images = pictures(m.id, picture_counts[(i + 1) % 12]);
        model.messages.push_back(m);
    }
    // Alarms take their name and serial from a camera, and the remainder below would divide by
    // zero without one.
    if (model.cameras.empty()) return;
    static const char* const kinds[] = {"移动侦测报警", "遮挡报警", "视频丢失报警"};
    int n = 0;
    // n runs on across days, so alarms go round all cameras in turn. k restarts each day and
    // indexes kinds, so kSampleAlarmsPerDay must not exceed its three entries.
    for (int day = 0; day < kSampleAlarmDays; ++day)
        for (int k = 0; k < kSampleAlarmsPerDay; ++k, ++n) {
            const web_camera_t& camera = model.cameras[size_t(n) % model.cameras.size()];
            web_message_t m;
            m.kind = "alarm";
            m.id = "sample-a" + std::to_string(n + 1);
            m.title = camera.name + kinds[k];
            m.content = kinds[k];
            m.sn = camera.serial;
            m.device_name = camera.name;
            m.state = k % 2;
            m.time = server_time_plus(now, -86400LL * day - 3600LL * (1 + 7 * k));
            model.messages.push_back(m);
        }
}

}  // namespace kx::sim
