#pragma once
// Images as pages hand them to native code: PNG or JPEG bytes decoded through GdkPixbuf, or
// raw RGBA pixels. Held as straight (not premultiplied) RGBA rows without padding.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/scoped_dir.h"

namespace hx::fw::detail {

struct Image {
  int width = 0;
  int height = 0;
  std::string rgba;  // width * height * 4 bytes
};

// Only PNG and JPEG: the other formats GdkPixbuf knows (SVG, TIFF, ICO, ...) stay out of
// reach of pages, whose bytes may come from anywhere.
hx::Result<Image> decode_image(std::string_view bytes);

// The PNG or JPEG file at `path`, read only through `scope` (a path outside it answers
// "forbidden path: {path}" before anything is opened).
hx::Result<Image> decode_image_file(const hx::platform::ScopedDir& scope, const std::string& path);

// Pixels the page made itself; their length must be width * height * 4.
hx::Result<Image> image_from_rgba(std::string rgba, long long width, long long height);

}  // namespace hx::fw::detail
