/*
 * Builds the XML bodies a camera sends and reads single integers out of the bodies it receives.
 * Each builder fills a fresh xml_message_t from the configuration structures and returns its text;
 * no state is kept between calls. Several fields have a fallback, such as a count taken from the
 * list itself or the camera's serial number, so a configuration can also state a value that
 * contradicts the rest of the body. Framing and sending are left to the caller.
 */
#include "answers.h"

#include <cstdlib>

#include "sim/xml.h"

namespace kx::sim {

std::string device_info_request_body() {
    xml_message_t msg;
    msg.add_empty("Target")->SetAttribute("Name", "DevBase");
    return msg.str();
}

std::string device_info_body(const camera_config_t& cfg, const device_info_t& d) {
    xml_message_t msg;
    msg.add("DevName", d.dev_name);
    msg.add("DevType", d.dev_type);
    // The device's own serial number wins; when it is empty the one of the whole camera is used.
    msg.add("SN", d.sn.empty() ? cfg.serial : d.sn);
    // A configured total is sent as it stands, even if it disagrees with the channels below.
    // Otherwise the size of the list is used, and that counts channels marked as not present too.
    msg.add("TotalChannel", d.total_channel ? *d.total_channel : std::to_string(d.channels.size()));
    msg.add("AlarmInCount", d.alarm_in);
    msg.add("AlarmOutCount", d.alarm_out);
    msg.add("Sensor", d.sensor);
    msg.add("AudioMix", d.audio_mix);
    msg.add("WebPort", d.web_port);
    for (size_t i = 0; i < d.channels.size(); ++i) {
        const channel_info_t& ch = d.channels[i];
        // A missing channel leaves a gap and does not renumber the others. With three channels and
        // the second not present, the body holds Channel0 and Channel2 while the derived total
        // stays 3.
        if (!ch.present) continue;
        TiXmlElement* e = msg.add_empty("Channel" + std::to_string(i));
        TiXmlElement* video = msg.add_empty("Video", e);
        video->SetAttribute("Support", ch.video_support);
        video->SetAttribute("Name", ch.video_name.c_str());
        TiXmlElement* audio = msg.add_empty("Audio", e);
        audio->SetAttribute("Support", ch.audio_support);
        audio->SetAttribute("Type", ch.audio_type);
        audio->SetAttribute("Sample", ch.sample);
        audio->SetAttribute("AudioChannel", ch.audio_channels);
        msg.add_empty("Talk", e)->SetAttribute("Support", ch.talk_support);
        msg.add_empty("Ptz", e)->SetAttribute("Support", ch.ptz_support);
        msg.add_empty("Channel", e)->SetAttribute("Name", ch.name.c_str());
    }
    return msg.str();
}

// Areas become repeated Area elements with their sensors nested inside, unlike channels and record
// files, whose element names carry a number.
std::string area_info_body(const camera_config_t& cfg) {
    const alarm_areas_t& a = cfg.alarm;
    xml_message_t msg;
    msg.add("Sn", a.sn.empty() ? cfg.serial : a.sn);
    msg.add("DevName", a.dev_name);
    msg.add("AreaStarted", a.area_started);
    for (const area_t& area : a.areas) {
        TiXmlElement* e = msg.add_empty("Area");
        e->SetAttribute("AreaID", area.id);
        e->SetAttribute("AreaName", area.name.c_str());
        e->SetAttribute("Emergency", area.emergency);
        e->SetAttribute("Channel", area.channel);
        // The number of sensors is counted per area unless the configuration overrides it. The
        // override is text, so it need not be a number or match the Sensor elements that follow.
        std::string num = area.sensor_num ? *area.sensor_num : std::to_string(area.sensors.size());
        e->SetAttribute("SensorNum", num.c_str());
        for (const sensor_t& s : area.sensors) {
            TiXmlElement* se = msg.add_empty("Sensor", e);
            se->SetAttribute("SensorID", s.id);
            se->SetAttribute("SensorType", s.type);
        }
    }
    return msg.str();
}

std::string record_list_body(const camera_config_t& cfg, int query_channel) {
    const record_list_t& r = cfg.records;
    xml_message_t msg;
    // Any negative configured channel means the channel the client asked about is echoed back.
    msg.add("Channel", r.channel < 0 ? query_channel : r.channel);
    // The derived total counts files marked as not present as well, so it can exceed the number of
    // FileInfo elements.
    msg.add("TotalCount", r.total_count ? *r.total_count : std::to_string(r.files.size()));
    msg.add("MonReasult", r.mon_reasult);
    for (size_t i = 0; i < r.files.size(); ++i) {
        const record_file_t& f = r.files[i];
        if (!f.present) continue;
        // Files are numbered from 1, whereas channels are numbered from 0. A file that is not
        // present keeps its number: with the first of two missing, only FileInfo2 is sent.
        TiXmlElement* e = msg.add_empty("FileInfo" + std::to_string(i + 1));
        e->SetAttribute("StartTime", f.start_time.c_str());
        e->SetAttribute("EndTime", f.end_time.c_str());
        e->SetAttribute("FileName", f.file_name.c_str());
        // Without a configured type the attribute is left out altogether, not sent empty.
        if (f.record_type) e->SetAttribute("RecordType", *f.record_type);
    }
    return msg.str();
}

std::string live_video_answer_body(const video_t& v, int channel) {
    xml_message_t msg;
    msg.add("Channel", channel);
    TiXmlElement* e = msg.add_empty("Video");
    e->SetAttribute("Encoding", v.encoding);
    e->SetAttribute("ImageWidth", v.width);
    e->SetAttribute("ImageHeight", v.height);
    e->SetAttribute("Fps", v.fps);
    e->SetAttribute("GopSize", v.gop);
    return msg.str();
}

std::string live_audio_answer_body(const audio_t& a, int channel) {
    xml_message_t msg;
    msg.add("Channel", channel);
    TiXmlElement* e = msg.add_empty("Audio");
    e->SetAttribute("Type", a.type);
    e->SetAttribute("Sample", a.sample);
    e->SetAttribute("AudioChannel", a.channels);
    return msg.str();
}

// Video and Audio come first, then the two time fields, all directly under the root.
std::string playback_answer_body(const playback_t& p) {
    xml_message_t msg;
    TiXmlElement* video = msg.add_empty("Video");
    video->SetAttribute("Format", p.video_format);
    video->SetAttribute("Fps", p.fps);
    video->SetAttribute("Weight", p.width);  // the wire's own spelling of the width
    video->SetAttribute("Height", p.height);
    TiXmlElement* audio = msg.add_empty("Audio");
    audio->SetAttribute("Format", p.audio_format);
    audio->SetAttribute("Channel", p.audio_channels);
    audio->SetAttribute("Sample", p.sample);
    msg.add("ContinuousTime", p.continuous_time);
    msg.add("Basetime", p.basetime);
    return msg.str();
}

// Parses the whole body on each call, so reading two fields means parsing twice. A result of 0
// does not tell a missing child from one whose text is 0. Text is read up to the first character
// that is not a digit: "12ab" gives 12.
long long body_int64(const std::string& body, const char* name) {
    TiXmlDocument doc;
    parse_as_sent(doc, body);
    auto text = root_child_text(doc, name);
    return text ? std::atoll(text->c_str()) : 0;
}

// Works as body_int64 does, for values that fit an int.
int body_int(const std::string& body, const char* name) {
    TiXmlDocument doc;
    parse_as_sent(doc, body);
    auto text = root_child_text(doc, name);
    return text ? std::atoi(text->c_str()) : 0;
}

}  // namespace kx::sim
