#include "discovery/video_info.hpp"

#include "discovery/link_rules.hpp"

namespace lk {
namespace {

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
  o["filesize"] = json_or_null(f.filesize);
  o["resolution"] = json_or_null(f.resolution);
  o["fps"] = json_or_null(f.fps);
  o["vcodec"] = json_or_null(f.vcodec);
  o["acodec"] = json_or_null(f.acodec);
  o["tbr"] = shortest_float(f.tbr);
  o["formatNote"] = json_or_null(f.format_note);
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
  o["description"] = json_or_null(v.description);
  o["view_count"] = json_or_null(v.view_count);
  o["upload_date"] = json_or_null(v.upload_date);
  o["webpage_url"] = v.webpage_url;
  o["channel"] = json_or_null(v.channel);
  o["channel_id"] = json_or_null(v.channel_id);
  o["like_count"] = json_or_null(v.like_count);
  o["is_live"] = json_or_null(v.is_live);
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

VideoInfo video_info_from_ytdlp(const json& value, InfoKind kind) {
  VideoInfo v;
  v.id = json_str(value, "id");
  v.title = json_str(value, "title", "Unknown");
  v.thumbnail = json_str(value, "thumbnail");
  v.duration = low_u32(value, "duration").value_or(0);
  v.uploader = json_str(value, "uploader", "Unknown");
  v.description = json_opt_str(value, "description");
  v.view_count = json_u64(value, "view_count");
  v.upload_date = json_opt_str(value, "upload_date");
  v.channel = json_opt_str(value, "channel");
  v.channel_id = json_opt_str(value, "channel_id");
  if (const json* live = json_member(value, "is_live"); live != nullptr && live->is_boolean()) {
    v.is_live = live->get<bool>();
  }
  if (kind == InfoKind::Full) {
    v.url = json_str(value, "webpage_url");
    v.webpage_url = v.url;
    v.formats = parse_formats(value);
    v.like_count = json_u64(value, "like_count");
  } else {
    // A flat listing's entry: its own link, and the canonical watch link.
    v.url = json_str(value, "url");
    v.webpage_url = watch_url(v.id);
  }
  return v;
}

}  // namespace lk
