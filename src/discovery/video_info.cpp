#include "discovery/video_info.hpp"

#include <charconv>
#include <cmath>

namespace lk {
namespace {

template <class T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// A float goes on the wire by its shortest decimal form (129.5, 0.1 rather
// than 0.10000000149011612); null when it is not finite.
ojson float_json(const std::optional<float>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, *v);
  double d = *v;
  std::from_chars(buf, res.ptr, d);
  return d;
}

std::optional<std::uint32_t> low_u32(const json& obj, std::string_view key) {
  auto v = json_u64(obj, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v & 0xFFFFFFFFu);
}

}  // namespace

ojson to_json(const VideoFormat& f) {
  ojson o = ojson::object();
  o["formatId"] = f.format_id;
  o["ext"] = f.ext;
  o["quality"] = f.quality;
  o["filesize"] = opt(f.filesize);
  o["resolution"] = opt(f.resolution);
  o["fps"] = opt(f.fps);
  o["vcodec"] = opt(f.vcodec);
  o["acodec"] = opt(f.acodec);
  o["tbr"] = float_json(f.tbr);
  o["formatNote"] = opt(f.format_note);
  return o;
}

ojson to_json(const std::vector<VideoFormat>& formats) {
  ojson list = ojson::array();
  for (const auto& f : formats) list.push_back(to_json(f));
  return list;
}

ojson to_json(const VideoInfo& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["title"] = v.title;
  o["url"] = v.url;
  o["thumbnail"] = v.thumbnail;
  o["duration"] = v.duration;
  o["uploader"] = v.uploader;
  o["formats"] = to_json(v.formats);
  o["description"] = opt(v.description);
  o["view_count"] = opt(v.view_count);
  o["upload_date"] = opt(v.upload_date);
  o["webpage_url"] = v.webpage_url;
  o["channel"] = opt(v.channel);
  o["channel_id"] = opt(v.channel_id);
  o["like_count"] = opt(v.like_count);
  o["is_live"] = opt(v.is_live);
  return o;
}

std::vector<VideoFormat> parse_formats(const json& value) {
  std::vector<VideoFormat> out;
  const json* list = json_member(value, "formats");
  if (list == nullptr || !list->is_array()) return out;
  for (const json& e : *list) {
    const json* id = json_member(e, "format_id");
    if (id == nullptr || !id->is_string()) continue;
    VideoFormat f;
    f.format_id = id->get<std::string>();
    f.ext = json_str(e, "ext", "unknown");
    f.format_note = json_opt_str(e, "format_note");
    if (f.format_note) {
      f.quality = *f.format_note;
    } else if (auto h = json_u64(e, "height")) {
      f.quality = std::to_string(*h) + "p";
    }
    f.filesize = json_u64(e, "filesize");
    f.resolution = json_opt_str(e, "resolution");
    f.fps = low_u32(e, "fps");
    f.vcodec = json_opt_str(e, "vcodec");
    f.acodec = json_opt_str(e, "acodec");
    if (auto tbr = json_f64(e, "tbr")) f.tbr = static_cast<float>(*tbr);
    out.push_back(std::move(f));
  }
  return out;
}

VideoInfo video_info_from_ytdlp(const json& value) {
  VideoInfo v;
  v.id = json_str(value, "id");
  v.title = json_str(value, "title", "Unknown");
  v.url = json_str(value, "webpage_url");
  v.thumbnail = json_str(value, "thumbnail");
  v.duration = low_u32(value, "duration").value_or(0);
  v.uploader = json_str(value, "uploader", "Unknown");
  v.formats = parse_formats(value);
  v.description = json_opt_str(value, "description");
  v.view_count = json_u64(value, "view_count");
  v.upload_date = json_opt_str(value, "upload_date");
  v.webpage_url = json_str(value, "webpage_url");
  v.channel = json_opt_str(value, "channel");
  v.channel_id = json_opt_str(value, "channel_id");
  v.like_count = json_u64(value, "like_count");
  if (const json* live = json_member(value, "is_live"); live != nullptr && live->is_boolean()) {
    v.is_live = live->get<bool>();
  }
  return v;
}

}  // namespace lk
